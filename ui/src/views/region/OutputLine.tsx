import { useTranslation } from "react-i18next";

import { inlinePair } from "../../i18n";
import { usePage } from "../../runtime/PageRoot";
import { statusFlag, statusNumber, statusText } from "../../runtime/status";
import { outputSize } from "./outputSize";

// What will be recorded: the screen video's size from the applied size (not
// the typed one), and the camera's own frame size when it is known.
export function OutputLine() {
  const { i18n } = useTranslation();
  const { status } = usePage();
  const language = i18n.language;
  const size = outputSize(
    statusNumber(status, "width", 1080),
    statusNumber(status, "height", 1920),
    statusNumber(status, "quality", 1080),
  );
  const resolution = statusText(status, "cameraResolution");
  const camera = statusFlag(status, "camera") && resolution !== "";
  return (
    <div className="quality-camera">
      {`${inlinePair(language, "屏幕输出", "Screen output")}：${size}`}
      {camera && ` · ${inlinePair(language, "摄像头实际", "Camera")}：${resolution}`}
    </div>
  );
}
