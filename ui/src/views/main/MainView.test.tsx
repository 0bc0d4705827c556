// The toolbar window's view inside the shell, against the fake bridge with
// held replies: what each phase shows, what each control sends and in which
// order, the device labels and the meters.
import { shell } from "../../test/insideShell";

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";

import type { Answer } from "../../test/fakeShell";
import { freshPages, mount, ok, page, settle, status } from "../../test/page";
import { AudioLevel } from "./AudioLevel";
import { MicrophoneMeter } from "./MicrophoneMeter";

freshPages(shell);

// The page's own traffic after start-up: the poll and the sizing.
const background = new Set(["status"]);
const backgroundCommands = new Set(["sync_overlays", "resize_toolbar", "place_recording_toolbar"]);

// Answers start-up, polls and sizing with the status; holds everything else.
async function showing(fields: Record<string, unknown>) {
  shell.answer = (command, args) => {
    if (backgroundCommands.has(command)) return ok();
    if (command === "window:scale_factor") return ok(2);
    if (command === "window:outer_position") return ok({ x: 200, y: 1400 });
    const action = (args.request as { action?: string } | undefined)?.action;
    if (command === "native_request" && action === "status") return ok(status(fields));
    if (command === "native_request" && (action === "interface" || action === "restore-session")) return ok(status());
    return undefined;
  };
  const view = mount("main");
  await settle();
  shell.calls = [];
  return view;
}

// Answers some more requests itself, the rest as before.
function alsoAnswering(answer: (command: string, action: string | undefined) => Answer) {
  const before = shell.answer!;
  shell.answer = (command, args) =>
    answer(command, (args.request as { action?: string } | undefined)?.action) ?? before(command, args);
}

// What the user's clicks sent, in order, as [command, args or request].
function sent(): [string, unknown][] {
  return shell.calls
    .filter((c) => !backgroundCommands.has(c.command))
    .filter((c) => c.command !== "native_request" || !background.has(String((c.args.request as { action: string }).action)))
    .map((c) => [c.command, c.command === "native_request" ? c.args.request : c.args]);
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const click = (name: string | RegExp) => fireEvent.click(button(name));

describe("what each phase shows", () => {
  type Shown = {
    toolbar: boolean;
    session: boolean;
    recording: boolean;
    result: string | null;
    // The record button: its variant and text; the start form is disabled.
    record: [variant: string, text: string] | null;
  };
  const toolbar = { toolbar: true, session: false, recording: false, result: null, record: null };
  const session = (text: string, variant = "default"): Shown => ({
    ...toolbar,
    session: true,
    record: [variant, text],
  });
  const recording: Shown = { ...toolbar, toolbar: false, recording: true, record: ["destructive", "Stop recording"] };
  const phases: [string, Shown][] = [
    ["idle", toolbar],
    ["ready", toolbar],
    ["preparing", session("Preparing")],
    ["countdown", session("Cancel · 2", "outline")],
    ["starting", session("Starting")],
    ["recording", recording],
    ["paused", recording],
    ["saving", session("Saving")],
    ["saved", { ...toolbar, result: "Saved" }],
    ["partial", { ...toolbar, result: "Some files saved" }],
    ["failed", { ...toolbar, result: "Save failed" }],
  ];
  const cases = phases.flatMap(([phase, shown]) => [false, true].map((busy) => [phase, busy, shown] as const));

  test.each(cases)("%s, busy %s", async (phase, busy, shown) => {
    const { container } = await showing({ phase, remaining: 2 });
    // Busy: the page waits for the reply to "start", as it does through the countdown.
    if (busy) act(() => void page.runAction("start"));
    expect(page.busy).toBe(busy);

    const toolbarElement = container.querySelector(".toolbar");
    const sessionElement = container.querySelector(".recording-widget:not(.recording-toolbar)");
    const recordingElement = container.querySelector(".recording-toolbar");
    expect({
      toolbar: toolbarElement !== null,
      session: sessionElement !== null,
      recording: recordingElement !== null,
      result: container.querySelector(".result-entry")?.textContent ?? null,
    }).toEqual({ toolbar: shown.toolbar, session: shown.session, recording: shown.recording, result: shown.result });

    if (toolbarElement) {
      const area = within(toolbarElement as HTMLElement).getByRole("button", { name: "Area" }) as HTMLButtonElement;
      expect(area.disabled).toBe(shown.session || busy);
    }
    const widget = (sessionElement ?? recordingElement) as HTMLElement | null;
    if (!shown.record) {
      expect(widget).toBeNull();
      return;
    }
    const [variant, text] = shown.record;
    const record = within(widget!).getByRole("button", { name: text }) as HTMLButtonElement;
    expect(record.dataset.variant).toBe(variant);
    // Cancel and stop stay usable while "start" is still waited for.
    expect(record.disabled).toBe(variant === "default");
  });

  test("the error line and the browser note: the page error first, then the status's error, then the monitor's", async () => {
    await showing({ error: "", monitorError: "device_missing" });
    expect(screen.getByRole("alert").textContent).toBe("Connect the required device and try again.");
    act(() => page.setError("refused by the shell"));
    expect(screen.getByRole("alert").textContent).toBe("refused by the shell");
    expect(document.querySelector(".browser-note")).toBeNull();
  });
});

describe("what the controls send, in order", () => {
  test("Area closes the settings first and waits for it", async () => {
    await showing({ phase: "ready" });
    click("Area");
    expect(sent()).toEqual([["close_settings", { source: "main" }]]);
    shell.calls.find((c) => c.command === "close_settings")!.resolve(null);
    await settle();
    expect(sent()).toEqual([
      ["close_settings", { source: "main" }],
      ["native_request", { action: "area" }],
    ]);
  });

  test.each([
    ["Video · Folvane Test Camera", "camera"],
    ["Audio · Record without audio", "audio"],
  ])("%s opens the %s menu at the button, in screen points", async (name, kind) => {
    await showing({
      camera: true,
      cameraID: "cam",
      catalog: { cameras: [{ id: "cam", name: "Folvane Test Camera" }], microphones: [] },
    });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("nav-device") ? new DOMRect(150.5, 10, 160, 38) : new DOMRect();
    });
    alsoAnswering((command) => (command === "close_settings" ? ok() : undefined));
    click(name);
    await settle();
    expect(sent()).toEqual([
      ["close_settings", { source: "main" }],
      ["window:scale_factor", {}],
      ["window:outer_position", {}],
      ["native_request", { action: "device-menu", kind, anchor: [250.5, 710, 160, 38] }],
    ]);
  });

  test("a device menu whose settings could not close is not opened; the failure shows", async () => {
    await showing({});
    alsoAnswering((command) => (command === "close_settings" ? { error: "missing_window" } : undefined));
    click(/^Video · /);
    await settle();
    expect(sent()).toEqual([["close_settings", { source: "main" }]]);
    expect(screen.getByRole("alert").textContent).toBe("missing_window");
  });

  test.each([false, true])("Script with the prompter shown %s: settings closed, language and theme told, then shown", async (promptVisible) => {
    await showing({ promptVisible });
    alsoAnswering((command, action) => (command === "close_settings" || action === "interface" ? ok(status()) : undefined));
    expect(button("Script").getAttribute("aria-pressed")).toBe(String(promptVisible));
    click("Script");
    await settle();
    expect(sent()).toEqual([
      ["close_settings", { source: "main" }],
      ["native_request", { action: "interface", language: "en", theme: "light" }],
      ["native_request", { action: "show-prompt" }],
    ]);
  });

  test("a prompter that could not be told its language still shows; the failure then stays", async () => {
    await showing({});
    alsoAnswering((command, action) => {
      if (action === "interface") return { error: "interface refused" };
      return command === "close_settings" || action === "show-prompt" ? ok(status({ promptVisible: true })) : undefined;
    });
    click("Script");
    await settle();
    expect(sent().map(([, r]) => (r as { action?: string }).action)).toEqual([undefined, "interface", "show-prompt"]);
    expect(page.status.promptVisible).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe("interface refused");
  });

  test("the recording widget's Script hides a shown prompter and shows a hidden one", async () => {
    await showing({ phase: "recording", promptVisible: true });
    click("Script");
    expect(sent()).toEqual([["native_request", { action: "hide-prompt" }]]);
    shell.held("hide-prompt")[0].resolve(status({ phase: "recording", promptVisible: false }));
    await settle();
    shell.calls = [];
    click("Script");
    expect(sent()).toEqual([["close_settings", { source: "main" }]]);
  });

  test.each([
    ["recording", "Pause recording", "pause"],
    ["paused", "Resume recording", "resume"],
    ["recording", "Stop recording", "stop"],
    ["paused", "Stop recording", "stop"],
    ["countdown", "Cancel · 3", "cancel"],
  ])("in %s, %s sends %s", async (phase, name, action) => {
    await showing({ phase, remaining: 3 });
    click(name);
    expect(sent()).toEqual([["native_request", { action }]]);
  });

  test("Quit asks the shell to exit; a refusal shows", async () => {
    await showing({});
    click("Quit Folvane");
    expect(sent()).toEqual([["request_exit", {}]]);
    shell.calls.find((c) => c.command === "request_exit")!.reject("missing_window");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("missing_window");
  });

  test.each([
    ["Save location", "saveLocation"],
    ["Settings", "appearance"],
    ["Saved", "results"],
  ])("%s opens the settings at %s beside the button", async (name, section) => {
    await showing({ phase: "saved" });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(new DOMRect(10, 20, 47, 44));
    click(name);
    await settle();
    const shown = shell.commands("show_settings").map((c) => c.args);
    expect(shown).toEqual([{ section, anchor: [110, 720, 47, 44] }]);
  });
});

describe("device labels", () => {
  const catalog = {
    cameras: [
      { id: "cam-1", name: "Built-in Camera" },
      { id: "cam-2", name: "USB Camera" },
    ],
    microphones: [{ id: "mic-1", name: "Headset" }],
  };
  test.each([
    [{ camera: false, cameraID: "cam-2" }, "No camera", "lucide-video-off"],
    [{ camera: true, cameraID: "cam-2" }, "USB Camera", "lucide-video"],
    [{ camera: true, cameraID: "gone" }, "Selected device disconnected", "lucide-video"],
    [{ camera: true, cameraID: "", defaultCameraID: "cam-1" }, "Built-in Camera", "lucide-video"],
    [{ camera: true, cameraID: "", defaultCameraID: "" }, "System default device", "lucide-video"],
  ])("camera %o → %s", async (fields, label, icon) => {
    await showing({ ...fields, catalog });
    const camera = button(`Video · ${label}`);
    expect(camera.title).toBe(label);
    expect(camera.querySelector(".device-name")?.textContent).toBe(label);
    expect(camera.querySelector("svg")?.classList.contains(icon)).toBe(true);
  });

  test.each([
    [{ microphone: false }, "Record without audio", "lucide-mic-off", false],
    [{ microphone: true, microphoneID: "mic-1" }, "Headset", "lucide-mic", true],
    [{ microphone: true, microphoneID: "gone" }, "Selected device disconnected", "lucide-mic", true],
  ])("microphone %o → %s", async (fields, label, icon, meter) => {
    await showing({ ...fields, catalog });
    const microphone = button(`Audio · ${label}`);
    expect(microphone.querySelector("svg")?.classList.contains(icon)).toBe(true);
    expect(within(microphone).queryByRole("meter") !== null).toBe(meter);
  });

  test("the clock shows hours from one hour on", async () => {
    const { container } = await showing({ phase: "recording", elapsed: 3600 });
    expect(container.querySelector(".clock")?.textContent).toBe("01:00:00");
    expect(screen.getByRole("status").textContent).toBe("Recording");
    expect(container.querySelector(".dot")?.className).toBe("dot recording");
  });
});

describe("meters", () => {
  const shares = [0.55, 0.8, 1, 0.8, 0.55];
  test.each([
    [0, true, 0, 0],
    [0.5, true, 0.5, 6],
    [1, true, 1, 12],
    [2, true, 1, 12],
    [-1, true, 0, 0],
    [11 / 12, true, 11 / 12, 11],
    [0.95, true, 0.95, 12],
    [Number.NaN, true, 0, 0],
    [1, false, 0, 12],
  ])("level %s, ready %s: microphone at %s, %s of 12 lit", (level, ready, shown, lit) => {
    const { container } = render(
      <>
        <MicrophoneMeter level={level} ready={ready} label="Input level" />
        <AudioLevel level={level} label="Input level" />
      </>,
    );
    const mic = container.querySelector(".microphone-meter") as HTMLElement;
    expect(mic.dataset.ready).toBe(String(ready));
    expect(mic.getAttribute("aria-valuenow")).toBe(String(shown));
    const heights = [...mic.querySelectorAll<HTMLElement>(".bar")].map((b) => parseFloat(b.style.height));
    heights.forEach((h, i) => expect(h).toBeCloseTo(2 + shown * 16 * shares[i], 6));
    const bars = [...container.querySelectorAll<HTMLElement>(".audio-level .bar")];
    expect(bars).toHaveLength(12);
    expect(bars.filter((b) => b.dataset.active === "true")).toHaveLength(lit);
    // The lit bars come first.
    expect(bars.slice(0, lit).every((b) => b.dataset.active === "true")).toBe(true);
  });

  test("silence shows five flat bars, a full level a middle bar of 18", () => {
    const { container } = render(
      <>
        <MicrophoneMeter level={0} ready label="" />
        <MicrophoneMeter level={1} ready label="" />
      </>,
    );
    const [quiet, full] = [...container.querySelectorAll(".microphone-meter")].map((m) =>
      [...m.querySelectorAll<HTMLElement>(".bar")].map((b) => b.style.height),
    );
    expect(quiet).toEqual(["2px", "2px", "2px", "2px", "2px"]);
    expect(full[2]).toBe("18px");
  });
});
