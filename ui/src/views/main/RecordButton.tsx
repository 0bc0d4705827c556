// Start, cancel during the countdown, stop while capturing: one button of
// the toolbar's session widgets and of the region strip.
import { useTranslation } from "react-i18next";

import { Button, type ButtonVariant } from "../../components/Button";
import { icons } from "../../components/icons";
import { translateText } from "../../i18n";
import { usePage } from "../../runtime/PageRoot";
import { phaseOf, statusNumber } from "../../runtime/status";

// blocked: the region strip's typed size is not applied or not valid.
export function RecordButton({ blocked = false }: { blocked?: boolean }) {
  const { t } = useTranslation();
  const { status, busy, insideShell, sessionActive, capturing, runAction } = usePage();
  const phase = phaseOf(status);

  let variant: ButtonVariant = "default";
  let content;
  let action = "start";
  let disabled = false;
  if (capturing) {
    variant = "destructive";
    action = "stop";
    content = (
      <>
        <icons.stop />
        {t("stop")}
      </>
    );
  } else if (phase === "countdown") {
    variant = "outline";
    action = "cancel";
    content = `${t("cancel")} · ${statusNumber(status, "remaining")}`;
  } else {
    disabled = !insideShell || busy || sessionActive || blocked;
    content = (
      <>
        <icons.record />
        {sessionActive ? translateText(phase) : t("start")}
      </>
    );
  }
  return (
    <Button
      variant={variant}
      size="sm"
      disabled={disabled}
      onClick={() => void runAction(action)}
    >
      {content}
    </Button>
  );
}
