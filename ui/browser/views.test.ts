// The three views of the toolbar and strip windows, built, in Chromium at
// their windows' sizes: what fits, what is cut, what is transparent, and a
// screenshot of each phase group in both themes and languages.
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";

import { Host, looks, openPage, screenshotFolder, servedInBrowser, until, type Look } from "./harness";

const shots = screenshotFolder();
const served = servedInBrowser("pagesDir");

const devices = {
  catalog: {
    cameras: [{ id: "cam-1", name: "Folvane Test Camera" }],
    microphones: [{ id: "mic-1", name: "Folvane Test Microphone" }],
    displays: [],
  },
  camera: true,
  cameraID: "cam-1",
  microphone: true,
  microphoneID: "mic-1",
  microphoneReady: true,
  level: 0.6,
};

// A view in its window, showing a status, once the status has been polled.
async function view(
  name: "main" | "region" | "prompter",
  status: Record<string, unknown>,
  size: { width: number; height: number },
  look: Look = looks[0],
): Promise<{ page: Page; host: Host }> {
  const host = new Host();
  host.status = { phase: "idle", error: "", ...status };
  const url = name === "main" ? `${served.origin}/index.html` : `${served.origin}/index.html?view=${name}`;
  const page = await openPage(served.context, url, name, host, { "fv.theme": look.theme, "fv.language": look.language });
  await page.setViewportSize(size);
  await until(() => host.requests("status").length > 1);
  await page.evaluate(() => document.fonts.ready);
  return { page, host };
}

function rect(page: Page, selector: string) {
  return page.$eval(selector, (e) => {
    const b = e.getBoundingClientRect();
    return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height };
  });
}

describe("main toolbar", () => {
  test("a 200-character camera name is cut with an ellipsis; the button stays within 185px", async () => {
    const name = "Camera ".repeat(29).slice(0, 200);
    const { page } = await view(
      "main",
      { ...devices, catalog: { ...devices.catalog, cameras: [{ id: "cam-1", name }] } },
      { width: 850, height: 84 },
    );
    const camera = page.locator(".nav-device").first();
    expect(await camera.getAttribute("title")).toBe(name);
    const width = (await camera.boundingBox())!.width;
    expect(width).toBeLessThanOrEqual(185);
    expect(width).toBeGreaterThanOrEqual(110);
    const label = await camera.locator(".device-name").evaluate((e) => ({
      overflow: getComputedStyle(e).textOverflow,
      cut: e.scrollWidth > e.clientWidth,
      lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)),
    }));
    expect(label).toEqual({ overflow: "ellipsis", cut: true, lines: 1 });
    // The toolbar keeps its one row.
    expect((await rect(page, ".toolbar")).height).toBeLessThanOrEqual(60);
    await page.close();
  });
});

describe("region strip", () => {
  // The longest texts it holds: a camera line and an error that must be cut.
  const status = {
    phase: "ready",
    width: 1080,
    height: 1350,
    quality: 2160,
    camera: true,
    cameraResolution: "1920×1080",
    error: "Internal data flow error: the camera pipeline stopped while it negotiated a format with the device (v4l2src0)",
  };

  test.each(looks.slice(0, 2))("at 620 × 120 in $language the bar holds its row and both lines stay inside", async (look) => {
    const { page } = await view("region", status, { width: 620, height: 120 }, look);
    await page.waitForSelector(".region-error");
    const bar = await page.$eval(".region-panel", (e) => {
      const b = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      const inner = { left: b.left + parseFloat(style.paddingLeft), right: b.right - parseFloat(style.paddingRight) };
      const row = [...e.children].filter((c) => getComputedStyle(c).position !== "absolute");
      return {
        box: [b.left, b.top, b.width, b.height],
        overflows: e.scrollWidth > e.clientWidth,
        outside: row
          .map((c) => c.getBoundingClientRect())
          .filter((r) => r.left < inner.left - 0.5 || r.right > inner.right + 0.5 || r.top < b.top || r.bottom > b.bottom)
          .length,
      };
    });
    expect(bar).toEqual({ box: [4, 4, 612, 56], overflows: false, outside: 0 });

    // Placed from the bar's padding box (inside its border).
    const border = await page.$eval(".region-panel", (e) => [e.clientLeft, e.clientTop]);
    const output = await rect(page, ".quality-camera");
    const error = await rect(page, ".region-error");
    expect([output.left, output.top]).toEqual([4 + border[0] + 8, 4 + border[1] + 52]);
    expect([error.left, error.top]).toEqual([4 + border[0] + 8, 4 + border[1] + 78]);
    for (const line of [output, error]) {
      expect(line.bottom).toBeLessThanOrEqual(120);
      expect(line.right).toBeLessThanOrEqual(616);
    }
    expect(error.top).toBeGreaterThanOrEqual(output.bottom);
    // The error is one line, cut at the bar's width less 16.
    expect(error.width).toBeLessThanOrEqual(612 - 16);
    const text = await page.$eval(".region-error > span", (e) => ({
      cut: e.scrollWidth > e.clientWidth,
      overflow: getComputedStyle(e).textOverflow,
      oneLine: e.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(e).fontSize),
    }));
    expect(text).toEqual({ cut: true, overflow: "ellipsis", oneLine: true });
    expect(await page.textContent(".quality-camera")).toBe(
      look.language === "en" ? "Screen output：3072×3840 · Camera：1920×1080" : "屏幕输出：3072×3840 · 摄像头实际：1920×1080",
    );
    await page.close();
  });
});

describe("prompter strip", () => {
  const status = { fontSize: 48, promptSpeed: 100, promptOpacity: 0.35, playing: false, promptStarted: true };

  // The heights the native side gives the strip's window by its width.
  const windows = looks.slice(0, 2).flatMap((look) =>
    [
      [700, 40],
      [550, 72],
      [400, 104],
    ].map(([width, height]) => ({ ...look, width, height: height + (look.language === "en" ? 32 : 0) })),
  );

  test.each(windows)("$width wide in $language: its groups wrap inside $height", async ({ width, height, ...look }) => {
    const { page } = await view("prompter", status, { width, height }, look);
    const fit = await page.evaluate(() => {
      const strip = document.querySelector(".prompt-toolbar")!;
      const boxes = [...strip.querySelectorAll("button, select, input, .adjust-label, .opacity-value")].map((e) =>
        e.getBoundingClientRect(),
      );
      return {
        scroll: document.scrollingElement!.scrollHeight - window.innerHeight,
        strip: strip.getBoundingClientRect().height,
        outside: boxes.filter((b) => b.top < 0 || b.bottom > window.innerHeight || b.left < 0 || b.right > window.innerWidth)
          .length,
        rows: new Set(boxes.map((b) => Math.round(b.top / 30))).size,
      };
    });
    await page.screenshot({ path: join(shots, `view-prompter-${width}-${look.language}.png`) });
    expect(fit).toEqual({ scroll: 0, strip: height, outside: 0, rows: expect.any(Number) });
    // Each row after the first takes 30 of the window's extra height.
    expect(fit.rows).toBeLessThanOrEqual(1 + (height - 40) / 30);
    await page.close();
  });

  // With a compositor the shell marks the page (--translucent: 1) and the
  // strip's background takes the prompter's opacity; without one it stays
  // opaque. Its controls are drawn in full either way.
  test.each([
    [true, 0, 0],
    [true, 0.35, 89],
    [false, 0, 255],
    [false, 0.35, 255],
  ])("translucency shown %s, opacity %s: the strip's background alpha is %s", async (translucent, opacity, backgroundAlpha) => {
    const { page } = await view("prompter", { ...status, promptOpacity: opacity }, { width: 700, height: 72 });
    if (translucent) await page.addStyleTag({ content: ":root { --translucent: 1; }" });
    const alpha = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      const g = canvas.getContext("2d", { willReadFrequently: true })!;
      const alphaOf = (colour: string) => {
        g.clearRect(0, 0, 1, 1);
        g.fillStyle = colour;
        g.fillRect(0, 0, 1, 1);
        return g.getImageData(0, 0, 1, 1).data[3];
      };
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        strip: alphaOf(style(".prompt-toolbar").backgroundColor),
        play: alphaOf(style(".prompt-action [data-variant=default]").backgroundColor),
        caption: alphaOf(style(".adjust-label").color),
        select: alphaOf(style(".prompt-adjust select").color),
      };
    });
    expect(alpha).toEqual({ strip: expect.closeTo(backgroundAlpha, 0), play: 255, caption: 255, select: 255 });
    expect(await page.textContent(".opacity-value")).toBe(`${Math.round(opacity * 100)}%`);
    await page.close();
  });
});

// Each phase group of the toolbar, and the two strips, in every look.
const groups: { name: string; view: "main" | "region" | "prompter"; status: Record<string, unknown>; size: { width: number; height: number } }[] = [
  { name: "main-toolbar", view: "main", status: { ...devices, overlaysVisible: true }, size: { width: 850, height: 120 } },
  { name: "main-countdown", view: "main", status: { ...devices, phase: "countdown", remaining: 2 }, size: { width: 850, height: 140 } },
  {
    name: "main-recording",
    view: "main",
    status: { ...devices, phase: "recording", elapsed: 3725, promptVisible: true },
    size: { width: 850, height: 84 },
  },
  { name: "main-paused", view: "main", status: { ...devices, phase: "paused", elapsed: 61 }, size: { width: 850, height: 84 } },
  {
    name: "main-saved",
    view: "main",
    status: { ...devices, phase: "partial", error: "device_missing" },
    size: { width: 850, height: 160 },
  },
  {
    name: "region",
    view: "region",
    status: { phase: "ready", width: 1080, height: 1350, quality: 1440, camera: true, cameraResolution: "1280×720", error: "screen_permission" },
    size: { width: 620, height: 120 },
  },
  {
    name: "prompter",
    view: "prompter",
    status: { fontSize: 36, promptSpeed: 30, promptOpacity: 0.8, playing: true, promptStarted: true },
    size: { width: 640, height: 72 },
  },
];

describe.each(groups)("a screenshot: $name", ({ name, view: which, status, size }) => {
  test.each(looks)("$theme, $language", async (look) => {
    const { page } = await view(which, status, size, look);
    await page.screenshot({ path: join(shots, `view-${name}-${look.theme}-${look.language}.png`) });
    await page.close();
  });
});
