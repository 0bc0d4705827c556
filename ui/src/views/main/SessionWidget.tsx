import { useTranslation } from "react-i18next";

import { usePage } from "../../runtime/PageRoot";
import { phaseOf, statusNumber } from "../../runtime/status";
import { AudioLevel } from "./AudioLevel";
import { PhaseStatus } from "./PhaseStatus";
import { RecordButton } from "./RecordButton";

// Below the toolbar while a session prepares, counts down, starts or saves.
export function SessionWidget() {
  const { t } = useTranslation();
  const { status } = usePage();
  return (
    <div className="recording-widget">
      <PhaseStatus phase={phaseOf(status)} elapsed={statusNumber(status, "elapsed")} />
      <AudioLevel level={statusNumber(status, "level")} label={t("inputLevel")} />
      <RecordButton />
    </div>
  );
}
