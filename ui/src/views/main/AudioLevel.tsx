import { meterLevel } from "./level";

const levelBars = 12;

// Twelve bars; bar i is lit once the level is above i / 12.
export function AudioLevel({ level, label }: { level: number; label: string }) {
  const n = meterLevel(level);
  return (
    <span className="audio-level" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={n}>
      {Array.from({ length: levelBars }, (_, i) => (
        <span key={i} className="bar" data-active={n > i / levelBars} />
      ))}
    </span>
  );
}
