// The status poll: once at mount, then every 300 ms, one at a time. The main
// page first tells the native side its language and theme and restores the
// session, and polls no status until both have been answered. The other
// pages skip the ticks while their window is hidden.
import { useCallback, useRef, type RefObject } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";

import { errorText, invoke, nativePoll, nativeRequest } from "./bridge";
import { resultPhases, sameJson } from "./helpers";
import { openSettings } from "./settings";
import { isStatusRecord, phaseOf, statusFlag, type StatusSnapshot } from "./status";
import { appliedTheme } from "./theme";
import { usePolling } from "./usePolling";

export const pollInterval = 300;

export type PollTargets = {
  mounted: RefObject<boolean>;
  setStatus: (status: StatusSnapshot) => void;
  setError: (text: string) => void;
  // Copies the reply's size into the size inputs unless an edit is pending.
  seedSizes: (status: StatusSnapshot) => void;
};

export function useStatusPoll(view: string, { mounted, setStatus, setError, seedSizes }: PollTargets): void {
  const { i18n } = useTranslation();
  const interfaceSent = useRef(false);
  const previousPhase = useRef("idle");
  // The status of the last overlay sync, until a sync fails.
  const synced = useRef<StatusSnapshot | null>(null);

  // One poll; for a window being shown, its status is rendered before it ends.
  const runPoll = useCallback(
    async (shown: boolean) => {
      try {
        if (view === "main" && !interfaceSent.current) {
          await nativeRequest("interface", { language: i18n.language, theme: appliedTheme() });
          await nativeRequest("restore-session");
          interfaceSent.current = true;
        }
        const reply = await nativePoll("status");
        if (!mounted.current || !isStatusRecord(reply)) return;
        const render = () => {
          setStatus(reply);
          seedSizes(reply);
        };
        if (shown) flushSync(render);
        else render();
        if (view === "main") {
          // With both strips hidden in the status the shell last placed them
          // from, the same status has nothing for it to place again.
          const stripsHidden = !statusFlag(reply, "overlaysVisible") && !statusFlag(reply, "promptVisible");
          if (!stripsHidden || !sameJson(synced.current, reply)) {
            synced.current = reply;
            invoke("sync_overlays").catch((failure) => {
              synced.current = null;
              setError(errorText(failure));
            });
          }
          const phase = phaseOf(reply);
          if (resultPhases.has(phase) && phase !== previousPhase.current) void openSettings("results");
          previousPhase.current = phase;
        }
      } catch (failure) {
        setError(errorText(failure));
      }
    },
    [view, i18n, mounted, setStatus, setError, seedSizes],
  );

  // The main page's polls also place the overlays and open the results:
  // it polls whether shown or not.
  usePolling(pollInterval, runPoll, view === "main");
}
