// The shell's events: "section" switches the settings page's section and
// focuses its first button; "restore-focus" gives the focus back to the
// element that opened the settings.
import { useEffect, type RefObject } from "react";
import { flushSync } from "react-dom";

import { insideShell, listen, type Unlisten } from "./bridge";
import { focusOwner } from "./settings";

export function useShellEvents(
  panel: RefObject<HTMLElement | null>,
  setSection: (section: string) => void,
  setError: (text: string) => void,
): void {
  useEffect(() => {
    if (!insideShell) return;
    let active = true;
    const stops: Unlisten[] = [];
    // A listener that arrives after unmounting is stopped at once.
    const keep = (pending: Promise<Unlisten>) =>
      pending.then(
        (stop) => {
          if (active) stops.push(stop);
          else stop().catch(() => {});
        },
        () => {},
      );
    keep(
      listen("section", ({ payload }) => {
        if (typeof payload !== "string") return;
        // At once: the window is resized and shown right after, and its
        // first paint at the new size must already be of this section.
        flushSync(() => {
          setSection(payload);
          setError("");
        });
        window.requestAnimationFrame(() => panel.current?.querySelector("button")?.focus());
      }),
    );
    keep(listen("restore-focus", () => focusOwner()?.focus()));
    return () => {
      active = false;
      for (const stop of stops) stop().catch(() => {});
    };
  }, [panel, setSection, setError]);
}
