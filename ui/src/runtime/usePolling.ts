// A poll run at mount and then on every tick of its interval, one at a time:
// a tick that finds the previous poll under way does nothing. Unless it polls
// while hidden, a page skips the ticks while its window is hidden, where
// nothing it shows can be seen; a window that is shown again waits for the
// page to have polled and rendered (the poll's `shown`) before it reveals it.
import { useCallback, useEffect, useRef } from "react";

import { insideShell, onShown } from "./bridge";
import { everyInterval } from "./ticker";

export function usePolling(interval: number, poll: (shown: boolean) => Promise<void>, whileHidden = false): void {
  const inFlight = useRef<Promise<void> | null>(null);

  const pollOnce = useCallback(
    (shown = false): Promise<void> => {
      if (inFlight.current) return inFlight.current;
      const step = poll(shown).finally(() => {
        inFlight.current = null;
      });
      inFlight.current = step;
      return step;
    },
    [poll],
  );

  useEffect(() => {
    if (!insideShell) return;
    void pollOnce();
    const stopTicks = everyInterval(interval, () => {
      if (whileHidden || document.visibilityState !== "hidden") void pollOnce();
    });
    // What a poll under way brings may be older than the showing.
    const stopShown = onShown(() => (inFlight.current ?? Promise.resolve()).then(() => pollOnce(true)));
    return () => {
      stopTicks();
      stopShown();
    };
  }, [interval, whileHidden, pollOnce]);
}
