import { expect, test } from "vitest";

import { outputSize, shownRatio } from "./outputSize";

test.each([
  [1080, 1920, 720, "720×1280"],
  [1080, 1350, 720, "1024×1280"],
  [1440, 1080, 1440, "2560×1920"],
  [1000, 600, 1080, "1920×1152"],
  [1080, 1920, 2160, "2160×3840"],
  // Any other quality records at a long edge of 1920.
  [1080, 1920, 999, "1080×1920"],
  [640, 360, 999, "1920×1080"],
  // Halves round up, and no side is below 2.
  [1920, 1081, 1080, "1920×1082"],
  [3840, 2, 720, "1280×2"],
])("%s × %s at %s records at %s", (width, height, quality, text) => {
  expect(outputSize(width, height, quality)).toBe(text);
});

test.each([
  [1080, 1920, "9:16"],
  [2160, 3840, "9:16"],
  [1920, 1080, "16:9"],
  [720, 720, "1:1"],
  [1000, 600, "custom"],
  [1082, 1920, "custom"],
])("%s × %s shows the ratio %s", (width, height, ratio) => {
  expect(shownRatio(width, height)).toBe(ratio);
});
