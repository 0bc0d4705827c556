import { expect, test } from "vitest";

import { OverlayDrag } from "./overlayDrag";

// Requests held until the test answers them.
function heldSender() {
  const sent: { dx: number; dy: number; done: () => void; fail: (e: unknown) => void }[] = [];
  let inFlight = 0;
  let mostInFlight = 0;
  const send = (dx: number, dy: number) =>
    new Promise<void>((resolve, reject) => {
      mostInFlight = Math.max(mostInFlight, ++inFlight);
      sent.push({
        dx,
        dy,
        done: () => (inFlight--, resolve()),
        fail: (e) => (inFlight--, reject(e)),
      });
    });
  return { sent, send, mostInFlight: () => mostInFlight, inFlight: () => inFlight };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

test("moves made while a request runs are summed into the next, one request at a time", async () => {
  const { sent, send, mostInFlight, inFlight } = heldSender();
  const drag = new OverlayDrag(send, () => {});
  drag.press(0, 0);
  let x = 0;
  let y = 0;
  for (let i = 1; i <= 40; i++) {
    x += (i % 7) - 2;
    y += (i % 5) - 3;
    drag.move(x, y);
    if (i % 6 === 0 && inFlight() > 0) {
      sent.at(-1)!.done();
      await flush();
    }
  }
  // The request under way still finishes the target it holds.
  drag.release();
  while (inFlight() > 0) {
    sent.at(-1)!.done();
    await flush();
  }
  expect(mostInFlight()).toBe(1);
  expect(sent.length).toBeLessThan(40);
  expect(sent.reduce((sum, s) => sum + s.dx, 0)).toBe(x);
  expect(sent.reduce((sum, s) => sum + s.dy, 0)).toBe(y);
});

test("a failure ends the loop and is reported; the next move sends again", async () => {
  const { sent, send } = heldSender();
  const failures: unknown[] = [];
  const drag = new OverlayDrag(send, (e) => failures.push(e));
  drag.press(10, 10);
  drag.move(15, 10);
  drag.move(20, 10);
  sent[0].fail("display_missing");
  await flush();
  expect(failures).toEqual(["display_missing"]);
  expect(sent).toHaveLength(1);
  drag.move(21, 12);
  expect(sent.map((s) => [s.dx, s.dy])).toEqual([
    [5, 0],
    [6, 2],
  ]);
});

test("a new drag waits for the old one's last request", async () => {
  const { sent, send, mostInFlight } = heldSender();
  const drag = new OverlayDrag(send, () => {});
  drag.press(0, 0);
  drag.move(5, 5);
  drag.release();
  drag.press(100, 100);
  drag.move(103, 96);
  expect(sent).toHaveLength(1);
  sent[0].done();
  await flush();
  expect(sent.map((s) => [s.dx, s.dy])).toEqual([
    [5, 5],
    [3, -4],
  ]);
  expect(mostInFlight()).toBe(1);
});
