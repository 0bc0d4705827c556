// The enhancement panel's requests, one at a time in the order of the
// user's changes: each starts when the one before has finished, and a
// failure is noted without stopping the ones after it.
import { useCallback, useEffect, useRef, useState } from "react";

import { errorText, nativeRequest } from "../../runtime/bridge";

export type Send = (action: string, params: Record<string, unknown>, options?: { quiet?: boolean }) => void;

export function useSendChain(): { send: Send; panelError: string } {
  const chain = useRef<Promise<void>>(Promise.resolve());
  const alive = useRef(true);
  const [panelError, setPanelError] = useState("");

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const send = useCallback<Send>((action, params, { quiet = false } = {}) => {
    chain.current = chain.current
      .then(() => nativeRequest(action, params))
      .then(
        () => {},
        (failure) => {
          if (!quiet && alive.current) setPanelError(errorText(failure));
        },
      );
  }, []);

  return { send, panelError };
}
