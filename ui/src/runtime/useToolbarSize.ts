// The toolbar window takes the size of the main panel; while recording it
// then goes beside the capture region.
import { useEffect, useRef, type RefObject } from "react";

import { insideShell, invoke } from "./bridge";
import { isCapturing } from "./helpers";
import type { StatusSnapshot } from "./status";
import { pollInterval } from "./useStatusPoll";

// A window that was never shown lays out its page at 0 × 0 and delivers no
// size observations, so until the shell has taken a size the panel is also
// measured on every tick.
export function useToolbarSize(view: string, panel: HTMLElement | null, latest: RefObject<StatusSnapshot>): void {
  const sized = useRef(false);
  useEffect(() => {
    if (view !== "main" || !insideShell || !panel) return;
    let inFlight = false;
    const report = (fromTick: boolean) => {
      const box = panel.getBoundingClientRect();
      if (fromTick && (inFlight || !(box.width > 0 && box.height > 0))) return;
      inFlight = true;
      invoke("resize_toolbar", { width: Math.ceil(box.width), height: Math.ceil(box.height) })
        .then(() => {
          sized.current = true;
          const status = latest.current;
          if (isCapturing(status.phase) && status.regionUI !== undefined) {
            return invoke("place_recording_toolbar", { region: status.regionUI });
          }
        })
        .catch(() => {})
        .finally(() => {
          inFlight = false;
        });
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => report(false)) : null;
    observer?.observe(panel);
    let timer = 0;
    const tick = () => {
      if (sized.current) window.clearInterval(timer);
      else report(true);
    };
    timer = window.setInterval(tick, pollInterval);
    tick();
    return () => {
      observer?.disconnect();
      window.clearInterval(timer);
    };
  }, [view, panel, latest]);
}
