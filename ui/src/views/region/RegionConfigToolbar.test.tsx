// The region strip inside the shell on fake timers: the typed size applied
// 400 ms after the last change, presets at once, quality as a number, the
// output line, and what a session locks.
import { shell } from "../../test/insideShell";

import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";

import { i18n } from "../../i18n";
import { freshPages, mount, ok, page, settle, status } from "../../test/page";

freshPages(shell);

// Polls answered with the status; every other request held.
async function strip(fields: Record<string, unknown> = {}) {
  let current = status({ phase: "ready", width: 1080, height: 1920, quality: 1080, ...fields });
  shell.answer = (command, args) =>
    command === "native_request" && (args.request as { action: string }).action === "status" ? ok(current) : undefined;
  const view = mount("region");
  await settle();
  return {
    view,
    setStatus: (next: Record<string, unknown>) => (current = { ...current, ...next }),
  };
}

const configures = () => shell.requests().filter((r) => r.action === "configure");
const input = (name: string) => screen.getByRole("spinbutton", { name }) as HTMLInputElement;
const type = (name: string, text: string) => fireEvent.change(input(name), { target: { value: text } });
const start = () => screen.getByRole("button", { name: "Start recording" }) as HTMLButtonElement;
const alertText = () => screen.queryByRole("alert")?.textContent ?? "";
const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;
const invalid = "Enter even integers from 240 to 3840. The current valid size is unchanged.";

describe("a typed size", () => {
  test("an odd width shows invalid_size 400 ms after the last key, sends nothing and disables start", async () => {
    await strip();
    type("Width (pixels)", "108");
    await settle(200);
    type("Width (pixels)", "1081");
    await settle(399);
    expect(alertText()).toBe("");
    expect(start().disabled).toBe(true);
    await settle(1);
    expect(alertText()).toBe(invalid);
    expect(configures()).toEqual([]);
    expect(start().disabled).toBe(true);

    // A poll meanwhile keeps the typed text.
    await settle(600);
    expect(input("Width (pixels)").value).toBe("1081");

    // Corrected: one configure 400 ms later, start enabled by its reply.
    type("Width (pixels)", "1082");
    expect(alertText()).toBe("");
    await settle(400);
    expect(configures()).toEqual([{ action: "configure", width: 1082, height: 1920 }]);
    expect(start().disabled).toBe(true);
    shell.held("configure")[0].resolve(status({ phase: "ready", width: 1082, height: 1920 }));
    await settle();
    expect(start().disabled).toBe(false);
    expect(page.sizes.editPending).toBe(false);
  });

  test.each([
    ["", "1920"],
    ["238", "1920"],
    ["3842", "1920"],
    ["1080.5", "1920"],
    ["1080", "1921"],
  ])("%s × %s is not sent", async (width, height) => {
    await strip();
    type("Width (pixels)", width);
    type("Height (pixels)", height);
    await settle(400);
    expect(alertText()).toBe(invalid);
    expect(configures()).toEqual([]);
  });

  test("both inputs typed quickly send one configure, 400 ms after the last key, as numbers", async () => {
    await strip();
    type("Width (pixels)", "1280");
    await settle(300);
    type("Height (pixels)", "72");
    await settle(300);
    type("Height (pixels)", "720");
    await settle(399);
    expect(configures()).toEqual([]);
    await settle(1);
    expect(configures()).toEqual([{ action: "configure", width: 1280, height: 720 }]);
  });

  test("an edit made while the configure is under way keeps the edit pending; its own reply ends it", async () => {
    await strip();
    type("Width (pixels)", "1280");
    await settle(400);
    type("Width (pixels)", "1300");
    shell.held("configure")[0].resolve(status({ phase: "ready", width: 1280, height: 1920 }));
    await settle();
    expect(page.sizes.editPending).toBe(true);
    expect(start().disabled).toBe(true);
    expect(input("Width (pixels)").value).toBe("1300");
    await settle(400);
    expect(configures().map((r) => r.width)).toEqual([1280, 1300]);
    shell.held("configure")[0].resolve(status({ phase: "ready", width: 1300, height: 1920 }));
    await settle();
    expect(page.sizes.editPending).toBe(false);
    expect(start().disabled).toBe(false);
  });

  test("a refused configure shows its text and keeps the edit pending; nothing is sent again", async () => {
    await strip();
    type("Height (pixels)", "1000");
    await settle(400);
    shell.held("configure")[0].reject("session_busy");
    await settle(1000);
    expect(alertText()).toBe("Stop recording and wait for saving to finish first.");
    expect(page.sizes.editPending).toBe(true);
    expect(start().disabled).toBe(true);
    expect(configures()).toHaveLength(1);
  });

  test("nothing is applied while a session is active", async () => {
    const { setStatus } = await strip();
    type("Width (pixels)", "1280");
    setStatus({ phase: "countdown", remaining: 3 });
    await settle(300);
    await settle(400);
    expect(configures()).toEqual([]);
  });
});

describe("the ratio select", () => {
  test.each([
    [1080, 1920, "9:16"],
    [2160, 3840, "9:16"],
    [1440, 1080, "4:3"],
    [1000, 600, "custom"],
  ])("a status of %s × %s shows %s", async (width, height, shown) => {
    await strip({ width, height });
    expect(select("Ratio").value).toBe(shown);
    expect([...select("Ratio").options].map((o) => o.text)).toEqual([
      "9:16",
      "16:9",
      "3:4",
      "4:5",
      "1:1",
      "4:3",
      "Custom",
    ]);
  });

  test("a preset is sent at once and fills the inputs; custom sends nothing and takes the applied size", async () => {
    const { setStatus } = await strip({ width: 1000, height: 600 });
    fireEvent.change(select("Ratio"), { target: { value: "16:9" } });
    expect(configures()).toEqual([{ action: "configure", width: 1920, height: 1080 }]);
    expect([input("Width (pixels)").value, input("Height (pixels)").value]).toEqual(["1920", "1080"]);
    shell.held("configure")[0].resolve(setStatus({ width: 1920, height: 1080 }));
    await settle();

    type("Width (pixels)", "1081");
    await settle(400);
    expect(start().disabled).toBe(true);
    fireEvent.change(select("Ratio"), { target: { value: "custom" } });
    await settle(1000);
    expect(configures()).toHaveLength(1);
    expect(select("Ratio").value).toBe("custom");
    expect([input("Width (pixels)").value, input("Height (pixels)").value]).toEqual(["1920", "1080"]);
    expect(alertText()).toBe("");
    expect(start().disabled).toBe(false);
  });

  test("a preset chosen after an invalid size clears it", async () => {
    await strip();
    type("Width (pixels)", "1");
    await settle(400);
    expect(alertText()).toBe(invalid);
    fireEvent.change(select("Ratio"), { target: { value: "1:1" } });
    expect(alertText()).toBe("");
    expect(configures()).toEqual([{ action: "configure", width: 1080, height: 1080 }]);
  });
});

describe("quality and the output line", () => {
  test("the quality goes out as a number", async () => {
    await strip();
    const quality = select("Recording quality");
    expect([...quality.options].map((o) => [o.value, o.text])).toEqual([
      ["720", "720p"],
      ["1080", "1080p"],
      ["1440", "2K"],
      ["2160", "4K"],
    ]);
    fireEvent.change(quality, { target: { value: "1440" } });
    expect(configures()).toEqual([{ action: "configure", quality: 1440 }]);
  });

  test.each([
    [{ width: 1080, height: 1350, quality: 720 }, "en", "Screen output：1024×1280"],
    [{ width: 1080, height: 1920 }, "en", "Screen output：1080×1920"],
    [{ width: 640, height: 360, quality: 999, camera: true, cameraResolution: "" }, "en", "Screen output：1920×1080"],
    [{ width: 640, height: 360, quality: 720, camera: false, cameraResolution: "1280×720" }, "en", "Screen output：1280×720"],
    [
      { width: 640, height: 360, quality: 720, camera: true, cameraResolution: "1280×720" },
      "en",
      "Screen output：1280×720 · Camera：1280×720",
    ],
    [
      { width: 640, height: 360, quality: 720, camera: true, cameraResolution: "1280×720" },
      "zh-CN",
      "屏幕输出：1280×720 · 摄像头实际：1280×720",
    ],
  ])("%o in %s reads %s", async (fields, language, text) => {
    await strip(fields);
    act(() => void i18n.changeLanguage(language));
    expect(document.querySelector(".quality-camera")?.textContent).toBe(text);
  });

  test.each([
    ["en", "1280×720", "W", "H", "Quality", "Applies to screen and camera; camera resolution depends on device support."],
    ["zh-CN", "1280×720", "比例宽", "比例高", "清晰度", "屏幕与摄像头共用；摄像头按设备能力选择。当前摄像头：1280×720"],
    ["zh-CN", "", "比例宽", "比例高", "清晰度", "屏幕与摄像头共用；摄像头按设备能力选择。"],
  ])("the inline texts in %s (camera %s)", async (language, cameraResolution, w, h, caption, tooltip) => {
    await strip({ cameraResolution });
    act(() => void i18n.changeLanguage(language));
    expect([...document.querySelectorAll(".dimension-caption")].map((e) => e.textContent)).toEqual([w, h]);
    const control = document.querySelector(".quality-select") as HTMLElement;
    expect(control.firstElementChild?.textContent).toBe(caption);
    expect(control.title).toBe(tooltip);
  });
});

describe("during a session", () => {
  test.each([
    ["ready", false, "Start recording"],
    ["countdown", true, "Cancel · 2"],
    ["preparing", true, "Preparing"],
  ])("in %s the size, ratio, quality and hide are locked %s; the record button reads %s", async (phase, locked, record) => {
    await strip({ phase, remaining: 2 });
    const controls = [
      select("Ratio"),
      select("Recording quality"),
      input("Width (pixels)"),
      input("Height (pixels)"),
      screen.getByRole("button", { name: "Cancel area selection" }) as HTMLButtonElement,
    ];
    expect(controls.map((c) => c.disabled)).toEqual(Array(5).fill(locked));
    const button = screen.getByRole("button", { name: record }) as HTMLButtonElement;
    expect(button.disabled).toBe(phase === "preparing");
  });

  test("hide sends hide; the status's error shows after the page's own", async () => {
    await strip({ error: "screen_permission" });
    expect(alertText()).toBe("Allow Folvane screen recording in System Settings, then reopen the app.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel area selection" }));
    expect(shell.requests().at(-1)).toEqual({ action: "hide" });
    shell.held("hide")[0].reject("session_busy");
    await settle();
    expect(alertText()).toBe("Stop recording and wait for saving to finish first.");
  });
});
