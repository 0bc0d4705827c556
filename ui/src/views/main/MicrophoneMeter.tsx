import { meterLevel } from "./level";

// The middle bar moves most, the outer ones least.
const shares = [0.55, 0.8, 1, 0.8, 0.55] as const;

// The small meter inside the microphone button; flat and muted until the
// microphone is ready.
export function MicrophoneMeter({ level, ready, label }: { level: number; ready: boolean; label: string }) {
  const r = ready ? meterLevel(level) : 0;
  return (
    <span
      className="microphone-meter"
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={r}
      data-ready={ready}
    >
      {shares.map((share, i) => (
        <span key={i} className="bar" style={{ height: `${2 + r * 16 * share}px` }} />
      ))}
    </span>
  );
}
