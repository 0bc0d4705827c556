// Web storage shared by the four windows; a write in one reaches the others
// as a storage event.
export const themeKey = "fv.theme";
export const languageKey = "fv.language";
export const settingsSourceKey = "fv.settingsSource";

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage refused: the choice lasts for this page only
  }
}
