// The page runtime inside the shell, against a fake bridge whose replies the
// tests hold and release, on fake timers.
import { shell } from "../test/insideShell";

import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { createPortal } from "react-dom";
import { describe, expect, test, vi } from "vitest";

import { i18n } from "../i18n";
import { freshPages, mount, ok, page, settle, status, ticks } from "../test/page";
import { usePage } from "./PageRoot";
import { openSettings } from "./settings";

freshPages(shell);

describe("status poll", () => {
  test("one poll at a time: a tick while a poll waits sends nothing", async () => {
    mount("region");
    await settle();
    expect(shell.actions()).toEqual(["status"]);
    await ticks(3);
    expect(shell.actions()).toEqual(["status"]);

    shell.held("status")[0].resolve(status({ phase: "ready" }));
    await settle();
    expect(page.status.phase).toBe("ready");
    await ticks(1);
    expect(shell.actions()).toEqual(["status", "status"]);
    // The strips do not sync the overlays; only the main page does.
    expect(shell.commands("sync_overlays")).toHaveLength(0);
  });

  test("a hidden page skips the ticks and, shown, renders a fresh status before its showing ends; the main page polls hidden too", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    let phase = "idle";
    shell.answer = (command) => (command === "native_request" ? ok(status({ phase })) : ok());
    const polls = () => shell.actions().filter((a) => a === "status").length;

    const view = mount("settings");
    await settle();
    // Its first poll at load, then nothing while hidden.
    expect(polls()).toBe(1);
    phase = "recording";
    await ticks(4);
    expect(polls()).toBe(1);
    expect(page.status.phase).toBe("idle");

    // The shell reveals the window once the showing has ended: by then the
    // page has rendered what the poll brought, with no timer run since.
    visibility = "visible";
    await shell.show();
    expect(polls()).toBe(2);
    expect(page.status.phase).toBe("recording");
    phase = "paused";
    await ticks(1);
    expect(polls()).toBe(3);
    expect(page.status.phase).toBe("paused");
    view.unmount();

    // A showing while a poll is under way waits for it and polls again.
    shell.reset();
    shell.answer = (command) => (command === "native_request" ? undefined : ok());
    mount("prompter");
    await settle();
    let shown = false;
    void shell.show().then(() => (shown = true));
    await settle();
    expect(shown).toBe(false);
    shell.held("status")[0].resolve(status({ phase: "idle" }));
    await settle();
    expect(shell.actions()).toEqual(["status", "status"]);
    expect(shown).toBe(false);
    shell.held("status")[0].resolve(status({ phase: "countdown" }));
    await settle();
    expect(shown).toBe(true);
    expect(page.status.phase).toBe("countdown");
    cleanup();

    // The main page's polls place the overlays and open the results: hidden or not.
    shell.reset();
    visibility = "hidden";
    shell.answer = (command) => (command === "native_request" ? ok(status()) : ok());
    mount("main");
    await settle();
    shell.calls = [];
    await ticks(3);
    expect(shell.actions()).toEqual(["status", "status", "status"]);
  });

  test("the main page polls only once interface and restore-session are answered, retrying from interface", async () => {
    let failing = new Set(["interface"]);
    shell.answer = (command, args) => {
      if (command !== "native_request") return ok();
      const action = String((args.request as { action: string }).action);
      return failing.has(action) ? { error: `${action} refused` } : ok(status());
    };
    mount("main");
    await settle();
    await ticks(3);
    // The language effect's own interface request, and one from every tick.
    expect(shell.actions()).toEqual(Array(5).fill("interface"));
    expect(screen.getByRole("alert").textContent).toBe("interface refused");

    shell.calls = [];
    failing = new Set(["restore-session"]);
    await ticks(2);
    expect(shell.actions()).toEqual(["interface", "restore-session", "interface", "restore-session"]);

    shell.calls = [];
    failing = new Set();
    await ticks(1);
    expect(shell.actions()).toEqual(["interface", "restore-session", "status"]);
    expect(shell.requests()[0]).toEqual({ action: "interface", language: "en", theme: "light" });
    shell.calls = [];
    await ticks(2);
    expect(shell.actions()).toEqual(["status", "status"]);
    // The same status as the last sync, with the strips hidden: nothing to place.
    expect(shell.commands("sync_overlays")).toHaveLength(0);
  });

  test("results open once for each new result", async () => {
    let phase = "idle";
    shell.answer = (command) => {
      if (command === "native_request") return ok(status({ phase }));
      if (command === "window:scale_factor") return ok(2);
      if (command === "window:outer_position") return ok({ x: 590, y: 1590 });
      return ok();
    };
    mount("main");
    await settle();
    const shown = () => shell.commands("show_settings").map((c) => c.args.section);

    phase = "saved";
    await ticks(3);
    expect(shown()).toEqual(["results"]);
    expect(localStorage.getItem("fv.settingsSource")).toBe("main");
    // Anchored at the page body: nothing had the focus.
    expect(shell.commands("show_settings")[0].args.anchor).toBeNull();

    phase = "recording";
    await ticks(1);
    phase = "partial";
    await ticks(2);
    phase = "failed";
    await ticks(1);
    expect(shown()).toEqual(["results", "results", "results"]);
  });

  test("the main page syncs the overlays after a poll, but not again for the same status with both strips hidden", async () => {
    let fields: Record<string, unknown> = { overlaysVisible: false, promptVisible: false, regionUI: [0, 0, 640, 360] };
    let syncFails = false;
    shell.answer = (command) => {
      if (command === "sync_overlays") return syncFails ? { error: "the strip cannot be shown" } : ok();
      return command === "native_request" ? ok(status(fields)) : ok();
    };
    mount("main");
    await settle();
    const syncs = () => shell.commands("sync_overlays").length;
    expect(syncs()).toBe(1);
    await ticks(3);
    expect(syncs()).toBe(1);

    // Anything new is placed at once.
    fields = { ...fields, regionUI: [10, 0, 640, 360] };
    await ticks(1);
    expect(syncs()).toBe(2);
    await ticks(2);
    expect(syncs()).toBe(2);

    // A strip shown: every poll places it, as someone may have moved it.
    fields = { ...fields, overlaysVisible: true };
    await ticks(3);
    expect(syncs()).toBe(5);
    fields = { ...fields, overlaysVisible: false, promptVisible: true };
    await ticks(2);
    expect(syncs()).toBe(7);

    // A failed sync is tried again at the next poll.
    fields = { ...fields, promptVisible: false };
    syncFails = true;
    await ticks(1);
    expect(syncs()).toBe(8);
    syncFails = false;
    await ticks(1);
    expect(syncs()).toBe(9);
    await ticks(2);
    expect(syncs()).toBe(9);
  });

  test("a failed overlay sync shows on the main page", async () => {
    shell.answer = (command) =>
      command === "sync_overlays" ? { error: "the strip cannot be shown" } : ok(status());
    mount("main");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("the strip cannot be shown");
  });

  test("the size inputs follow the polls, but not while an edit is pending", async () => {
    mount("region");
    await settle();
    shell.held("status")[0].resolve(status({ width: 1280, height: 720 }));
    await settle();
    expect([page.sizes.widthText, page.sizes.heightText]).toEqual(["1280", "720"]);

    // An edit that starts while a poll waits counts at once.
    await ticks(1);
    act(() => page.updateSizes({ widthText: "1000", editPending: true, customMode: true }));
    shell.held("status")[0].resolve(status({ width: 1920, height: 1080 }));
    await settle();
    expect(page.status.width).toBe(1920);
    expect([page.sizes.widthText, page.sizes.heightText]).toEqual(["1000", "720"]);

    act(() => page.updateSizes({ editPending: false }));
    await ticks(1);
    shell.held("status")[0].resolve(status({ width: 1920, height: 1080 }));
    await settle();
    expect([page.sizes.widthText, page.sizes.heightText]).toEqual(["1920", "1080"]);
  });

  test("a reply equal to the shown status renders nothing; a changed one renders at once", async () => {
    let renders = 0;
    function Counter() {
      renders += 1;
      return <output>{String(usePage().status.width)}</output>;
    }
    const first = () => status({ width: 1280, height: 720, catalog: { cameras: [{ id: "a", name: "A" }] } });
    let reply: Record<string, unknown> = first();
    shell.answer = (command) => (command === "native_request" ? ok(structuredClone(reply)) : ok());
    for (const view of ["region", "prompter", "settings", "main"]) {
      cleanup();
      renders = 0;
      mount(view, <Counter />);
      await ticks(2);
      const settled = renders;
      expect(screen.getByRole("status").textContent).toBe("1280");

      // Equal data in new objects, poll after poll.
      await ticks(5);
      expect(renders).toBe(settled);

      reply = { ...reply, catalog: { cameras: [{ id: "a", name: "A (2)" }] } };
      await ticks(1);
      expect(renders).toBeGreaterThan(settled);
      expect(page.status.catalog.cameras[0].name).toBe("A (2)");
      reply = { ...reply, width: 1920 };
      await ticks(1);
      expect(screen.getByRole("status").textContent).toBe("1920");
      reply = first();
    }
  });

  test("a poll that is no status record leaves the status as it was", async () => {
    mount("region");
    await settle();
    shell.held("status")[0].resolve(null);
    await settle();
    expect(page.status.phase).toBe("idle");
    expect(page.error).toBe("");
  });
});

describe("actions and the page error", () => {
  test("an action replaces the status, a failure keeps it and shows its text", async () => {
    mount("region");
    await settle();
    shell.held("status")[0].resolve(status({ phase: "ready", width: 1080 }));
    await settle();

    let done: Promise<unknown> = Promise.resolve();
    act(() => {
      done = page.runAction("configure", { width: 1920, height: 1080 });
    });
    expect(page.busy).toBe(true);
    const configure = shell.held("configure")[0];
    expect(configure.args).toEqual({ request: { action: "configure", width: 1920, height: 1080 } });
    configure.resolve(status({ phase: "ready", width: 1920 }));
    await act(async () => {
      expect(await done).toMatchObject({ width: 1920 });
    });
    expect(page.busy).toBe(false);
    expect(page.status.width).toBe(1920);

    act(() => {
      done = page.runAction("configure", { width: 1 });
    });
    shell.held("configure")[0].reject("invalid_size");
    await act(async () => {
      expect(await done).toBeUndefined();
    });
    expect(page.status.width).toBe(1920);
    expect(page.busy).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe(
      "Enter even integers from 240 to 3840. The current valid size is unchanged.",
    );
  });

  test("a poll error stays after the polls recover, until the next action or section event", async () => {
    let failure: string | null = "device_unavailable";
    shell.answer = (command, args) => {
      if (command !== "native_request") return ok();
      const action = (args.request as { action: string }).action;
      if (action === "status" && failure) return { error: failure };
      return ok(status());
    };
    mount("prompter");
    await settle();
    const alert = () => screen.queryByRole("alert")?.textContent ?? "";
    expect(alert()).toBe("The device is unavailable. Check whether another app is using it.");

    failure = null;
    await ticks(3);
    expect(alert()).toBe("The device is unavailable. Check whether another app is using it.");
    await act(async () => {
      await page.runAction("prompt", { playing: true });
    });
    expect(alert()).toBe("");

    failure = "session_busy";
    await ticks(1);
    expect(alert()).toBe("Stop recording and wait for saving to finish first.");
    failure = null;
    act(() => shell.emit("section", "quit"));
    expect(alert()).toBe("");
    expect(page.section).toBe("quit");
  });

  test("texts from outside are shown as plain text, unchanged unless they are known codes", async () => {
    shell.answer = (command) =>
      command === "native_request" ? { error: '<img src=x onerror="alert(1)"> {{mode}} a:b.c' } : ok();
    const { container } = mount("region");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe('<img src=x onerror="alert(1)"> {{mode}} a:b.c');
    expect(container.querySelector("img")).toBeNull();

    act(() => void i18n.changeLanguage("zh-CN"));
    act(() => page.setError("session_busy"));
    expect(screen.getByRole("alert").textContent).toBe("录制会话尚未结束，请先停止并等待保存完成。");
  });
});

describe("listeners", () => {
  test("theme and language chosen in another window apply here; the main page tells the native side", async () => {
    shell.answer = () => ok(status());
    mount("main");
    await settle();
    shell.calls = [];

    localStorage.setItem("fv.theme", "dark");
    localStorage.setItem("fv.language", "zh-CN");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "fv.language" })));
    await settle();
    expect(document.getElementById("root")?.classList.contains("dark")).toBe(true);
    expect(page.themeChoice).toBe("dark");
    expect(i18n.language).toBe("zh-CN");
    const interfaces = shell.requests().filter((r) => r.action === "interface");
    expect(interfaces).toEqual([
      { action: "interface", theme: "dark" },
      { action: "interface", language: "zh-CN", theme: "dark" },
    ]);

    localStorage.removeItem("fv.theme");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "fv.theme" })));
    expect(page.themeChoice).toBe("system");
    expect(document.getElementById("root")?.classList.contains("dark")).toBe(false);
  });

  test("a language from another window other than zh-CN reads as en, here and for the native side", async () => {
    shell.answer = () => ok(status());
    await act(async () => {
      await i18n.changeLanguage("zh-CN");
    });
    mount("main");
    await settle();
    shell.calls = [];

    localStorage.setItem("fv.language", "fr");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "fv.language" })));
    await settle();
    expect(i18n.language).toBe("en");
    expect(shell.requests().filter((r) => r.action === "interface" && "language" in r)).toEqual([
      { action: "interface", language: "en", theme: "light" },
    ]);
  });

  test("section focuses the first button on the next frame; restore-focus goes back to the opener", async () => {
    shell.answer = (command) => (command === "window:scale_factor" ? ok(1) : ok(command === "window:outer_position" ? { x: 0, y: 0 } : status()));
    function Panel() {
      const p = usePage();
      return (
        <main ref={p.panelRef}>
          <button>first</button>
          <button>second</button>
        </main>
      );
    }
    mount("settings", <Panel />);
    await settle();
    expect(shell.listening("section")).toBe(1);
    expect(shell.listening("restore-focus")).toBe(1);

    act(() => shell.emit("section", "results"));
    expect(document.activeElement).toBe(document.body);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(document.activeElement?.textContent).toBe("first");
    expect(document.getElementById("root")?.dataset.section).toBe("results");

    const second = screen.getByText("second");
    await act(async () => {
      await openSettings("camera", second);
    });
    act(() => shell.emit("restore-focus", null));
    expect(document.activeElement).toBe(second);

    cleanup();
    await settle();
    expect(shell.listening("section")).toBe(0);
  });

  test("Escape closes the settings unless a control handled it or a list is open", async () => {
    shell.answer = () => ok(status());
    localStorage.setItem("fv.settingsSource", "main");
    mount("settings");
    await settle();
    const escape = () => fireEvent.keyDown(document.body, { key: "Escape" });

    const list = document.createElement("div");
    list.setAttribute("role", "listbox");
    document.body.append(list);
    escape();
    expect(shell.commands("close_settings")).toHaveLength(0);
    list.remove();

    const handled = document.createElement("input");
    document.body.append(handled);
    handled.addEventListener("keydown", (e) => e.preventDefault());
    fireEvent.keyDown(handled, { key: "Escape" });
    expect(shell.commands("close_settings")).toHaveLength(0);

    escape();
    expect(shell.commands("close_settings").map((c) => c.args)).toEqual([{ source: "main" }]);
  });
});

describe("dragging", () => {
  function press(element: Element, init: PointerEventInit = {}) {
    fireEvent.pointerDown(element, { button: 0, pointerId: 1, screenX: 100, screenY: 100, ...init });
  }

  test("the main and settings windows drag natively; presses on controls and pop-up lists do not drag", async () => {
    shell.answer = () => ok(status());
    function Panel() {
      const p = usePage();
      return (
        <main ref={p.panelRef} {...p.dragHandlers} data-testid="panel">
          <button>b</button>
          <label>
            <span data-testid="caption">c</span>
          </label>
          <div role="switch">s</div>
          {createPortal(
            <div role="listbox">
              <div role="option">
                <span data-testid="item">item</span>
              </div>
            </div>,
            document.body,
          )}
        </main>
      );
    }
    mount("settings", <Panel />);
    await settle();
    press(screen.getByTestId("caption"));
    press(screen.getByText("b"));
    press(screen.getByText("s"));
    press(screen.getByTestId("item"));
    press(screen.getByTestId("panel"), { button: 2 });
    expect(shell.commands("window:start_dragging")).toHaveLength(0);

    press(screen.getByTestId("panel"));
    expect(shell.commands("window:start_dragging")).toHaveLength(1);
  });

  test("the region strip moves its overlay, never during a session", async () => {
    let phase = "ready";
    shell.answer = (command, args) =>
      command === "native_request" && (args.request as { action: string }).action === "status"
        ? ok(status({ phase }))
        : undefined;
    mount("region");
    await settle();
    const strip = document.querySelector(".region-panel")!;

    press(strip);
    fireEvent.pointerMove(strip, { screenX: 110, screenY: 95 });
    fireEvent.pointerMove(strip, { screenX: 130, screenY: 90 });
    fireEvent.pointerMove(strip, { screenX: 125, screenY: 100 });
    expect(shell.requests().filter((r) => r.action === "move-overlay")).toEqual([
      { action: "move-overlay", kind: "region", dx: 10, dy: -5 },
    ]);
    shell.held("move-overlay")[0].resolve(status());
    await settle();
    expect(shell.requests().filter((r) => r.action === "move-overlay")).toEqual([
      { action: "move-overlay", kind: "region", dx: 10, dy: -5 },
      { action: "move-overlay", kind: "region", dx: 15, dy: 5 },
    ]);
    shell.held("move-overlay")[0].reject("display_missing");
    fireEvent.pointerUp(strip);
    await settle();
    expect(page.error).toBe("display_missing");
    expect(page.status.phase).toBe("ready"); // drag replies do not replace the status

    phase = "countdown";
    await ticks(1);
    shell.calls = [];
    press(strip);
    fireEvent.pointerMove(strip, { screenX: 200, screenY: 200 });
    expect(shell.actions().filter((a) => a === "move-overlay")).toEqual([]);
  });
});

describe("toolbar size", () => {
  test("reported on each tick until the shell takes it; while recording the toolbar then goes beside the region", async () => {
    let sizes = 0;
    shell.answer = (command) => {
      if (command === "resize_toolbar") return ++sizes < 2 ? { error: "missing_toolbar" } : ok();
      return ok(status({ phase: "recording", regionUI: [10, 20, 640, 360] }));
    };
    const box = { width: 652.2, height: 70 };
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("main-panel") ? new DOMRect(0, 0, box.width, box.height) : new DOMRect();
    });
    mount("main");
    await settle();
    await ticks(4);
    expect(shell.commands("resize_toolbar").map((c) => c.args)).toEqual([
      { width: 653, height: 70 },
      { width: 653, height: 70 },
    ]);
    expect(shell.commands("place_recording_toolbar").map((c) => c.args)).toEqual([{ region: [10, 20, 640, 360] }]);
  });

  test("a panel not laid out yet is not reported", async () => {
    shell.answer = () => ok(status());
    mount("main");
    await settle();
    await ticks(3);
    expect(shell.commands("resize_toolbar")).toHaveLength(0);
  });
});
