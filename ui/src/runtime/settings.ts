// Opening and closing the settings window, and where elements are on screen.
import { insideShell, invoke, windowLabel } from "./bridge";
import { readStored, settingsSourceKey, writeStored } from "./storage";

export type UIRect = [number, number, number, number];

export const settingsSections = [
  "camera",
  "audio",
  "appearance",
  "saveLocation",
  "results",
  "beauty",
  "updates",
  "quit",
] as const;
export type SettingsSection = (typeof settingsSections)[number];

// The element that last opened the settings; the focus goes back to it.
let owner: HTMLElement | null = null;

export function focusOwner(): HTMLElement | null {
  return owner;
}

function activeElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement ? active : null;
}

// The window's origin in logical screen points.
async function windowOrigin(): Promise<{ x: number; y: number }> {
  const [scale, position] = await Promise.all([
    invoke("window:scale_factor"),
    invoke("window:outer_position"),
  ]);
  const s = typeof scale === "number" && scale > 0 ? scale : 1;
  const p = (position ?? {}) as { x?: unknown; y?: unknown };
  const x = typeof p.x === "number" ? p.x : 0;
  const y = typeof p.y === "number" ? p.y : 0;
  return { x: x / s, y: y / s };
}

// The element's box in logical screen points.
export async function screenAnchor(element: Element): Promise<UIRect> {
  const origin = await windowOrigin();
  const box = element.getBoundingClientRect();
  return [origin.x + box.x, origin.y + box.y, box.width, box.height];
}

export async function openSettings(section: string, element?: HTMLElement | null): Promise<void> {
  owner = element ?? activeElement();
  if (!insideShell) {
    window.location.search = `?view=settings&section=${encodeURIComponent(section)}`;
    return;
  }
  try {
    writeStored(settingsSourceKey, windowLabel);
    const origin = await windowOrigin();
    const box = owner?.getBoundingClientRect();
    const anchor = box && box.width > 0 ? [origin.x + box.x, origin.y + box.y, box.width, box.height] : null;
    await invoke("show_settings", { section, anchor });
  } catch {
    // the settings stay as they were
  }
}

// Inside the shell: hides the settings and gives the focus back to the
// window that opened them. Outside: back to the main view.
export function closeSettings(): Promise<unknown> {
  if (!insideShell) {
    window.location.search = "";
    return Promise.resolve(null);
  }
  return invoke("close_settings", { source: readStored(settingsSourceKey) });
}
