// The interface texts: the language at load, the lookup, and switching.
import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";

import { tables } from "./texts";

export const languageKey = "fv.language";

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The stored choice, else Chinese for any Chinese browser language, else English.
export function initialLanguage(browserLanguage = navigator.language ?? ""): string {
  const chosen = stored(languageKey);
  if (chosen) return chosen;
  return browserLanguage.toLowerCase().startsWith("zh") ? "zh-CN" : "en";
}

export const i18n: I18n = i18next.createInstance();

export function setupTexts(language = initialLanguage()): I18n {
  if (i18n.isInitialized) return i18n;
  const resources = Object.fromEntries(
    Object.entries(tables).map(([lng, table]) => [lng, { translation: table }]),
  );
  i18n.use(initReactI18next).init({
    resources,
    lng: language,
    fallbackLng: "en",
    initAsync: false,
    // Keys are plain words and codes; texts from elsewhere may hold any
    // punctuation, so nothing in a key has a meaning of its own.
    keySeparator: false,
    nsSeparator: false,
    // React escapes what it renders; values go in as they are.
    interpolation: { escapeValue: false },
    returnNull: false,
    showSupportNotice: false,
  });
  return i18n;
}

function hasText(language: string, key: string): boolean {
  const table = tables[language];
  return table !== undefined && Object.hasOwn(table, key);
}

// A text the page did not write itself (a failure from the native side or
// the shell): its translation when it is a known key, else the text as it
// came. Never interpreted, so braces and separators in it stay as they are.
export function translateText(text: string): string {
  if (!text) return "";
  if (hasText(i18n.language, text) || hasText("en", text)) return i18n.t(text);
  return text;
}

export function switchLanguage(language: string): void {
  if (language && language !== i18n.language) void i18n.changeLanguage(language);
}

// The settings page's language choice: stored for every window.
export function chooseLanguage(language: string): void {
  try {
    window.localStorage.setItem(languageKey, language);
  } catch {
    // storage refused: this page switches alone
  }
  switchLanguage(language);
}
