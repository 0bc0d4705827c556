// The update panel's own traffic: a poll every 500 ms from creation to
// removal (also while the window is hidden), one at a time, and the
// operations of its buttons. The page's status record is never touched.
import { useCallback, useEffect, useRef, useState } from "react";

import { errorText, insideShell, invoke, poll } from "../../runtime/bridge";
import { sameJson } from "../../runtime/helpers";
import { everyInterval } from "../../runtime/ticker";

export type UpdateStatus = {
  phase: string;
  version: string;
  build?: string;
  availableVersion?: string;
  received?: number;
  total?: number;
  message?: string;
};

export type UpdateOperation = "download" | "install" | "later" | "check" | "cancel";

export const updatePollInterval = 500;
const initialStatus: UpdateStatus = { phase: "unavailable", version: "development" };

function request(operation: string): Promise<unknown> {
  return invoke("native_request", { request: { action: "update", operation } });
}

function pollStatus(): Promise<unknown> {
  return poll("native_request", { request: { action: "update", operation: "status" } });
}

function isUpdateStatus(value: unknown): value is UpdateStatus {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function useUpdateStatus() {
  const [status, setStatus] = useState<UpdateStatus>(initialStatus);
  const shown = useRef(initialStatus);
  const show = useCallback((next: UpdateStatus) => {
    shown.current = next;
    setStatus(next);
  }, []);
  const [panelError, setPanelError] = useState("");
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  const pollInFlight = useRef(false);

  useEffect(() => {
    alive.current = true;
    const stop = () => {
      alive.current = false;
    };
    if (!insideShell) return stop;
    const poll = async () => {
      if (pollInFlight.current) return;
      pollInFlight.current = true;
      try {
        const reply = await pollStatus();
        // An unchanged status keeps the shown one: nothing renders again.
        if (alive.current && isUpdateStatus(reply) && !sameJson(shown.current, reply)) show(reply);
      } catch (failure) {
        // A later successful poll leaves this on screen.
        if (alive.current) setPanelError(errorText(failure));
      } finally {
        pollInFlight.current = false;
      }
    };
    void poll();
    const stopTicks = everyInterval(updatePollInterval, () => void poll());
    return () => {
      stop();
      stopTicks();
    };
  }, [show]);

  const run = useCallback(async (operation: UpdateOperation) => {
    setBusy(true);
    setPanelError("");
    try {
      const reply = await request(operation);
      if (alive.current && isUpdateStatus(reply)) show(reply);
    } catch (failure) {
      if (alive.current) setPanelError(errorText(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [show]);

  return { status, panelError, busy, run };
}
