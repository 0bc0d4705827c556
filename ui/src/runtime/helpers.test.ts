import { describe, expect, test } from "vitest";

import {
  deviceItems,
  deviceLabel,
  formatClock,
  formatTransfer,
  isCapturing,
  isSessionActive,
  isValidOutputSize,
  ratioLabel,
} from "./helpers";
import type { StatusSnapshot } from "./status";
import { viewErrorText } from "./PageRoot";

describe("formatClock", () => {
  test.each([
    [0, "00:00"],
    [59.9, "00:59"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "01:00:00"],
    [3725, "01:02:05"],
    [360000, "100:00:00"],
    [-5, "00:00"],
    [Number.NaN, "00:00"],
    [Number.POSITIVE_INFINITY, "00:00"],
    ["12", "00:00"],
    [undefined, "00:00"],
  ])("%s seconds → %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe("formatTransfer", () => {
  test.each([
    [0, 0, "0 B"],
    [1023, 0, "1023 B"],
    [-4, 0, "0 B"],
    [1024, 0, "1.0 KB"],
    [1536, 0, "1.5 KB"],
    [1048575, 0, "1024.0 KB"],
    [1048576, 0, "1.0 MB"],
    [5 * 1048576, 10 * 1048576, "5.0 MB / 10.0 MB (50%)"],
    [1, 3, "1 B / 3 B (33%)"],
    [2, 3, "2 B / 3 B (67%)"],
    [300, 200, "300 B / 200 B (100%)"],
    [Number.NaN, 100, "0 B / 100 B (0%)"],
  ])("%s of %s → %s", (received, total, text) => {
    expect(formatTransfer(received, total)).toBe(text);
  });
});

test.each([
  [1080, 1920, "9:16"],
  [1920, 1080, "16:9"],
  [1080, 1440, "3:4"],
  [1080, 1350, "4:5"],
  [1080, 1080, "1:1"],
  [1440, 1080, "4:3"],
  [2160, 3840, "9:16"],
  [1000, 600, "5:3"],
  [1081, 1920, "1081:1920"],
])("ratioLabel(%s, %s) = %s", (width, height, label) => {
  expect(ratioLabel(width, height)).toBe(label);
});

test.each([
  [1080, 1920, true],
  [240, 3840, true],
  [238, 1080, false],
  [3842, 1080, false],
  [1081, 1080, false],
  [1080.5, 1080, false],
  [1080, Number.NaN, false],
  ["1080", 1080, false],
  [1080, undefined, false],
])("isValidOutputSize(%s, %s) is %s", (width, height, valid) => {
  expect(isValidOutputSize(width, height)).toBe(valid);
});

test("session and capture phases", () => {
  const phases = ["idle", "ready", "preparing", "countdown", "starting", "recording", "paused", "saving", "saved"];
  expect(phases.filter(isSessionActive)).toEqual(["preparing", "countdown", "starting", "recording", "paused", "saving"]);
  expect(phases.filter(isCapturing)).toEqual(["recording", "paused"]);
  expect(isSessionActive(undefined)).toBe(false);
});

describe("deviceLabel", () => {
  const cameras = [
    { id: "a", name: "Front camera" },
    { id: "b", name: "Desk camera" },
  ];
  test.each([
    ["the selected device", "b", "a", "Desk camera"],
    ["the default when none is selected", "", "a", "Front camera"],
    ["missing when the selection is gone", "gone", "a", "MISSING"],
    ["the default text when the default is unknown", "", "gone", "DEFAULT"],
    ["the default text without any id", "", "", "DEFAULT"],
  ])("%s", (_what, selected, fallback, label) => {
    expect(deviceLabel(cameras, selected, fallback, "DEFAULT", "MISSING")).toBe(label);
  });
  test("without a list", () => {
    expect(deviceLabel(undefined, "a", "", "DEFAULT", "MISSING")).toBe("MISSING");
  });
});

describe("deviceItems", () => {
  const catalog = {
    cameras: [
      { id: "a", name: "Front camera" },
      { id: 7, name: "not a device" },
    ],
    displays: [{ id: "1438993425", name: "screen" }],
  };
  const text = (key: string) => `<${key}>`;
  test.each([
    ["cameras", "", [["default", "<defaultDevice>"], ["a", "Front camera"]]],
    ["cameras", "default", [["default", "<defaultDevice>"], ["a", "Front camera"]]],
    ["cameras", "a", [["default", "<defaultDevice>"], ["a", "Front camera"]]],
    ["cameras", "gone", [["default", "<defaultDevice>"], ["a", "Front camera"], ["gone", "<missingSelection>"]]],
    ["displays", "1438993425", [["1438993425", "screen"]]],
    ["displays", "42", [["1438993425", "screen"], ["42", "<missingSelection>"]]],
    ["microphones", "", [["default", "<defaultDevice>"]]],
  ])("%s with %j selected", (list, selected, items) => {
    expect(deviceItems(catalog, list, selected, text)).toEqual(items);
  });
  test("without a catalog", () => {
    expect(deviceItems(undefined, "displays", "", text)).toEqual([]);
  });
});

describe("the error a view shows", () => {
  const status = { error: "not_ready", monitorError: "device_missing" };
  test.each([
    ["main", "", status, "appearance", "not_ready"],
    ["main", "", { monitorError: "device_missing" }, "appearance", "device_missing"],
    ["main", "page", status, "appearance", "page"],
    ["region", "", status, "appearance", "not_ready"],
    ["region", "", { monitorError: "device_missing" }, "appearance", ""],
    ["prompter", "", status, "appearance", ""],
    ["prompter", "page", status, "appearance", "page"],
    ["settings", "", status, "results", "not_ready"],
    ["settings", "", status, "beauty", ""],
    ["settings", "page", status, "beauty", "page"],
    ["main", "", { error: 7 }, "appearance", ""],
  ])("%s with the page error %j", (view, pageError, snapshot, section, shown) => {
    // Replies as they come: keys may be missing or of another type.
    expect(viewErrorText(view, pageError, snapshot as unknown as StatusSnapshot, section)).toBe(shown);
  });
});
