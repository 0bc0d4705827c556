// The interface texts: the language at load, the lookup, and switching.
import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";

import { languageKey, readStored, writeStored } from "../runtime/storage";
import { tables, textKeys, type Language, type TextKey, type TextTable } from "./texts";

// The lookup takes only keys of the tables: a misspelt one does not compile.
declare module "i18next" {
  interface CustomTypeOptions {
    resources: { translation: TextTable };
    keySeparator: false;
    nsSeparator: false;
  }
}

// Only "zh-CN" is Chinese; any other value is English, so the pages, the
// native side's texts and the strip sizes it computes all agree.
export function languageOf(value: string | null | undefined): Language {
  return value === "zh-CN" ? "zh-CN" : "en";
}

// The stored choice, else Chinese for any Chinese browser language, else English.
export function initialLanguage(browserLanguage = navigator.language ?? ""): Language {
  const chosen = readStored(languageKey);
  if (chosen) return languageOf(chosen);
  return browserLanguage.toLowerCase().startsWith("zh") ? "zh-CN" : "en";
}

// An inline pair: the Chinese text exactly for "zh-CN", else the other one.
export function inlinePair(language: string, chinese: string, other: string): string {
  return language === "zh-CN" ? chinese : other;
}

export const i18n: I18n = i18next.createInstance();

export function setupTexts(language: string = initialLanguage()): I18n {
  if (i18n.isInitialized) return i18n;
  const resources = Object.fromEntries(
    Object.entries(tables).map(([lng, table]) => [lng, { translation: table }]),
  );
  i18n.use(initReactI18next).init({
    resources,
    lng: languageOf(language),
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

const keys: ReadonlySet<string> = new Set(textKeys);

export function isTextKey(text: string): text is TextKey {
  return keys.has(text);
}

// A text the page did not write itself (a failure from the native side or
// the shell) or a word from the status (a phase, a section): its translation
// when it is a key, else the text as it came. Never interpreted, so braces
// and separators in it stay as they are.
export function translateText(text: string): string {
  return isTextKey(text) ? i18n.t(text) : text;
}

// A settings section's title: from the tables, but for the two sections
// whose titles are inline pairs.
export function sectionTitle(section: string, language: string): string {
  if (section === "updates") return inlinePair(language, "软件更新", "Software updates");
  if (section === "beauty") return inlinePair(language, "美颜与补光", "Beauty & Lighting");
  return translateText(section);
}

export function switchLanguage(language: string): void {
  const next = languageOf(language);
  if (next !== i18n.language) void i18n.changeLanguage(next);
}

// The settings page's language choice: stored for every window.
export function chooseLanguage(language: string): void {
  writeStored(languageKey, languageOf(language));
  switchLanguage(language);
}
