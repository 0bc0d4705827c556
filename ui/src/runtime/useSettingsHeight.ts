// The settings window is sized to its content in the two sections that ask
// for it; the shell sizes the others alone.
import { useEffect } from "react";

import { insideShell, invoke } from "./bridge";
import { rootElement } from "./theme";

const contentSizedSections = new Set(["appearance", "saveLocation"]);

export function useSettingsHeight(view: string, section: string, panel: HTMLElement | null): void {
  useEffect(() => {
    rootElement().dataset.section = view === "settings" ? section : "";
  }, [view, section]);

  useEffect(() => {
    if (view !== "settings" || !insideShell || !panel) return;
    if (!contentSizedSections.has(section)) return;
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      const height = panel.getBoundingClientRect().height;
      invoke("resize_settings_content", { section, height: Math.ceil(height + 16) }).catch(() => {});
    });
    observer.observe(panel);
    return () => observer.disconnect();
  }, [view, section, panel]);
}
