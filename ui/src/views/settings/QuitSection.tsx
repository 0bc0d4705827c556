import { useTranslation } from "react-i18next";

import { Button } from "../../components/Button";
import { FieldGroup } from "../../components/Field";
import { errorText, invoke } from "../../runtime/bridge";
import { phaseOf } from "../../runtime/status";
import { usePage } from "../../runtime/PageRoot";
import { closeSettings } from "../../runtime/settings";

// The confirmed way out; while a session runs, the ways to end it first.
export function QuitSection() {
  const { t } = useTranslation();
  const { status, sessionActive, capturing, insideShell, runAction, setError } = usePage();

  // The shell refuses while a session is busy; the window then stays.
  const quit = () => invoke("quit_app").catch((failure) => setError(errorText(failure)));

  return (
    <FieldGroup>
      <p>{t(sessionActive ? "quitHelp" : "quitConfirm")}</p>
      <Button variant="outline" size="sm" onClick={() => void closeSettings().catch(() => {})}>
        {t("cancel")}
      </Button>
      {capturing && (
        <Button size="sm" onClick={() => void runAction("stop")}>
          {t("stopSave")}
        </Button>
      )}
      {phaseOf(status) === "countdown" && (
        <Button size="sm" onClick={() => void runAction("cancel")}>
          {t("cancel")}
        </Button>
      )}
      <Button variant="destructive" size="sm" disabled={sessionActive || !insideShell} onClick={() => void quit()}>
        {t("exit")}
      </Button>
    </FieldGroup>
  );
}
