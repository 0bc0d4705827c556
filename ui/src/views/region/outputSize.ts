// The region strip's sizes: the ratio presets, the quality levels and the
// size at which the screen video is recorded.
import { ratioLabel } from "../../runtime/helpers";

export const ratioPresets = [
  [1080, 1920],
  [1920, 1080],
  [1080, 1440],
  [1080, 1350],
  [1080, 1080],
  [1440, 1080],
].map(([width, height]) => ({ width, height, label: ratioLabel(width, height) }));

export const customRatio = "custom";

export const qualities: readonly (readonly [number, string])[] = [
  [720, "720p"],
  [1080, "1080p"],
  [1440, "2K"],
  [2160, "4K"],
];

const longEdges: Readonly<Record<number, number>> = { 720: 1280, 1080: 1920, 1440: 2560, 2160: 3840 };

// The screen video's long edge at a quality; any other value records at 1920.
export function longEdge(quality: number): number {
  return longEdges[quality] ?? 1920;
}

// The ratio select's value for a size: its preset's label, else custom.
export function shownRatio(width: number, height: number): string {
  const label = ratioLabel(width, height);
  return ratioPresets.some((p) => p.label === label) ? label : customRatio;
}

// Each side scaled to the quality's long edge and rounded to an even number
// (halves up), at least 2.
export function outputSize(width: number, height: number, quality: number): string {
  const scale = longEdge(quality) / Math.max(width, height);
  const side = (v: number) => {
    const even = Math.floor((v * scale) / 2 + 0.5) * 2;
    return Number.isFinite(even) ? Math.max(2, even) : 2;
  };
  return `${side(width)}×${side(height)}`;
}
