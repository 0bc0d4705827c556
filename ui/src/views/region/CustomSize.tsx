import { useTranslation } from "react-i18next";

import { Input } from "../../components/Input";
import { inlinePair } from "../../i18n";
import { usePage } from "../../runtime/PageRoot";
import type { SizeEditing } from "./useSizeEdit";

function SizeInput({
  caption,
  label,
  value,
  disabled,
  onType,
}: {
  caption: string;
  label: string;
  value: string;
  disabled: boolean;
  onType: (text: string) => void;
}) {
  return (
    <label className="dimension">
      <span className="dimension-caption">{caption}</span>
      <Input
        type="number"
        aria-label={label}
        min={240}
        max={3840}
        step={2}
        value={value}
        disabled={disabled}
        onChange={(event) => onType(event.target.value)}
      />
    </label>
  );
}

// The two size inputs; what they hold is applied after a pause.
export function CustomSize({ editing }: { editing: SizeEditing }) {
  const { t, i18n } = useTranslation();
  const { sizes, sessionActive } = usePage();
  return (
    <div className="region-custom">
      <SizeInput
        caption={inlinePair(i18n.language, "比例宽", "W")}
        label={t("width")}
        value={sizes.widthText}
        disabled={sessionActive}
        onType={(text) => editing.type("width", text)}
      />
      <span className="dimension-times">×</span>
      <SizeInput
        caption={inlinePair(i18n.language, "比例高", "H")}
        label={t("height")}
        value={sizes.heightText}
        disabled={sessionActive}
        onType={(text) => editing.type("height", text)}
      />
    </div>
  );
}
