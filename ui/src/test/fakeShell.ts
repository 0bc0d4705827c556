// A stand-in for the shell's bridge: records every call and answers it when
// the test says, or at once through `answer`.
import type { ShellBridge, ShellEvent, Unlisten } from "../runtime/bridge";

export type Call = {
  command: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
};

export type Answer = { value: unknown } | { error: unknown } | undefined;

export class FakeShell implements ShellBridge {
  label = "main";
  calls: Call[] = [];
  answer: ((command: string, args: Record<string, unknown>) => Answer) | null = null;
  private listeners = new Map<string, Set<(event: ShellEvent) => void>>();
  private shownHandlers = new Set<() => Promise<void> | void>();

  invoke = (command: string, args: Record<string, unknown> = {}): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call: Call = {
        command,
        args,
        settled: false,
        resolve: (value) => {
          call.settled = true;
          resolve(value);
        },
        reject: (error) => {
          call.settled = true;
          reject(error);
        },
      };
      this.calls.push(call);
      const answer = this.answer?.(command, args);
      if (answer && "error" in answer) call.reject(answer.error);
      else if (answer) call.resolve(answer.value);
    });

  // The shell's saying "same" is the bridge's business: here a poll is a call.
  poll = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => this.invoke(command, args);

  listen = async (event: string, handler: (event: ShellEvent) => void): Promise<Unlisten> => {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return async () => {
      set.delete(handler);
    };
  };

  onShown = (handler: () => Promise<void> | void): (() => void) => {
    const entry = () => handler();
    this.shownHandlers.add(entry);
    return () => this.shownHandlers.delete(entry);
  };

  // What the shell does when it shows the window, before it reveals it.
  async show(): Promise<void> {
    await Promise.allSettled([...this.shownHandlers].map((entry) => entry()));
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // The native requests, as {action, ...params}.
  requests(): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === "native_request").map((c) => c.args.request as Record<string, unknown>);
  }

  actions(): string[] {
    return this.requests().map((r) => String(r.action));
  }

  held(action?: string): Call[] {
    return this.calls.filter(
      (c) =>
        !c.settled &&
        (action === undefined
          ? true
          : c.command === "native_request" && (c.args.request as { action?: unknown }).action === action),
    );
  }

  commands(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  reset(): void {
    this.calls = [];
    this.answer = null;
  }
}
