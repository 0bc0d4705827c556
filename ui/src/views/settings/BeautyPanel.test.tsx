// The camera-enhancement panel in the settings page, against the fake
// bridge with held replies: values taken once, the switch and sliders, one
// request at a time, failures, reset, and every way a comparison ends.
import { shell } from "../../test/insideShell";

import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";

import { freshPages, mount, settle, ticks } from "../../test/page";
import { button, sent, showing } from "../../test/settingsPage";

freshPages(shell);

const beauty = { enabled: true, smoothing: 34.99998, slim: 10, front: 0, left: 55, right: 100 };

const slider = (name: string) => screen.getByRole("slider", { name }) as HTMLInputElement;
const sliders = ["Smoothing", "Face slimming", "Front fill", "Frame-left fill", "Frame-right fill"];
const shown = () => sliders.map((name) => slider(name).closest("label")!.querySelector("output")!.textContent);
const enabledSwitch = () => screen.getByRole("switch", { name: "Enable beauty & lighting" });
const move = (name: string, value: number) => fireEvent.change(slider(name), { target: { value: String(value) } });
const compare = () => button("Hold to compare");

// The enhancement requests still waiting, oldest first.
const waiting = () =>
  shell.held().filter((c) => String((c.args.request as { action: string }).action).startsWith("beauty"));

describe("values", () => {
  test("come from the status once, in whole percents; later polls change none", async () => {
    await showing("beauty", { fields: { beauty } });
    expect(shown()).toEqual(["35%", "10%", "0%", "55%", "100%"]);
    expect(enabledSwitch().getAttribute("aria-checked")).toBe("true");
    shell.answer = (command, args) =>
      (args.request as { action?: string })?.action === "status"
        ? { value: { phase: "idle", beauty: { ...beauty, enabled: false, smoothing: 80 } } }
        : command === "native_request"
          ? { value: {} }
          : undefined;
    await ticks(3);
    expect(shown()).toEqual(["35%", "10%", "0%", "55%", "100%"]);
    expect(enabledSwitch().getAttribute("aria-checked")).toBe("true");
  });

  test("without the status's enhancement block there is no panel, nor before the first poll has answered", async () => {
    await showing("beauty", { fields: { beauty: undefined } });
    expect(document.querySelector(".beauty-settings")).toBeNull();
    cleanup();

    shell.reset();
    mount("settings");
    await ticks(2);
    expect(document.querySelector(".beauty-settings")).toBeNull();
    shell.held("status")[0].resolve({ phase: "idle", beauty });
    await settle();
    expect(shown()).toEqual(["35%", "10%", "0%", "55%", "100%"]);
  });

  test("off disables the sliders and compare and keeps the values; on again sends only enabled", async () => {
    await showing("beauty", { fields: { beauty } });
    fireEvent.click(enabledSwitch());
    expect(sliders.map((name) => slider(name).disabled)).toEqual([true, true, true, true, true]);
    expect(compare().disabled).toBe(true);
    expect(shown()).toEqual(["35%", "10%", "0%", "55%", "100%"]);
    await settle();
    waiting()[0].resolve({});
    await settle();
    fireEvent.click(enabledSwitch());
    await settle();
    expect(sent()).toEqual([
      ["native_request", { action: "beauty", enabled: false }],
      ["native_request", { action: "beauty", enabled: true }],
    ]);
    expect(slider("Smoothing").disabled).toBe(false);
  });
});

describe("the send chain", () => {
  test("two slider moves: each shows at once, the second is sent only after the first has finished", async () => {
    await showing("beauty", { fields: { beauty } });
    move("Smoothing", 60);
    move("Front fill", 20);
    expect(shown()).toEqual(["60%", "10%", "20%", "55%", "100%"]);
    await settle();
    expect(sent()).toEqual([["native_request", { action: "beauty", smoothing: 60 }]]);
    waiting()[0].resolve({});
    await settle();
    expect(sent()).toEqual([
      ["native_request", { action: "beauty", smoothing: 60 }],
      ["native_request", { action: "beauty", front: 20 }],
    ]);
  });

  test("a failure shows its sentence, the values stay, and the chain goes on", async () => {
    await showing("beauty", { fields: { beauty } });
    move("Face slimming", 70);
    move("Face slimming", 71);
    await settle();
    act(() => waiting()[0].reject("device_missing"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Connect the required device and try again.");
    expect(shown()[1]).toBe("71%");
    expect(sent().at(-1)).toEqual(["native_request", { action: "beauty", slim: 71 }]);
    waiting()[0].resolve({});
    await settle();
    // A later success does not clear it.
    expect(screen.getByRole("alert").textContent).toBe("Connect the required device and try again.");
  });

  test("reset sends all six keys at once and switches the enhancement off", async () => {
    await showing("beauty", { fields: { beauty } });
    fireEvent.click(button("Reset"));
    await settle();
    expect(sent()).toEqual([
      ["native_request", { action: "beauty", enabled: false, smoothing: 0, slim: 0, front: 0, left: 0, right: 0 }],
    ]);
    expect(shown()).toEqual(["0%", "0%", "0%", "0%", "0%"]);
    expect(enabledSwitch().getAttribute("aria-checked")).toBe("false");
  });
});

describe("hold to compare", () => {
  const on = ["native_request", { action: "beauty-compare", active: true }];
  const off = ["native_request", { action: "beauty-compare", active: false }];

  // Answers the enhancement requests at once, so the chain sends each.
  async function panel() {
    await showing("beauty", { fields: { beauty } });
    const before = shell.answer!;
    shell.answer = (command, args) =>
      String((args.request as { action?: string } | undefined)?.action).startsWith("beauty") ? { value: {} } : before(command, args);
  }

  test("the primary pointer: pressed sends active, released sends inactive; other buttons do nothing", async () => {
    await panel();
    fireEvent.pointerDown(compare(), { button: 2, pointerId: 1 });
    fireEvent.pointerDown(compare(), { button: 0, pointerId: 1 });
    await settle();
    expect(sent()).toEqual([on]);
    fireEvent.pointerUp(compare(), { button: 0, pointerId: 1 });
    // The capture's end after the release sends nothing more.
    fireEvent(compare(), new Event("lostpointercapture", { bubbles: true }));
    await settle();
    expect(sent()).toEqual([on, off]);
  });

  test.each([
    ["a cancelled pointer", () => fireEvent.pointerCancel(compare(), { pointerId: 1 })],
    ["a lost capture", () => fireEvent(compare(), new Event("lostpointercapture", { bubbles: true }))],
    ["the button losing the focus", () => fireEvent.blur(compare())],
  ])("%s ends the comparison", async (_, end) => {
    await panel();
    fireEvent.pointerDown(compare(), { button: 0, pointerId: 1 });
    end();
    await settle();
    expect(sent()).toEqual([on, off]);
  });

  test.each([" ", "Enter"])("the key %j: pressed sends active once however long it repeats, released inactive", async (key) => {
    await panel();
    const down = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    fireEvent(compare(), down);
    fireEvent.keyDown(compare(), { key, repeat: true });
    fireEvent.keyDown(compare(), { key, repeat: true });
    await settle();
    expect(down.defaultPrevented).toBe(true);
    expect(sent()).toEqual([on]);
    const up = new KeyboardEvent("keyup", { key, bubbles: true, cancelable: true });
    fireEvent(compare(), up);
    await settle();
    expect(up.defaultPrevented).toBe(true);
    expect(sent()).toEqual([on, off]);
  });

  test("the window losing the focus and leaving the section end it, their failures not shown", async () => {
    await showing("beauty", { fields: { beauty } });
    const before = shell.answer!;
    shell.answer = (command, args) =>
      (args.request as { action?: string } | undefined)?.action === "beauty-compare" && (args.request as { active: boolean }).active === false
        ? { error: "camera_unavailable" }
        : String((args.request as { action?: string } | undefined)?.action).startsWith("beauty")
          ? { value: {} }
          : before(command, args);
    fireEvent.pointerDown(compare(), { button: 0, pointerId: 1 });
    act(() => void window.dispatchEvent(new Event("blur")));
    await settle();
    expect(sent()).toEqual([on, off]);
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.pointerDown(compare(), { button: 0, pointerId: 1 });
    act(() => shell.emit("section", "appearance"));
    await settle();
    expect(sent()).toEqual([on, off, on, off]);
    expect(document.querySelector(".beauty-settings")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
