import { useTranslation } from "react-i18next";

import { PlainSelect } from "../../components/PlainSelect";
import { inlinePair } from "../../i18n";
import { usePage } from "../../runtime/PageRoot";
import { statusNumber, statusText } from "../../runtime/status";
import { qualities } from "./outputSize";

// One quality for the screen and the camera video.
export function QualitySelect() {
  const { i18n } = useTranslation();
  const { status, busy, insideShell, sessionActive, runAction } = usePage();
  const language = i18n.language;
  const resolution = statusText(status, "cameraResolution");
  const tooltip = inlinePair(
    language,
    "屏幕与摄像头共用；摄像头按设备能力选择。" + (resolution ? `当前摄像头：${resolution}` : ""),
    "Applies to screen and camera; camera resolution depends on device support.",
  );
  return (
    <label className="quality-select" title={tooltip}>
      <span>{inlinePair(language, "清晰度", "Quality")}</span>
      <PlainSelect
        aria-label={inlinePair(language, "录制清晰度", "Recording quality")}
        value={statusNumber(status, "quality", 1080)}
        disabled={sessionActive || busy || !insideShell}
        options={qualities}
        onChange={(event) => void runAction("configure", { quality: Number(event.target.value) })}
      />
    </label>
  );
}
