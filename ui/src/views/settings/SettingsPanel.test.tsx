// The settings window's view inside the shell, against the fake bridge with
// held replies: titles and roles, the locked note, each section's controls
// and what they send, the quit section in each phase, the last take's
// results, and the section switch.
import { shell } from "../../test/insideShell";

import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeAll, describe, expect, test } from "vitest";

import { i18n } from "../../i18n";
import { freshPages, settle, ticks } from "../../test/page";
import { alsoAnswering, button, sent, showing } from "../../test/settingsPage";

freshPages(shell);

// jsdom has none of these; the select's list needs them to open.
beforeAll(() => {
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
});

async function chooseOption(label: string, text: string) {
  fireEvent.keyDown(screen.getByRole("combobox", { name: label }), { key: "Enter" });
  await settle();
  fireEvent.keyDown(screen.getByRole("option", { name: text }), { key: "Enter" });
  await settle();
}

const panel = () => document.querySelector("main.settings") as HTMLElement;
const content = () => panel().querySelector("[data-slot=field-group]") as HTMLElement;
const alertTexts = () => screen.queryAllByRole("alert").map((a) => a.textContent);

describe("title, role and the locked note", () => {
  const sections = ["appearance", "saveLocation", "results", "quit", "beauty", "updates", "camera", "audio"];
  const lockable = new Set(["saveLocation", "beauty", "updates", "camera", "audio"]);
  const cases = sections.flatMap((section) => ["idle", "recording", "saving"].map((phase) => [section, phase] as const));

  test.each(cases)("%s in %s", async (section, phase) => {
    await showing(section, { fields: { phase } });
    const locked = screen.queryByText("This setting is locked during the recording session.");
    expect(locked !== null).toBe(phase !== "idle" && lockable.has(section));
    expect(panel().classList.contains(`settings-${section}`)).toBe(true);
    expect(panel().getAttribute("role")).toBe(section === "quit" ? "alertdialog" : "dialog");
  });

  test.each([
    ["appearance", "en", "App settings"],
    ["updates", "en", "Software updates"],
    ["updates", "zh-CN", "软件更新"],
    ["beauty", "en", "Beauty & Lighting"],
    ["beauty", "zh-CN", "美颜与补光"],
    ["quit", "zh-CN", "退出保护"],
    ["script", "en", "script"],
  ])("%s in %s is titled %s, and the panel is labelled by it", async (section, language, title) => {
    await act(() => i18n.changeLanguage(language));
    await showing(section);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title);
    expect(screen.getByRole(section === "quit" ? "alertdialog" : "dialog", { name: title })).toBe(panel());
  });

  test("during a session the display and the folder choice are disabled; theme and language are not", async () => {
    for (const [phase, session] of [
      ["idle", false],
      ["countdown", true],
      ["paused", true],
    ] as const) {
      const view = await showing("appearance", { fields: { phase } });
      expect((screen.getByRole("combobox", { name: "Display" }) as HTMLButtonElement).disabled).toBe(session);
      expect((screen.getByRole("combobox", { name: "Language" }) as HTMLButtonElement).disabled).toBe(false);
      expect(screen.getAllByRole("radio").map((r) => (r as HTMLButtonElement).disabled)).toEqual([false, false, false]);
      view.unmount();
      const save = await showing("saveLocation", { fields: { phase } });
      expect(button("Choose folder").disabled).toBe(session);
      expect(button("Open folder").disabled).toBe(false);
      save.unmount();
    }
  });
});

describe("the error alert", () => {
  test("the status's error shows translated, but not in beauty, where only the page's own counts", async () => {
    await showing("appearance", { fields: { error: "display_missing" } });
    expect(alertTexts()).toEqual(["Action could not finishThe selected display is disconnected. Choose another display."]);
    act(() => shell.emit("section", "beauty"));
    await settle();
    expect(alertTexts()).toEqual([]);
    act(() => shell.emit("section", "updates"));
    await settle();
    expect(alertTexts()).toHaveLength(1);
  });

  test("a section event switches the section and clears the page's error", async () => {
    await showing("quit");
    alsoAnswering((command) => (command === "quit_app" ? { error: "session_busy" } : undefined));
    fireEvent.click(button("Quit Folvane"));
    await settle();
    expect(alertTexts()).toEqual(["Action could not finishStop recording and wait for saving to finish first."]);
    act(() => shell.emit("section", "saveLocation"));
    await settle();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Save location");
    expect(alertTexts()).toEqual([]);
  });
});

describe("appearance", () => {
  const displays = {
    catalog: {
      cameras: [],
      microphones: [],
      displays: [
        { id: "11", name: "Built-in" },
        { id: "12", name: "Projector" },
      ],
    },
  };

  test("the display select lists the displays and a chosen one that has gone; choosing sends configure", async () => {
    await showing("appearance", { fields: { ...displays, displayID: "99" } });
    expect(screen.getByRole("combobox", { name: "Display" }).textContent).toBe("Selected device disconnected");
    await chooseOption("Display", "Projector");
    expect(sent()).toEqual([["native_request", { action: "configure", displayID: "12" }]]);
  });

  test("a theme is stored for every window and applied; the system's appearance is followed live while it is chosen", async () => {
    let dark = false;
    const listeners = new Set<() => void>();
    window.matchMedia = ((query: string) => ({
      get matches() {
        return query === "(prefers-color-scheme: dark)" && dark;
      },
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    })) as unknown as typeof window.matchMedia;
    try {
      await showing("appearance");
      const note = () => panel().querySelector("[data-slot=field-description]")?.textContent ?? null;
      expect(note()).toBe("System appearance: Light.");
      dark = true;
      act(() => listeners.forEach((l) => l()));
      expect(note()).toBe("System appearance: Dark.");
      expect(document.getElementById("root")!.classList.contains("dark")).toBe(true);
      // A change the hidden page never heard of shows once the page is shown.
      dark = false;
      act(() => {
        document.dispatchEvent(new Event("visibilitychange"));
      });
      expect(note()).toBe("System appearance: Light.");
      expect(document.getElementById("root")!.classList.contains("dark")).toBe(false);
      dark = true;
      act(() => listeners.forEach((l) => l()));

      fireEvent.click(screen.getByText("Light"));
      expect(localStorage.getItem("fv.theme")).toBe("light");
      expect(document.getElementById("root")!.classList.contains("dark")).toBe(false);
      expect(note()).toBeNull();
      // Nothing native: the main page tells the native side.
      expect(sent()).toEqual([]);
    } finally {
      delete (window as { matchMedia?: unknown }).matchMedia;
    }
  });

  test("a language is stored and switches this page at once", async () => {
    await showing("appearance");
    await chooseOption("Language", "简体中文");
    expect(localStorage.getItem("fv.language")).toBe("zh-CN");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("应用设置");
    expect(screen.getByRole("combobox", { name: "语言" }).textContent).toBe("简体中文");
    expect(sent()).toEqual([]);
  });
});

describe("save location", () => {
  const directory = "/home/ann/Videos/Folvane/a folder with a long name";

  test("the folder is shown whole in its tooltip; open folder opens the current one", async () => {
    await showing("saveLocation", { fields: { directory } });
    const path = panel().querySelector(".save-path") as HTMLElement;
    expect([path.textContent, path.title]).toEqual([directory, directory]);
    fireEvent.click(button("Open folder"));
    await settle();
    expect(sent()).toEqual([["native_request", { action: "open-folder", current: true }]]);
  });

  test.each([
    ["a folder", { value: "/media/disk/takes" }, [{ action: "configure", directory: "/media/disk/takes" }]],
    ["cancelled", { value: null }, []],
    ["a chooser that failed", { error: "dialog failed" }, []],
  ] as const)("choose: %s", async (_, answer, configured) => {
    await showing("saveLocation", { fields: { directory } });
    alsoAnswering((command) => (command === "dialog:open" ? answer : undefined));
    fireEvent.click(button("Choose folder"));
    await settle();
    expect(shell.commands("dialog:open").map((c) => c.args)).toEqual([
      { directory: true, multiple: false, title: "Choose folder" },
    ]);
    expect(shell.requests().filter((r) => r.action === "configure")).toEqual(configured);
    expect(alertTexts()).toEqual([]);
  });
});

describe("results", () => {
  const rows = () =>
    [...panel().querySelectorAll(".file-result")].map((row) => [...row.children].map((c) => c.textContent));

  test.each([
    [
      "no camera: one row",
      {
        saveResults: { screen: "saved", camera: "not-requested" },
        outputPixels: [1280, 720],
        cameraOutputPixels: [],
        screen: { lastVideoPTS: 3.9 },
      },
      [["Screen video", "screen.mp4 · Saved", "1280 × 720 · 00:03"]],
    ],
    [
      "a failed camera file: its partial name and the failure as it is, in the order of the keys",
      {
        saveResults: { camera: "没有收到视频采样", screen: "saved" },
        outputPixels: [1280, 720],
        cameraOutputPixels: [640, 480],
        screen: { lastVideoPTS: 3725 },
        camera: { lastVideoPTS: 61.2 },
      },
      [
        ["Camera original", "camera.partial.mp4 · 没有收到视频采样", "640 × 480 · 01:01"],
        ["Screen video", "screen.mp4 · Saved", "1280 × 720 · 01:02:05"],
      ],
    ],
    [
      "no pixel size and no summary",
      { saveResults: { screen: "无屏幕文件", camera: "saved" }, cameraOutputPixels: [640] },
      [
        ["Screen video", "screen.partial.mp4 · 无屏幕文件", " · 00:00"],
        ["Camera original", "camera.mp4 · Saved", " · 00:00"],
      ],
    ],
    ["before any recording", {}, []],
  ])("%s", async (_, result, shown) => {
    await showing("results", { fields: { phase: "partial", result, directory: "/v" } });
    expect(rows()).toEqual(shown);
    expect(alertTexts()).toEqual([]);
  });

  // Codes of ours show their sentence, in the rows and in the alert; a
  // description with no entry (the system's own) shows as it came.
  test.each([
    [
      "en",
      { fatalError: "disk_full", saveResults: { screen: "disk_full", camera: "没有收到视频采样" } },
      "Recording interruptedThe disk is full. Recording stopped; what was recorded until then is saved.",
      [
        "screen.partial.mp4 · The disk is full. Recording stopped; what was recorded until then is saved.",
        "camera.partial.mp4 · 没有收到视频采样",
      ],
    ],
    [
      "zh-CN",
      { fatalError: "output_folder_gone", saveResults: { screen: "saved", camera: "write_failed" } },
      "录制已中断保存位置在录制中被移除。已录下的内容保存在原位置重新建立的文件夹中。",
      ["screen.mp4 · 已保存", "camera.partial.mp4 · 无法写入磁盘，录制已停止。此前录下的内容已尽量保存。"],
    ],
    [
      "en",
      { fatalError: "Internal data flow error (v4l2src0)", saveResults: { screen: "封装失败" } },
      "Recording interruptedInternal data flow error (v4l2src0)",
      ["screen.partial.mp4 · 封装失败"],
    ],
  ])("in %s, the failures of %j are looked up", async (language, result, alert, lines) => {
    await act(() => i18n.changeLanguage(language));
    await showing("results", { fields: { phase: "partial", result } });
    expect(alertTexts()).toEqual([alert]);
    expect(rows().map((row) => row[1])).toEqual(lines);
  });

  test("open folder opens the last session's; again closes the settings, then the main's, then shows the region", async () => {
    localStorage.setItem("fv.settingsSource", "main");
    await showing("results", { fields: { phase: "saved" } });
    fireEvent.click(button("Open folder"));
    await settle();
    expect(sent()).toEqual([["native_request", { action: "open-folder" }]]);
    shell.held()[0].resolve({ phase: "saved" });
    await settle();
    shell.calls = [];

    fireEvent.click(button("Record again"));
    await settle();
    expect(sent()).toEqual([["close_settings", { source: "main" }]]);
    shell.held()[0].resolve(null);
    await settle();
    shell.held()[0].reject("window gone");
    await settle();
    expect(sent()).toEqual([
      ["close_settings", { source: "main" }],
      ["close_settings", { source: "main" }],
      ["native_request", { action: "area" }],
    ]);
    // Busy while the area is shown, and during a session.
    expect(button("Record again").disabled).toBe(true);
    shell.held()[0].resolve({ phase: "ready" });
    await settle();
    expect(button("Record again").disabled).toBe(false);
  });

  test("again is disabled during a session", async () => {
    await showing("results", { fields: { phase: "countdown" } });
    expect(button("Record again").disabled).toBe(true);
  });
});

describe("quit", () => {
  test.each([
    ["idle", "Quit Folvane?", ["Cancel", "Quit Folvane"], false],
    ["saved", "Quit Folvane?", ["Cancel", "Quit Folvane"], false],
    ["countdown", "Stop and save before quitting. If saving is in progress, wait for the result.", ["Cancel", "Cancel", "Quit Folvane"], true],
    ["recording", "Stop and save before quitting. If saving is in progress, wait for the result.", ["Cancel", "Stop and save", "Quit Folvane"], true],
    ["paused", "Stop and save before quitting. If saving is in progress, wait for the result.", ["Cancel", "Stop and save", "Quit Folvane"], true],
    ["saving", "Stop and save before quitting. If saving is in progress, wait for the result.", ["Cancel", "Quit Folvane"], true],
  ])("in %s: %s", async (phase, text, buttons, exitDisabled) => {
    await showing("quit", { fields: { phase } });
    const group = within(content());
    expect(content().querySelector("p")!.textContent).toBe(text);
    expect(group.getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(button("Quit Folvane").disabled).toBe(exitDisabled);
  });

  test("in the countdown the first cancel closes the popover, the second cancels the countdown; stop and save stops", async () => {
    localStorage.setItem("fv.settingsSource", "main");
    const view = await showing("quit", { fields: { phase: "countdown" } });
    const [close, cancel] = within(content()).getAllByRole("button", { name: "Cancel" });
    fireEvent.click(close);
    fireEvent.click(cancel);
    await settle();
    expect(sent()).toEqual([
      ["close_settings", { source: "main" }],
      ["native_request", { action: "cancel" }],
    ]);

    view.unmount();
    await showing("quit", { fields: { phase: "recording" } });
    fireEvent.click(button("Stop and save"));
    await settle();
    expect(sent()).toEqual([["native_request", { action: "stop" }]]);
  });

  test("exit asks the shell to quit; a refusal shows its sentence and the window stays", async () => {
    await showing("quit", { fields: { phase: "saved" } });
    alsoAnswering((command) => (command === "quit_app" ? { error: "session_busy" } : undefined));
    fireEvent.click(button("Quit Folvane"));
    await settle();
    expect(sent()).toEqual([["quit_app", {}]]);
    expect(alertTexts()).toEqual(["Action could not finishStop recording and wait for saving to finish first."]);
    expect(shell.commands("close_settings")).toEqual([]);
    // The error stays through the polls.
    await ticks(3);
    expect(alertTexts()).toHaveLength(1);
  });

  test("the close button closes the settings towards the window that opened them", async () => {
    localStorage.setItem("fv.settingsSource", "region");
    await showing("quit");
    fireEvent.click(button("Close"));
    await settle();
    expect(sent()).toEqual([["close_settings", { source: "region" }]]);
  });

  test.each([["camera"], ["audio"], ["elsewhere"]])("%s has a title and nothing under it", async (section) => {
    await showing(section, { fields: { phase: "idle" } });
    expect([...panel().children].map((c) => c.tagName)).toEqual(["HEADER"]);
  });
});
