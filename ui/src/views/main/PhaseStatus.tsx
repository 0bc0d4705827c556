import { translateText } from "../../i18n";
import { formatClock } from "../../runtime/helpers";

// The dot and the phase's text, then the clock: red while recording, amber
// while paused, muted otherwise.
export function PhaseStatus({ phase, elapsed }: { phase: string; elapsed: number }) {
  const dot = phase === "recording" || phase === "paused" ? `dot ${phase}` : "dot";
  return (
    <>
      <span className="status" role="status">
        <span className={dot} />
        {translateText(phase)}
      </span>
      <span className="clock">{formatClock(elapsed)}</span>
    </>
  );
}
