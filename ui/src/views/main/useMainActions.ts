// What the main view's buttons do beyond a plain runAction: the settings
// window closes first, the device menus open at their button, the prompter
// learns the language and theme before it shows.
import { useTranslation } from "react-i18next";

import { errorText, insideShell, invoke, nativeRequest } from "../../runtime/bridge";
import { usePage } from "../../runtime/PageRoot";
import { screenAnchor } from "../../runtime/settings";
import { appliedTheme } from "../../runtime/theme";

export type DeviceKind = "camera" | "audio";

export type MainActions = {
  area: () => Promise<void>;
  deviceMenu: (kind: DeviceKind, button: HTMLElement) => Promise<void>;
  showPrompter: () => Promise<void>;
  hidePrompter: () => Promise<void>;
  quit: () => Promise<void>;
};

export function useMainActions(): MainActions {
  const { runAction, setError } = usePage();
  const { i18n } = useTranslation();

  const closeSettings = () => (insideShell ? invoke("close_settings", { source: "main" }) : Promise.resolve(null));

  // A failure to close the settings is the page's error and stops the action.
  const afterClosing = async (then: () => Promise<unknown>) => {
    try {
      await closeSettings();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    await then();
  };

  return {
    area: () => afterClosing(() => runAction("area")),
    deviceMenu: async (kind, button) => {
      if (!insideShell) return;
      let anchor;
      try {
        await closeSettings();
        anchor = await screenAnchor(button);
      } catch (failure) {
        setError(errorText(failure));
        return;
      }
      await runAction("device-menu", { kind, anchor });
    },
    showPrompter: async () => {
      if (!insideShell) {
        await runAction("show-prompt");
        return;
      }
      await afterClosing(async () => {
        // The prompter still shows when it could not be told; the failure
        // then stays on screen.
        const told = await nativeRequest("interface", { language: i18n.language, theme: appliedTheme() }).then(
          () => "",
          errorText,
        );
        const shown = await runAction("show-prompt");
        if (told && shown) setError(told);
      });
    },
    hidePrompter: async () => {
      await runAction("hide-prompt");
    },
    quit: () => invoke("request_exit").then(() => {}, (failure) => setError(errorText(failure))),
  };
}
