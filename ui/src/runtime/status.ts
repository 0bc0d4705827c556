// The page's copy of the recorder's status record. The pages keep no
// recorder state of their own: each poll and each action replaces it whole.

export type StatusSnapshot = Record<string, unknown> & { phase?: unknown };

export const defaultStatus: StatusSnapshot = Object.freeze({
  phase: "idle",
  error: "",
  directory: "",
  remaining: 0,
  elapsed: 0,
  width: 1080,
  height: 1920,
  camera: false,
  microphone: false,
  playing: false,
  devices: Object.freeze({ camera: "", microphone: "" }),
  result: Object.freeze({}),
});

export function isStatusRecord(value: unknown): value is StatusSnapshot {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Absent or ill-typed keys read as the views' defaults.
export function statusText(status: StatusSnapshot, key: string): string {
  const v = status[key];
  return typeof v === "string" ? v : "";
}

export function statusNumber(status: StatusSnapshot, key: string, fallback = 0): number {
  const v = status[key];
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function statusFlag(status: StatusSnapshot, key: string): boolean {
  return status[key] === true;
}

export function phaseOf(status: StatusSnapshot): string {
  return statusText(status, "phase");
}
