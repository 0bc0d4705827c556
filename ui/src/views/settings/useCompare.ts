// Hold to compare: the pointer held on the button (captured, so a release
// outside it still counts) or Space/Enter held on it. Whatever ends the
// hold sends {active: false}; so do the window losing the focus and the
// panel going away, whether a hold ran or not.
import { useEffect, useRef, type KeyboardEvent, type PointerEvent } from "react";

import type { Send } from "./useSendChain";

const holdKeys = new Set([" ", "Enter"]);

export function useCompare(send: Send) {
  const active = useRef(false);

  const begin = () => {
    if (active.current) return;
    active.current = true;
    send("beauty-compare", { active: true });
  };
  const end = () => {
    if (!active.current) return;
    active.current = false;
    send("beauty-compare", { active: false });
  };

  useEffect(() => {
    const onBlur = () => {
      active.current = false;
      send("beauty-compare", { active: false }, { quiet: true });
    };
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("blur", onBlur);
      onBlur();
    };
  }, [send]);

  return {
    onPointerDown: (event: PointerEvent<HTMLButtonElement>) => {
      if (event.button !== 0) return;
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // the pointer is gone already: its release still ends the hold
      }
      begin();
    },
    onPointerUp: end,
    onPointerCancel: end,
    onLostPointerCapture: end,
    onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (!holdKeys.has(event.key)) return;
      event.preventDefault();
      if (!event.repeat) begin();
    },
    onKeyUp: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (!holdKeys.has(event.key)) return;
      event.preventDefault();
      end();
    },
    onBlur: end,
  };
}
