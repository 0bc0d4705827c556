import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { PlainSelect } from "../../components/PlainSelect";
import { choicesWith, stepDown, stepUp, type Stepper } from "./promptSteps";

// A caption, minus, a select of the choices and plus, for one number.
export function AdjustGroup({
  caption,
  downLabel,
  upLabel,
  selectTitle,
  steps,
  value,
  insideShell,
  onSet,
}: {
  caption: string;
  downLabel: string;
  upLabel: string;
  selectTitle?: string;
  steps: Stepper;
  value: number;
  insideShell: boolean;
  onSet: (value: number) => void;
}) {
  return (
    <div className="prompt-adjust">
      <span className="adjust-label">{caption}</span>
      <Button
        variant="ghost"
        size="icon-xs"
        aria-label={downLabel}
        title={downLabel}
        disabled={!insideShell || value <= steps.min}
        onClick={() => onSet(stepDown(steps, value))}
      >
        <icons.decrease />
      </Button>
      <PlainSelect
        aria-label={caption}
        title={selectTitle}
        value={value}
        options={choicesWith(steps, value).map((v) => [v, String(v)] as const)}
        onChange={(event) => onSet(Number(event.target.value))}
      />
      <Button
        variant="ghost"
        size="icon-xs"
        aria-label={upLabel}
        title={upLabel}
        disabled={!insideShell || value >= steps.max}
        onClick={() => onSet(stepUp(steps, value))}
      >
        <icons.increase />
      </Button>
    </div>
  );
}
