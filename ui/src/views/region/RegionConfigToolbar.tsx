import { useTranslation } from "react-i18next";

import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { Separator } from "../../components/Separator";
import { usePage } from "../../runtime/PageRoot";
import { statusNumber } from "../../runtime/status";
import { ErrorLine } from "../ErrorLine";
import { RecordButton } from "../main/RecordButton";
import { CustomSize } from "./CustomSize";
import { OutputLine } from "./OutputLine";
import { customRatio, shownRatio } from "./outputSize";
import { QualitySelect } from "./QualitySelect";
import { RatioSelect } from "./RatioSelect";
import { useSizeEdit } from "./useSizeEdit";

// The strip beside the capture region: size, quality, start and hide; the
// output line and the error line float below the bar.
export function RegionConfigToolbar() {
  const { t } = useTranslation();
  const page = usePage();
  const { status, sizes, busy, sessionActive } = page;
  const editing = useSizeEdit();
  const ratio = sizes.customMode
    ? customRatio
    : shownRatio(statusNumber(status, "width", 1080), statusNumber(status, "height", 1920));
  return (
    <main ref={page.panelRef} className="region-panel region-config-toolbar" {...page.dragHandlers}>
      <RatioSelect value={ratio} disabled={sessionActive || busy} onChoose={editing.chooseRatio} />
      <CustomSize editing={editing} />
      <Separator orientation="vertical" className="quality-divider" />
      <QualitySelect />
      <div className="region-start">
        <RecordButton blocked={sizes.editPending || sizes.invalidSize} />
      </div>
      <OutputLine />
      <Button
        variant="ghost"
        size="icon-sm"
        className="window-close"
        aria-label={t("cancelArea")}
        disabled={sessionActive || busy}
        onClick={() => void page.runAction("hide")}
      >
        <icons.close />
      </Button>
      <ErrorLine text={sizes.invalidSize ? "invalid_size" : page.viewError} className="region-error" icon />
    </main>
  );
}
