// The settings window's page, built, in Chromium at its window's sizes: the
// section event's focus, Escape over an open list, the two content-sized
// sections at 240 wide in both languages, a real held pointer on compare,
// and a screenshot of every section in every look.
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";

import { Host, looks, openPage, screenshotFolder, servedInBrowser, until, type Look } from "./harness";

const shots = screenshotFolder();
const served = servedInBrowser("pagesDir");

// The window sizes the shell gives each section.
const sizes: Record<string, { width: number; height: number }> = {
  quit: { width: 340, height: 285 },
  camera: { width: 380, height: 410 },
  audio: { width: 380, height: 410 },
  results: { width: 380, height: 410 },
  updates: { width: 380, height: 410 },
  beauty: { width: 380, height: 640 },
  appearance: { width: 240, height: 350 },
  saveLocation: { width: 240, height: 290 },
};

const status = {
  phase: "saved",
  error: "",
  directory: "/home/someone/Videos/Folvane/Recordings for the spring course, second term",
  displayID: "12",
  catalog: {
    cameras: [],
    microphones: [],
    displays: [
      { id: "11", name: "Built-in Retina Display" },
      { id: "12", name: "DELL U2720Q Extra Long Monitor Name (DisplayPort-2)" },
    ],
  },
  beauty: { enabled: true, smoothing: 35, slim: 10, front: 60, left: 0, right: 100 },
  result: {
    saveResults: { screen: "saved", camera: "没有收到视频采样" },
    outputPixels: [1280, 720],
    cameraOutputPixels: [640, 480],
    screen: { lastVideoPTS: 3725.2 },
    camera: { lastVideoPTS: 12 },
    fatalError: "Internal data flow error: the camera pipeline stopped while it negotiated a format (v4l2src0)",
  },
};
const update = { phase: "available", version: "1.4.0", build: "140", availableVersion: "2.0.0", received: 0, total: 0, message: "" };

async function settings(section: string, look: Look = looks[0]): Promise<{ page: Page; host: Host }> {
  const host = new Host();
  host.status = status;
  host.actions.update = () => update;
  const page = await openPage(
    served.context,
    `${served.origin}/index.html?view=settings&section=${section}`,
    "settings",
    host,
    { "fv.theme": look.theme, "fv.language": look.language },
  );
  await page.setViewportSize(sizes[section]);
  await until(() => host.requests("status").length > 0 && host.named("event:listen").length >= 2);
  await page.evaluate(() => document.fonts.ready);
  return { page, host };
}

const dispatch = (page: Page, section: string) =>
  page.evaluate((s) => (window as any).__FOLVANE__.__dispatch("section", JSON.stringify(s)), section);

// What the shell does with a reported height: the window takes it.
async function sizedToContent(page: Page, host: Host, section: string): Promise<number> {
  await until(() => host.named("resize_settings_content").some((r) => r.section === section));
  const panel = await page.$eval(".settings", (e) => e.getBoundingClientRect().height);
  const reported = host.named("resize_settings_content").filter((r) => r.section === section).at(-1)!;
  expect(reported).toEqual({ section, height: Math.ceil(panel) + 16 });
  await page.setViewportSize({ width: 240, height: reported.height });
  return reported.height;
}

test("a section event shows the section and focuses its first button on the next frame", async () => {
  const { page } = await settings("appearance");
  await dispatch(page, "quit");
  await page.waitForSelector("main.settings-quit[role=alertdialog]");
  await until(() => page.evaluate(() => document.activeElement === document.querySelector("main button")));
  expect(await page.evaluate(() => document.activeElement!.getAttribute("aria-label"))).toBe("Close");
  await page.close();
});

test("Escape over an open list closes the list only; the next one closes the settings", async () => {
  const { page, host } = await settings("appearance");
  await page.getByRole("combobox", { name: "Language" }).click();
  await page.waitForSelector("[role=listbox]");
  await page.keyboard.press("Escape");
  await page.waitForSelector("[role=listbox]", { state: "detached" });
  expect(host.named("close_settings")).toEqual([]);
  await page.keyboard.press("Escape");
  await until(() => host.named("close_settings").length > 0);
  expect(host.named("close_settings")).toEqual([{ source: null }]);
  await page.close();
});

test("the language is chosen with one held click on its item, or with the keyboard; no press drags the window", async () => {
  const { page, host } = await settings("appearance");
  const language = () => page.evaluate(() => localStorage.getItem("fv.language"));
  await page.getByRole("combobox", { name: "Language" }).click();
  const item = page.getByRole("option", { name: "简体中文" });
  const box = (await item.boundingBox())!;
  // As a hand clicks: pressed a moment before it is released.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
  await until(async () => (await language()) === "zh-CN");
  await page.waitForSelector("[role=listbox]", { state: "detached" });

  // Back with the keyboard from the focused list: Enter opens it, the
  // arrows move, Enter chooses.
  const trigger = page.getByRole("combobox", { name: "语言" });
  await trigger.focus();
  await page.keyboard.press("Enter");
  await page.waitForSelector("[role=listbox]");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await until(async () => (await language()) === "en");
  expect(host.named("window:start_dragging")).toEqual([]);
  expect(host.named("close_settings")).toEqual([]);
  await page.close();
});

describe.each(["appearance", "saveLocation"])("%s at 240 wide", (section) => {
  test.each(looks.slice(0, 2))("in $language: nothing overflows sideways; the window is sized to the panel", async (look) => {
    const { page, host } = await settings(section, look);
    const height = await sizedToContent(page, host, section);
    const fit = await page.evaluate(() => {
      const inside = [...document.querySelectorAll("main.settings *")].map((e) => e.getBoundingClientRect());
      return {
        scrollX: document.scrollingElement!.scrollWidth - window.innerWidth,
        scrollY: document.scrollingElement!.scrollHeight - window.innerHeight,
        outside: inside.filter((b) => b.width > 0 && (b.left < 0 || b.right > window.innerWidth)).length,
        cut: [...document.querySelectorAll(".settings [data-slot=field-label], .settings h1, .settings .option")].filter(
          (e) => e.scrollWidth > e.clientWidth,
        ).length,
      };
    });
    expect(fit).toEqual({ scrollX: 0, scrollY: 0, outside: 0, cut: 0 });
    expect(height).toBeGreaterThan(200);
    if (section === "appearance") {
      const display = await page.$eval("[data-slot=select-trigger] [data-slot=select-value]", (e) => ({
        cut: e.scrollWidth > e.clientWidth,
        overflow: getComputedStyle(e).textOverflow,
      }));
      expect(display).toEqual({ cut: true, overflow: "ellipsis" });
    }
    if (section === "saveLocation") {
      const path = await page.$eval(".save-path", (e) => ({
        title: e.getAttribute("title"),
        cut: e.scrollWidth > e.clientWidth,
        overflow: getComputedStyle(e).textOverflow,
      }));
      expect(path).toEqual({ title: status.directory, cut: true, overflow: "ellipsis" });
    }
    // Still the panel's height once the window has taken it.
    await page.waitForTimeout(200);
    expect(host.named("resize_settings_content").at(-1)).toEqual({ section, height });
    await page.close();
  });
});

test("holding the pointer on compare compares until it is released, also outside the button", async () => {
  const { page, host } = await settings("beauty");
  const compare = page.getByRole("button", { name: "Hold to compare" });
  const box = (await compare.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await until(() => host.requests("beauty-compare").length === 1);
  expect(host.requests("beauty-compare")).toEqual([{ action: "beauty-compare", active: true }]);
  await page.mouse.move(box.x + box.width / 2, box.y - 120, { steps: 4 });
  await page.waitForTimeout(150);
  expect(host.requests("beauty-compare")).toHaveLength(1);
  await page.mouse.up();
  await until(() => host.requests("beauty-compare").length === 2);
  expect(host.requests("beauty-compare")[1]).toEqual({ action: "beauty-compare", active: false });
  await page.close();
});

// Every section in every look, at its window's size.
describe.each(looks)("screenshots, $theme, $language", (look) => {
  test("every section", async () => {
    const { page, host } = await settings("appearance", look);
    for (const section of Object.keys(sizes)) {
      await dispatch(page, section);
      await page.waitForSelector(`main.settings-${section}`);
      await page.setViewportSize(sizes[section]);
      if (section === "appearance" || section === "saveLocation") await sizedToContent(page, host, section);
      await page.waitForTimeout(100);
      await page.screenshot({ path: join(shots, `settings-${section}-${look.theme}-${look.language}.png`) });
      const scrollX = await page.evaluate(() => document.scrollingElement!.scrollWidth - window.innerWidth);
      expect(scrollX, section).toBe(0);
    }
    await page.close();
  });
});
