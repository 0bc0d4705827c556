// Small pure helpers the views share.

const sessionPhases = new Set(["preparing", "countdown", "starting", "recording", "paused", "saving"]);
const capturingPhases = new Set(["recording", "paused"]);
export const resultPhases = new Set(["saved", "partial", "failed"]);

// Whether two values parsed from JSON hold the same data: a reply equal to
// the one shown is kept out of the page's state, so nothing renders again.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const x = a as Record<string, unknown>, y = b as Record<string, unknown>;
  return keys.every((key) => Object.hasOwn(y, key) && sameJson(x[key], y[key]));
}

export function isSessionActive(phase: unknown): boolean {
  return typeof phase === "string" && sessionPhases.has(phase);
}

export function isCapturing(phase: unknown): boolean {
  return typeof phase === "string" && capturingPhases.has(phase);
}

// Both sides whole, even and from 240 to 3840.
export function isValidOutputSize(width: unknown, height: unknown): boolean {
  const ok = (v: unknown) =>
    typeof v === "number" && Number.isInteger(v) && v >= 240 && v <= 3840 && v % 2 === 0;
  return ok(width) && ok(height);
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

// mm:ss, with the hours in front from one hour on (not wrapped).
export function formatClock(seconds: unknown): string {
  const value = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
  const s = Math.max(0, Math.floor(value));
  const clock = `${twoDigits(Math.floor(s / 60) % 60)}:${twoDigits(s % 60)}`;
  return s >= 3600 ? `${twoDigits(Math.floor(s / 3600))}:${clock}` : clock;
}

function amount(value: number): string {
  const bytes = Number.isFinite(value) ? value : 0;
  if (bytes < 1024) return `${Math.max(0, bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function formatTransfer(received: number, total: number): string {
  if (!(total > 0)) return amount(received);
  const share = Number.isFinite(received) ? Math.round((received / total) * 100) : 0;
  const percent = Math.min(100, Math.max(0, share));
  return `${amount(received)} / ${amount(total)} (${percent}%)`;
}

export type Device = { id: string; name: string };

export function deviceLabel(
  list: readonly Device[] | undefined,
  selectedId: string,
  defaultId: string,
  defaultText: string,
  missingText: string,
): string {
  const wanted = selectedId || defaultId;
  const found = (list ?? []).find((d) => d.id === wanted);
  if (found) return found.name;
  return selectedId ? missingText : defaultText;
}

// The catalog's entries of one list as [id, name] pairs, with the system
// default first (not for displays) and a selection that has gone missing last.
export function deviceItems(
  catalog: unknown,
  listName: string,
  selectedId: string,
  text: (key: string) => string,
): [string, string][] {
  const list = devicesOf(catalog, listName);
  const items: [string, string][] = list.map((d) => [d.id, d.name]);
  if (listName !== "displays") items.unshift(["default", text("defaultDevice")]);
  if (selectedId && selectedId !== "default" && !list.some((d) => d.id === selectedId)) {
    items.push([selectedId, text("missingSelection")]);
  }
  return items;
}

// One list of the status record's catalog; entries that are no {id, name}
// pair of texts are left out.
export function devicesOf(catalog: unknown, listName: string): Device[] {
  if (typeof catalog !== "object" || catalog === null) return [];
  const list = (catalog as Record<string, unknown>)[listName];
  if (!Array.isArray(list)) return [];
  return list.filter(
    (d): d is Device =>
      typeof d === "object" && d !== null && typeof d.id === "string" && typeof d.name === "string",
  );
}

function gcd(a: number, b: number): number {
  a = Math.abs(a);
  b = Math.abs(b);
  while (b) [a, b] = [b, a % b];
  return a;
}

export function ratioLabel(width: number, height: number): string {
  const d = gcd(width, height) || 1;
  return `${width / d}:${height / d}`;
}
