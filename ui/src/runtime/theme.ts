// Light or dark, from the user's choice and the system's appearance.
import { insideShell, nativeRequest } from "./bridge";
import { readStored, themeKey } from "./storage";

export type ThemeChoice = string; // "system", "light" or "dark"; anything else reads as light

const darkQuery = "(prefers-color-scheme: dark)";

export function storedTheme(): ThemeChoice {
  return readStored(themeKey) ?? "system";
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(darkQuery).matches;
}

// A hidden page is not rendered, so the query's change can reach it late or
// not at all: a page that is shown again looks anew.
export function onSystemAppearance(listener: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(darkQuery);
  const shown = () => {
    if (document.visibilityState === "visible") listener();
  };
  query.addEventListener("change", listener);
  document.addEventListener("visibilitychange", shown);
  return () => {
    query.removeEventListener("change", listener);
    document.removeEventListener("visibilitychange", shown);
  };
}

export function rootElement(): HTMLElement {
  return document.getElementById("root") ?? document.documentElement;
}

export function appliedTheme(): "dark" | "light" {
  return rootElement().classList.contains("dark") ? "dark" : "light";
}

// The main page also tells the native side, whose menus and panels follow.
export function applyTheme(choice: ThemeChoice, view: string): void {
  const dark = choice === "dark" || (choice === "system" && systemPrefersDark());
  rootElement().classList.toggle("dark", dark);
  if (view === "main" && insideShell) {
    nativeRequest("interface", { theme: dark ? "dark" : "light" }).catch(() => {});
  }
}
