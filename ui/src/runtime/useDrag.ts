// Dragging: the main and settings windows move natively; the strips move
// their native overlay and follow it.
import { useMemo, type PointerEvent as ReactPointerEvent, type RefObject } from "react";

import { errorText, insideShell, invoke, nativeRequest } from "./bridge";
import { isSessionActive } from "./helpers";
import { OverlayDrag } from "./overlayDrag";
import type { StatusSnapshot } from "./status";

export type PointerHandlers = {
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerMove: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerUp: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerCancel: (event: ReactPointerEvent<HTMLElement>) => void;
};

// Presses on controls do not drag.
const noDrag = 'button, input, textarea, select, a, label, [role="combobox"], [role="radio"], [role="switch"]';

// Nor do presses in a pop-up list: it is portalled outside the panel, but
// its events still bubble through the panel's handlers. A drag would take
// the pointer from the item before its release chooses it.
function startsDrag(event: ReactPointerEvent<HTMLElement>): boolean {
  if (!insideShell || event.button !== 0) return false;
  const target = event.target;
  if (!(target instanceof Element) || !event.currentTarget.contains(target)) return false;
  return !target.closest(noDrag);
}

export function useDrag(
  view: string,
  latest: RefObject<StatusSnapshot>,
  setError: (text: string) => void,
): PointerHandlers {
  const overlayDrag = useMemo(
    () =>
      new OverlayDrag(
        (dx, dy) => nativeRequest("move-overlay", { kind: view === "region" ? "region" : "prompter", dx, dy }),
        (failure) => setError(errorText(failure)),
      ),
    [view, setError],
  );

  return useMemo<PointerHandlers>(() => {
    const movesOverlay = view === "region" || view === "prompter";
    return {
      onPointerDown: (event) => {
        if (!startsDrag(event)) return;
        if (!movesOverlay) {
          invoke("window:start_dragging").catch((failure) => setError(errorText(failure)));
          return;
        }
        if (view === "region" && isSessionActive(latest.current.phase)) return;
        try {
          event.currentTarget.setPointerCapture(event.pointerId);
        } catch {
          // the pointer is gone already; the drag still follows its moves
        }
        overlayDrag.press(event.screenX, event.screenY);
      },
      onPointerMove: (event) => {
        if (movesOverlay && overlayDrag.active) overlayDrag.move(event.screenX, event.screenY);
      },
      onPointerUp: () => overlayDrag.release(),
      onPointerCancel: () => overlayDrag.release(),
    };
  }, [view, latest, overlayDrag, setError]);
}
