// The status poll: once at mount, then every 300 ms, one at a time. The main
// page first tells the native side its language and theme and restores the
// session, and polls no status until both have been answered.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { errorText, insideShell, invoke, nativeRequest } from "./bridge";
import { resultPhases } from "./helpers";
import { openSettings } from "./settings";
import { isStatusRecord, phaseOf, type StatusSnapshot } from "./status";
import { appliedTheme } from "./theme";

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
  const inFlight = useRef(false);
  const interfaceSent = useRef(false);
  const previousPhase = useRef("idle");

  // A tick that finds the previous step under way does nothing.
  const pollStatus = useCallback(async () => {
    if (!insideShell || inFlight.current) return;
    inFlight.current = true;
    try {
      if (view === "main" && !interfaceSent.current) {
        await nativeRequest("interface", { language: i18n.language, theme: appliedTheme() });
        await nativeRequest("restore-session");
        interfaceSent.current = true;
      }
      const reply = await nativeRequest("status");
      if (!mounted.current || !isStatusRecord(reply)) return;
      setStatus(reply);
      seedSizes(reply);
      if (view === "main") {
        invoke("sync_overlays").catch((failure) => setError(errorText(failure)));
        const phase = phaseOf(reply);
        if (resultPhases.has(phase) && phase !== previousPhase.current) void openSettings("results");
        previousPhase.current = phase;
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      inFlight.current = false;
    }
  }, [view, i18n, mounted, setStatus, setError, seedSizes]);

  useEffect(() => {
    if (!insideShell) return;
    void pollStatus();
    const timer = window.setInterval(() => void pollStatus(), pollInterval);
    return () => window.clearInterval(timer);
  }, [pollStatus]);
}
