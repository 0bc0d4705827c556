// Theme and language: chosen in another window (a storage event), the
// system's appearance, and the main page telling the native side.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { switchLanguage } from "../i18n";
import { errorText, insideShell, nativeRequest } from "./bridge";
import { languageKey, readStored, themeKey, writeStored } from "./storage";
import { appliedTheme, applyTheme, onSystemAppearance, storedTheme, type ThemeChoice } from "./theme";

export type Look = {
  themeChoice: ThemeChoice;
  // The settings page's theme choice: stored for every window and applied.
  chooseTheme: (choice: ThemeChoice) => void;
};

export function useLook(view: string, setError: (text: string) => void): Look {
  const { i18n } = useTranslation();
  const language = i18n.language;
  const [themeChoice, setThemeChoice] = useState<ThemeChoice>(storedTheme);

  // The native side speaks the interface's language.
  useEffect(() => {
    if (view !== "main" || !insideShell) return;
    nativeRequest("interface", { language, theme: appliedTheme() }).catch((failure) =>
      setError(errorText(failure)),
    );
  }, [view, language, setError]);

  useEffect(() => {
    const onStorage = () => {
      const choice = readStored(themeKey) ?? "system";
      setThemeChoice(choice);
      applyTheme(choice, view);
      const chosen = readStored(languageKey);
      if (chosen) switchLanguage(chosen);
    };
    window.addEventListener("storage", onStorage);
    const stopAppearance = onSystemAppearance(() => applyTheme(readStored(themeKey) ?? "system", view));
    return () => {
      window.removeEventListener("storage", onStorage);
      stopAppearance();
    };
  }, [view]);

  const chooseTheme = useCallback(
    (choice: ThemeChoice) => {
      setThemeChoice(choice);
      writeStored(themeKey, choice);
      applyTheme(choice, view);
    },
    [view],
  );
  return { themeChoice, chooseTheme };
}
