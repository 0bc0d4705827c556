import { useTranslation } from "react-i18next";

import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { usePage } from "../../runtime/PageRoot";
import { phaseOf, statusFlag, statusNumber } from "../../runtime/status";
import { AudioLevel } from "./AudioLevel";
import { PhaseStatus } from "./PhaseStatus";
import { RecordButton } from "./RecordButton";
import type { MainActions } from "./useMainActions";

// In place of the toolbar while recording or paused.
export function RecordingWidget({ actions }: { actions: MainActions }) {
  const { t } = useTranslation();
  const { status, runAction } = usePage();
  const phase = phaseOf(status);
  const paused = phase === "paused";
  const promptVisible = statusFlag(status, "promptVisible");
  const PauseIcon = paused ? icons.play : icons.pause;
  return (
    <nav className="recording-widget recording-toolbar" aria-label={t("recordingControls")}>
      <PhaseStatus phase={phase} elapsed={statusNumber(status, "elapsed")} />
      <AudioLevel level={statusNumber(status, "level")} label={t("inputLevel")} />
      <Button variant="ghost" size="sm" onClick={() => void runAction(paused ? "resume" : "pause")}>
        <PauseIcon />
        {t(paused ? "resumeRecording" : "pauseRecording")}
      </Button>
      <Button
        variant="ghost"
        size="sm"
        aria-pressed={promptVisible}
        onClick={() => void (promptVisible ? actions.hidePrompter() : actions.showPrompter())}
      >
        <icons.prompter />
        {t("scriptNav")}
      </Button>
      <RecordButton />
    </nav>
  );
}
