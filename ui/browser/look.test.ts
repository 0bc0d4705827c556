// The look of the controls on the test-only page of every control, in
// Chromium with the app's style sheet: sizes, palettes, contrast, pop-ups.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { servedInBrowser } from "./harness";

const shots = join(import.meta.dirname, "..", "..", "build", "screenshots");
const served = servedInBrowser("fixtureDir");

beforeAll(() => {
  mkdirSync(shots, { recursive: true });
});

async function controls(theme: string, lang = "en"): Promise<Page> {
  const page = await served.context.newPage();
  await page.setViewportSize({ width: 1220, height: 900 });
  await page.goto(`${served.origin}/browser/fixture/controls.html?theme=${theme}&lang=${lang}`);
  await page.waitForSelector("main.fixture [data-slot=button]");
  return page;
}

function size(page: Page, selector: string) {
  return page.$eval(selector, (e) => {
    const b = e.getBoundingClientRect();
    return [b.width, b.height];
  });
}

// Colours as the browser resolves them (oklab mixes included), painted one
// over another on a canvas: [r, g, b] of the result.
declare global {
  interface Window {
    fvColour: (layers: string[]) => number[];
    fvUnder: (e: Element) => string[];
    fvContrast: (e: Element) => number;
  }
}

async function installColourTools(page: Page) {
  await page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const g = canvas.getContext("2d", { willReadFrequently: true })!;
    window.fvColour = (layers) => {
      g.clearRect(0, 0, 1, 1);
      g.fillStyle = "#fff"; // below the page: the desktop, taken as white
      g.fillRect(0, 0, 1, 1);
      for (const layer of layers) {
        g.fillStyle = "#000";
        g.fillStyle = layer;
        g.fillRect(0, 0, 1, 1);
      }
      return [...g.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    // The backgrounds under an element, bottom first, itself included.
    window.fvUnder = (e) => {
      const layers: string[] = [];
      for (let n: Element | null = e; n; n = n.parentElement) layers.unshift(getComputedStyle(n).backgroundColor);
      return layers;
    };
    const luminance = ([r, g, b]: number[]) => {
      const lin = (c: number) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    window.fvContrast = (e) => {
      const under = window.fvUnder(e);
      const back = window.fvColour(under);
      const text = window.fvColour([...under, getComputedStyle(e).color]);
      const [hi, lo] = [luminance(back), luminance(text)].sort((a, b) => b - a);
      return (hi + 0.05) / (lo + 0.05);
    };
  });
}

const palettes = {
  light: { background: [255, 255, 255], primary: [194, 65, 12], destructive: [185, 28, 28], border: [212, 212, 216] },
  dark: { background: [32, 34, 38], primary: [251, 146, 60], destructive: [248, 113, 113], border: [112, 112, 120] },
};

describe.each(["light", "dark"] as const)("the %s theme", (theme) => {
  let page: Page;
  beforeAll(async () => {
    page = await controls(theme);
    await installColourTools(page);
  });
  afterAll(() => page.close());

  test("type, and the sizes of buttons, inputs, selects and switches", async () => {
    expect(await page.$eval("html", (e) => getComputedStyle(e).fontSize)).toBe("16px");
    expect(await page.$eval("body", (e) => [getComputedStyle(e).fontSize, getComputedStyle(e).lineHeight])).toEqual([
      "13px",
      `${13 * 1.4}px`,
    ]);
    const heights = { default: 36, xs: 24, sm: 32, lg: 40 };
    const squares = { icon: 36, "icon-xs": 24, "icon-sm": 32, "icon-lg": 40 };
    for (const variant of ["default", "destructive", "outline", "secondary", "ghost", "link"]) {
      for (const [name, height] of Object.entries(heights)) {
        expect((await size(page, `[data-case="${variant}-${name}"]`))[1], `${variant}-${name}`).toBe(height);
      }
      for (const [name, side] of Object.entries(squares)) {
        expect(await size(page, `[data-case="${variant}-${name}"]`), `${variant}-${name}`).toEqual([side, side]);
      }
    }
    expect((await size(page, "#width"))[1]).toBe(36);
    expect((await size(page, "#select-default"))[1]).toBe(36);
    expect((await size(page, "#select-sm"))[1]).toBe(32);
    expect(await size(page, "#switch-default")).toEqual([48, 28]);
    expect(await size(page, "#switch-sm")).toEqual([24, 14]);
    // The thumb ends at the far end when on.
    const [pill, thumb] = await page.$eval("#switch-default", (e) => [
      e.getBoundingClientRect().right,
      e.querySelector("[data-slot=switch-thumb]")!.getBoundingClientRect().right,
    ]);
    expect(pill - thumb).toBe(2);
  });

  test("the palette: background, primary, destructive and borders of this theme, the lit meter the same in both", async () => {
    const colours = await page.evaluate(() => {
      const root = getComputedStyle(document.getElementById("root")!);
      const prop = (name: string) => window.fvColour([root.getPropertyValue(name)]);
      return {
        background: window.fvColour([getComputedStyle(document.querySelector("main.fixture")!).backgroundColor]),
        primary: window.fvColour([getComputedStyle(document.querySelector('[data-case="default-default"]')!).backgroundColor]),
        destructive: prop("--destructive"),
        // Borders without a colour of their own take the border colour.
        border: window.fvColour([getComputedStyle(document.querySelector("[data-slot=alert]")!).borderTopColor]),
        meter: prop("--meter-active"),
        scheme: root.colorScheme,
      };
    });
    expect(colours).toEqual({ ...palettes[theme], meter: [16, 185, 129], scheme: theme });
  });

  test("every text-bearing variant reads at 4.5:1 or more on what lies under it", async () => {
    const ratios = await page.$$eval('[data-slot=button][data-size="default"]:not(:disabled), [data-slot^=alert]', (all) =>
      all.map((e) => [e.getAttribute("data-case") ?? e.getAttribute("data-slot"), window.fvContrast(e)] as const),
    );
    expect(ratios.length).toBeGreaterThan(6);
    for (const [what, ratio] of ratios) expect(ratio, `${what}`).toBeGreaterThanOrEqual(4.5);
  });

  test("an open select's list is portalled into the root and takes the theme's background", async () => {
    await page.click("#select-default");
    const list = await page.waitForSelector("[data-slot=select-content]");
    const inRoot = await list.evaluate((e) => e.closest("#root") !== null);
    const background = await list.evaluate((e) => window.fvColour([getComputedStyle(e).backgroundColor]));
    await page.screenshot({ path: join(shots, `controls-${theme}-select-open.png`) });
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-slot=select-content]", { state: "detached" });
    expect(inRoot).toBe(true);
    expect(background).toEqual(palettes[theme].background);
  });

  test("OptionSelect fills its width, in place of the trigger's own content width", async () => {
    const [box] = await size(page, "#option-select");
    expect(await size(page, "#option-select [data-slot=select-trigger]")).toEqual([box, 36]);
    expect(await size(page, "#option-group .option-group")).toEqual([280, expect.any(Number)]);
  });
});

test("in dark the destructive button needs its 60 % background: solid, white text would read at 2.8:1", async () => {
  const page = await controls("dark");
  await installColourTools(page);
  const [solid, used] = await page.$eval('[data-case="destructive-default"]', (e) => {
    const under = window.fvUnder(e).slice(0, -1);
    const luminance = (c: number[]) =>
      c.map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
    const destructive = window.fvColour([...under, getComputedStyle(document.getElementById("root")!).getPropertyValue("--destructive")]);
    return [1.05 / (luminance(destructive) + 0.05), window.fvContrast(e)];
  });
  await page.close();
  expect(solid).toBeCloseTo(2.8, 1);
  expect(used).toBeGreaterThanOrEqual(4.5);
});

test("with reduced motion nothing moves", async () => {
  const page = await controls("light");
  const duration = () => page.$eval('[data-case="default-default"]', (e) => getComputedStyle(e).transitionDuration);
  expect(await duration()).not.toBe("0s");
  await page.emulateMedia({ reducedMotion: "reduce" });
  expect(await duration()).toBe("0s");
  expect(await page.$eval("#switch-default [data-slot=switch-thumb]", (e) => getComputedStyle(e).transitionDuration)).toBe("0s");
  await page.close();
});

test.each([
  ["light", "en"],
  ["light", "zh-CN"],
  ["dark", "en"],
  ["dark", "zh-CN"],
])("a screenshot of every control, %s, %s", async (theme, lang) => {
  const page = await controls(theme, lang);
  const main = await page.$("main.fixture");
  await main!.screenshot({ path: join(shots, `controls-${theme}-${lang}.png`) });
  // The texts are the language's own.
  const start = await page.textContent('[data-case="default-default"]');
  expect(start).toBe(lang === "zh-CN" ? "开始录制" : "Start recording");
  await page.close();
});
