// The update panel's own traffic: a poll every 500 ms from creation to
// removal, one at a time, skipped while the window is hidden and made again
// when it is shown, and the operations of its buttons. The page's status
// record is never touched.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { errorText, invoke, poll } from "../../runtime/bridge";
import { sameJson } from "../../runtime/helpers";
import { usePolling } from "../../runtime/usePolling";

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

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const pollOnce = useCallback(
    async (showing: boolean) => {
      try {
        const reply = await pollStatus();
        // An unchanged status keeps the shown one: nothing renders again.
        if (alive.current && isUpdateStatus(reply) && !sameJson(shown.current, reply)) {
          if (showing) flushSync(() => show(reply));
          else show(reply);
        }
      } catch (failure) {
        // A later successful poll leaves this on screen.
        if (alive.current) setPanelError(errorText(failure));
      }
    },
    [show],
  );
  usePolling(updatePollInterval, pollOnce);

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
