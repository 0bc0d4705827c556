// On the settings page Escape closes the settings, unless a control took it
// or a select's list is open (Escape then only closes the list).
import { useEffect } from "react";

import { closeSettings } from "./settings";

export function useEscapeCloses(view: string): void {
  useEffect(() => {
    if (view !== "settings") return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector('[role="listbox"]')) return;
      event.preventDefault();
      closeSettings().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [view]);
}
