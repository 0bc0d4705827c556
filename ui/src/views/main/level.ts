// A level as the meters show it: held within 0 to 1, 0 when it is no number.
export function meterLevel(level: unknown): number {
  return typeof level === "number" && Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
}
