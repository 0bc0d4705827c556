// Dragging a native overlay from its strip: the pointer's moves become
// "move-overlay" deltas, one request at a time, with the moves made while a
// request is under way summed into the next one.

type Drag = { x: number; y: number; targetX: number; targetY: number };

export class OverlayDrag {
  private drag: Drag | null = null;
  private moving = false;

  constructor(
    private readonly send: (dx: number, dy: number) => Promise<unknown>,
    private readonly failed: (failure: unknown) => void,
  ) {}

  get active(): boolean {
    return this.drag !== null;
  }

  press(x: number, y: number): void {
    this.drag = { x, y, targetX: x, targetY: y };
  }

  move(x: number, y: number): void {
    const drag = this.drag;
    if (!drag) return;
    drag.targetX = x;
    drag.targetY = y;
    if (!this.moving) void this.follow(drag);
  }

  // A request under way still finishes the target it holds.
  release(): void {
    this.drag = null;
  }

  private async follow(drag: Drag): Promise<void> {
    this.moving = true;
    try {
      while (drag.x !== drag.targetX || drag.y !== drag.targetY) {
        const x = drag.targetX;
        const y = drag.targetY;
        const dx = x - drag.x;
        const dy = y - drag.y;
        drag.x = x;
        drag.y = y;
        await this.send(dx, dy);
      }
    } catch (failure) {
      this.failed(failure);
    } finally {
      this.moving = false;
    }
    // A new drag that moved while the last request of the old one ran.
    const next = this.drag;
    if (next && next !== drag && (next.x !== next.targetX || next.y !== next.targetY)) void this.follow(next);
  }
}
