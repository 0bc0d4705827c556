import { useTranslation } from "react-i18next";

import { PlainSelect } from "../../components/PlainSelect";
import { customRatio, ratioPresets } from "./outputSize";

export function RatioSelect({
  value,
  disabled,
  onChoose,
}: {
  value: string;
  disabled: boolean;
  onChoose: (value: string) => void;
}) {
  const { t } = useTranslation();
  const options = [...ratioPresets.map((p) => [p.label, p.label] as const), [customRatio, t("custom")] as const];
  return (
    <div className="region-options">
      <PlainSelect
        aria-label={t("ratio")}
        value={value}
        disabled={disabled}
        options={options}
        onChange={(event) => onChoose(event.target.value)}
      />
    </div>
  );
}
