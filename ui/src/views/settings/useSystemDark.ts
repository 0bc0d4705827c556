// Whether the system prefers a dark appearance, re-rendering when it changes.
import { useSyncExternalStore } from "react";

import { onSystemAppearance, systemPrefersDark } from "../../runtime/theme";

export function useSystemDark(): boolean {
  return useSyncExternalStore(onSystemAppearance, systemPrefersDark);
}
