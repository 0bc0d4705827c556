import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";

import { Host, openPage, servedInBrowser, sleep, until } from "./harness";

const served = servedInBrowser("pagesDir");

function box(page: Page, selector: string) {
  return page.evaluate((s) => {
    const b = document.querySelector(s)!.getBoundingClientRect();
    return { width: b.width, height: b.height };
  }, selector);
}

test("dragging the region strip sends one move at a time, adding up to the pointer's way", async () => {
  const host = new Host();
  let moving = 0;
  let mostMoving = 0;
  host.actions["move-overlay"] = async () => {
    mostMoving = Math.max(mostMoving, ++moving);
    await sleep(40);
    moving--;
    return host.status;
  };
  const page = await openPage(served.context, `${served.origin}/index.html?view=region`, "region", host);
  await page.setViewportSize({ width: 620, height: 120 });
  await until(() => host.requests("status").length > 0);

  const start = { x: 300, y: 30 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const end = { x: start.x, y: start.y };
  for (let i = 1; i <= 40; i++) {
    end.x += 7 - (i % 4);
    end.y += (i % 3) - 1;
    await page.mouse.move(end.x, end.y);
  }
  await page.mouse.up();
  await until(() => host.inFlight === 0);
  await sleep(100);

  const moves = host.requests("move-overlay");
  expect(mostMoving).toBe(1);
  expect(moves.length).toBeGreaterThan(1);
  expect(moves.length).toBeLessThan(40);
  expect(moves.every((m) => m.kind === "region")).toBe(true);
  expect(moves.reduce((sum, m) => sum + m.dx, 0)).toBe(end.x - start.x);
  expect(moves.reduce((sum, m) => sum + m.dy, 0)).toBe(end.y - start.y);
  await page.close();
});

describe("sizes reported to the shell", () => {
  test("the toolbar: its panel's border box rounded up, on every change, and placed beside the region while recording", async () => {
    const host = new Host();
    const page = await openPage(served.context, `${served.origin}/index.html`, "main", host);
    // A window smaller than the panel: the panel keeps its own size.
    await page.setViewportSize({ width: 300, height: 50 });
    await page.addStyleTag({ content: ".main-panel > .toolbar { width: 640.3px; }" });
    await until(() => host.named("resize_toolbar").length > 0);
    const first = await box(page, ".main-panel");
    expect(first.width).toBeCloseTo(652.3, 1);
    await until(() => host.named("resize_toolbar").at(-1)!.width === 653);
    expect(host.named("resize_toolbar").at(-1)).toEqual({ width: 653, height: Math.ceil(first.height) });
    expect(host.named("place_recording_toolbar")).toEqual([]);

    // An error line makes the panel taller.
    host.status = { phase: "idle", error: "device_missing" };
    await page.waitForSelector(".compact-error");
    const taller = await box(page, ".main-panel");
    expect(taller.height).toBeGreaterThan(first.height);
    await until(() => host.named("resize_toolbar").at(-1)!.height === Math.ceil(taller.height));

    // Recording: the widget in place of the toolbar is a change of size,
    // which also places the toolbar.
    const region = [100, 80, 640, 360.5];
    host.status = { phase: "recording", error: "", regionUI: region };
    await page.waitForSelector(".compact-error", { state: "detached" });
    await page.waitForSelector(".recording-toolbar");
    await until(() => host.named("place_recording_toolbar").length > 0);
    expect(host.named("place_recording_toolbar")).toEqual([{ region }]);
    const widget = await box(page, ".main-panel");
    expect(widget.width).not.toBeCloseTo(first.width, 0);
    expect(host.named("resize_toolbar").at(-1)).toEqual({ width: Math.ceil(widget.width), height: Math.ceil(widget.height) });
    await page.close();
  });

  test("the settings: the content's height in the two sections sized by it", async () => {
    const host = new Host();
    const page = await openPage(served.context, `${served.origin}/index.html?view=settings&section=appearance`, "settings", host);
    await page.setViewportSize({ width: 240, height: 350 });
    await until(() => host.named("resize_settings_content").length > 0);
    const panel = await box(page, ".settings");
    expect(host.named("resize_settings_content").at(-1)).toEqual({
      section: "appearance",
      height: Math.ceil(panel.height + 16),
    });

    const dispatch = (section: string) =>
      page.evaluate((s) => (window as any).__FOLVANE__.__dispatch("section", JSON.stringify(s)), section);
    await until(() => host.named("event:listen").length >= 2);
    await dispatch("results");
    await page.waitForSelector("#root[data-section=results] .settings-results");
    const reported = host.named("resize_settings_content").length;
    await dispatch("saveLocation");
    await until(() => host.named("resize_settings_content").length > reported);
    const saveLocation = await box(page, ".settings-saveLocation");
    expect(host.named("resize_settings_content").slice(reported)).toEqual([
      { section: "saveLocation", height: Math.ceil(saveLocation.height + 16) },
    ]);
    await page.close();
  });
});

test("a language chosen in one window switches another's texts without a reload; the main page tells the native side", async () => {
  const host = new Host();
  host.status = { phase: "idle", error: "device_missing" };
  const main = await openPage(served.context, `${served.origin}/index.html`, "main", host);
  const settings = await openPage(served.context, `${served.origin}/index.html?view=settings&section=appearance`, "settings", new Host());
  const shown = () => main.textContent(".compact-error");
  const languagesSent = () => host.requests("interface").filter((r) => "language" in r).map((r) => r.language);
  await until(async () => (await shown()) === "Connect the required device and try again.");

  const choose = async (language: string, text: string, sent: string) => {
    const before = languagesSent().length;
    await settings.evaluate((l) => localStorage.setItem("fv.language", l), language);
    await until(async () => (await shown()) === text);
    await until(() => languagesSent().length > before);
    expect(languagesSent().slice(before)).toEqual([sent]);
  };
  await choose("zh-CN", "找不到所需设备，请连接后重试。", "zh-CN");
  // Any other language is English, for the native side too.
  await choose("fr", "Connect the required device and try again.", "en");

  await settings.evaluate(() => localStorage.clear());
  await main.close();
  await settings.close();
});

test("in a plain browser Escape leaves the settings view for the main view", async () => {
  const page = await openPage(served.context, `${served.origin}/index.html?view=settings&section=quit`, null, new Host());
  expect(await page.textContent(".settings [data-slot=alert]")).toBe(
    "Open the Folvane desktop app for real capture. This browser view is for UI review only.",
  );
  await page.keyboard.press("Escape");
  await page.waitForSelector("#root[data-view=main] .main-panel");
  expect(new URL(page.url()).search).toBe("");
  await page.close();
});
