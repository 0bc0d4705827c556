import { useTranslation } from "react-i18next";

import { Button } from "../../components/Button";
import { Field, FieldGroup, FieldLabel } from "../../components/Field";
import { icons } from "../../components/icons";
import { invoke } from "../../runtime/bridge";
import { usePage } from "../../runtime/PageRoot";
import { statusText } from "../../runtime/status";

// The output folder: shown on one line, chosen with the system's folder
// chooser, opened in the file browser.
export function SaveLocationSection() {
  const { t } = useTranslation();
  const { status, sessionActive, insideShell, runAction } = usePage();
  const directory = statusText(status, "directory");

  const choose = async () => {
    let chosen: unknown;
    try {
      // Titled in the interface's language, which the system's chooser does not know.
      chosen = await invoke("dialog:open", { directory: true, multiple: false, title: t("choose") });
    } catch {
      return; // the chooser could not open: the folder stays as it is
    }
    if (typeof chosen === "string" && chosen) await runAction("configure", { directory: chosen });
  };

  return (
    <FieldGroup>
      <Field>
        <FieldLabel>{t("saveLocation")}</FieldLabel>
        <p className="helper save-path" title={directory}>
          {directory}
        </p>
        <Button variant="outline" size="sm" disabled={sessionActive || !insideShell} onClick={() => void choose()}>
          {t("choose")}
        </Button>
      </Field>
      <Button
        variant="outline"
        size="sm"
        disabled={!insideShell}
        onClick={() => void runAction("open-folder", { current: true })}
      >
        <icons.folder />
        {t("openFolder")}
      </Button>
      <p className="helper">{t("saveHelp")}</p>
    </FieldGroup>
  );
}
