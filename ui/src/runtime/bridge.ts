// The shell's entry point into the page. The shell injects it before any
// script of the page runs; a page without it is a plain browser preview.

export type ShellEvent = { event: string; payload: unknown };
export type Unlisten = () => Promise<void>;

export interface ShellBridge {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // As invoke, for a call made again and again: a reply equal to the last
  // one is the very value the last one gave (frozen).
  poll(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten>;
  // The handler runs each time the window is shown; the window stays out of
  // sight until every handler's promise has settled (a second at most).
  // Returns the removal.
  onShown(handler: () => Promise<void> | void): () => void;
}

declare global {
  interface Window {
    __FOLVANE__?: ShellBridge;
  }
}

function findBridge(): ShellBridge | null {
  if (typeof window === "undefined") return null;
  const candidate = window.__FOLVANE__;
  return candidate &&
    typeof candidate.invoke === "function" &&
    typeof candidate.poll === "function" &&
    typeof candidate.listen === "function" &&
    typeof candidate.onShown === "function"
    ? candidate
    : null;
}

// Fixed once at load.
const bridge = findBridge();
export const insideShell = bridge !== null;
export const windowLabel = bridge?.label ?? "";

// The text of a failure: the shell rejects with bare texts, the page's own
// code with errors.
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!bridge) return Promise.reject(new Error("nativeRequired"));
  return bridge.invoke(command, args);
}

export function poll(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!bridge) return Promise.reject(new Error("nativeRequired"));
  return bridge.poll(command, args);
}

export function listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten> {
  if (!bridge) return Promise.reject(new Error("nativeRequired"));
  return bridge.listen(event, handler);
}

// A native action through the shell; resolves with the reply's value (the
// status record for every action but "update").
export function nativeRequest(action: string, params: Record<string, unknown> = {}): Promise<unknown> {
  if (!bridge) return Promise.reject(new Error("nativeRequired"));
  return bridge.invoke("native_request", { request: { action, ...params } });
}

// A native action polled again and again (see poll).
export function nativePoll(action: string, params: Record<string, unknown> = {}): Promise<unknown> {
  return poll("native_request", { request: { action, ...params } });
}

// Outside the shell a page is never hidden and shown by it.
export function onShown(handler: () => Promise<void> | void): () => void {
  return bridge ? bridge.onShown(handler) : () => {};
}
