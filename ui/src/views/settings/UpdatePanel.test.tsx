// The update panel against the fake bridge with held replies: what each
// phase shows in both forms, locked or not, busy or not; its own poll; its
// operations and their failures.
import { shell } from "../../test/insideShell";

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import { describe, expect, test, vi } from "vitest";

import type { Call } from "../../test/fakeShell";
import { freshPages, ok, settle } from "../../test/page";
import { UpdatePanel } from "./UpdatePanel";
import { updatePollInterval, type UpdateStatus } from "./useUpdateStatus";

freshPages(shell);

const base: UpdateStatus = { phase: "idle", version: "1.4.0", build: "140", availableVersion: "2.0.0", received: 0, total: 0, message: "" };

const isPoll = (c: Call) => (c.args.request as { operation?: string } | undefined)?.operation === "status";
const polls = () => shell.calls.filter(isPoll);
const operations = () => shell.calls.filter((c) => !isPoll(c)).map((c) => (c.args.request as { operation: string }).operation);

// The panel with its polls answered by the given status.
async function panel(status: Partial<UpdateStatus>, props: { locked?: boolean; compact?: boolean; zh?: boolean } = {}) {
  shell.answer = (_, args) => ((args.request as { operation?: string }).operation === "status" ? ok({ ...base, ...status }) : undefined);
  const view = render(<UpdatePanel zh={props.zh ?? false} locked={props.locked ?? false} compact={props.compact ?? false} />);
  await settle();
  return view;
}

const section = () => screen.getByRole("region", { name: "Software updates" });
const buttons = () => within(section()).queryAllByRole("button").map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);

describe("by phase", () => {
  type Shown = { line: string; buttons: [string, boolean][] };
  const check = (disabled: boolean): [string, boolean] => ["Check for updates…", disabled];
  const cancel: [string, boolean] = ["Cancel", false];
  const table: [phase: string, shown: (locked: boolean, compact: boolean) => Shown][] = [
    ["unavailable", () => ({ line: "Updates unavailable in this development build", buttons: [check(true)] })],
    ["idle", () => ({ line: "Check for updates", buttons: [check(false)] })],
    ["checking", () => ({ line: "Checking…", buttons: [check(true), cancel] })],
    ["current", () => ({ line: "Check complete", buttons: [check(false)] })],
    ["available", () => ({ line: "Update available · 2.0.0", buttons: [["Download update", false]] })],
    ["downloading", () => ({ line: "Downloading…", buttons: [check(true), cancel] })],
    ["preparing", () => ({ line: "Verifying and preparing…", buttons: [check(true)] })],
    [
      "ready",
      (locked, compact) => ({
        line: "Ready to install · 2.0.0",
        buttons: [["Restart and install", locked], ...(compact ? [] : [["Later", false] as [string, boolean]])],
      }),
    ],
    ["installing", () => ({ line: "Restarting to install…", buttons: [check(true)] })],
    ["error", () => ({ line: "Update failed; check again", buttons: [check(false)] })],
    ["a-new-phase", () => ({ line: "a-new-phase", buttons: [check(false)] })],
  ];
  const cases = table.flatMap(([phase, shown]) =>
    [false, true].flatMap((locked) => [false, true].map((compact) => [phase, locked, compact, shown(locked, compact)] as const)),
  );

  test.each(cases)("%s, locked %s, compact %s", async (phase, locked, compact, shown) => {
    await panel({ phase }, { locked, compact });
    expect(screen.getByRole("status").textContent).toBe(shown.line);
    expect(section().querySelector("p")!.textContent).toBe(compact ? "Folvane 1.4.0" : "Folvane 1.4.0 (140)");
    expect(buttons()).toEqual(shown.buttons);
    const finishFirst = screen.queryByText("Finish recording and saving before installing.");
    expect(finishFirst !== null).toBe(phase === "ready" && locked);

    // Busy while the first usable button's operation is under way: every
    // button waits but Later.
    const usable = within(section()).queryAllByRole("button").find((b) => !(b as HTMLButtonElement).disabled);
    if (!usable) return;
    fireEvent.click(usable);
    await settle();
    expect(buttons()).toEqual(shown.buttons.map(([name]) => [name, name !== "Later"]));
  });

  test.each([
    [{ received: 524288, total: 0 }, "512.0 KB"],
    [{ received: 524288, total: 1048576 }, "512.0 KB / 1.0 MB (50%)"],
    [{}, "0 B"],
  ])("downloading %o shows %s", async (amounts, text) => {
    await panel({ phase: "downloading", received: undefined, total: undefined, ...amounts });
    expect(screen.getByText(text)).toBeTruthy();
  });

  test("the chinese words", async () => {
    await panel({ phase: "ready" }, { zh: true, locked: true });
    expect(screen.getByRole("region", { name: "软件更新" })).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("更新已就绪 · 2.0.0");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["重启安装", "稍后"]);
    expect(screen.getByText("请在录制及保存完成后安装。")).toBeTruthy();
  });
});

describe("the poll", () => {
  test("once at creation, then every 500 ms, skipping a tick while the last one waits, until the panel goes", async () => {
    const view = render(<UpdatePanel zh={false} locked={false} />);
    await settle();
    expect(polls()).toHaveLength(1);
    await settle(updatePollInterval * 3);
    expect(polls()).toHaveLength(1);
    // Until its first answer the panel shows what it starts with.
    expect(screen.getByRole("status").textContent).toBe("Updates unavailable in this development build");
    expect(section().querySelector("p")!.textContent).toBe("Folvane development");

    polls()[0].resolve({ ...base, phase: "current" });
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Check complete");
    await settle(updatePollInterval);
    expect(polls()).toHaveLength(2);
    expect(polls()[1].args).toEqual({ request: { action: "update", operation: "status" } });
    polls()[1].resolve(base);
    await settle(updatePollInterval);
    expect(polls()).toHaveLength(3);

    view.unmount();
    polls()[2].resolve({ ...base, phase: "available" });
    await settle(updatePollInterval * 4);
    expect(polls()).toHaveLength(3);
  });

  test("an unchanged status renders nothing; a changed one shows at once", async () => {
    let reply: UpdateStatus = { ...base, phase: "current" };
    shell.answer = (_, args) =>
      (args.request as { operation?: string }).operation === "status" ? ok(structuredClone(reply)) : undefined;
    let commits = 0;
    render(
      <Profiler id="update" onRender={() => (commits += 1)}>
        <UpdatePanel zh={false} locked={false} />
      </Profiler>,
    );
    await settle(updatePollInterval);
    const settled = commits;
    await settle(updatePollInterval * 4);
    expect(polls().length).toBeGreaterThanOrEqual(5);
    expect(commits).toBe(settled);

    reply = { ...reply, phase: "available" };
    await settle(updatePollInterval);
    expect(screen.getByRole("status").textContent).toBe("Update available · 2.0.0");
    expect(commits).toBeGreaterThan(settled);
  });

  test("a hidden window's panel skips the ticks and, shown, renders a fresh status before its showing ends", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    let phase = "current";
    shell.answer = (_, args) =>
      (args.request as { operation?: string }).operation === "status" ? ok({ ...base, phase }) : undefined;
    render(<UpdatePanel zh={false} locked={false} />);
    await settle();
    expect(polls()).toHaveLength(1);
    phase = "available";
    await settle(updatePollInterval * 4);
    expect(polls()).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toBe("Check complete");

    // No timer runs between the showing and the window's reveal.
    visibility = "visible";
    await shell.show();
    expect(polls()).toHaveLength(2);
    expect(screen.getByRole("status").textContent).toBe("Update available · 2.0.0");
    phase = "downloading";
    await settle(updatePollInterval);
    expect(polls()).toHaveLength(3);
    expect(screen.getByRole("status").textContent).toBe("Downloading…");
  });

  test("a failed poll's error stays after later polls succeed; the updater's own message has no alert role", async () => {
    let fail = true;
    let message = "";
    shell.answer = (_, args) => {
      if ((args.request as { operation: string }).operation !== "status") return undefined;
      return fail ? { error: "feed unreachable" } : ok({ ...base, message });
    };
    render(<UpdatePanel zh={false} locked={false} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("feed unreachable");
    fail = false;
    message = "No update: 1.4.0 is the newest.";
    await settle(updatePollInterval * 2);
    expect(screen.getByRole("alert").textContent).toBe("feed unreachable");

    // An operation clears it; then the status's message shows, without the role.
    fireEvent.click(screen.getByRole("button", { name: "Check for updates…" }));
    await settle();
    shell.held()[0].resolve({ ...base, phase: "current", message });
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(section().querySelector(".update-notice")!.textContent).toBe(message);
  });
});

describe("operations", () => {
  test.each([
    ["available", "Download update", "download"],
    ["ready", "Restart and install", "install"],
    ["ready", "Later", "later"],
    ["idle", "Check for updates…", "check"],
    ["checking", "Cancel", "cancel"],
    ["downloading", "Cancel", "cancel"],
  ])("in %s, %s sends %s and shows its reply", async (phase, name, operation) => {
    await panel({ phase });
    fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    expect(operations()).toEqual([operation]);
    expect(shell.held()[0].args).toEqual({ request: { action: "update", operation } });
    shell.held()[0].resolve({ ...base, phase: "installing" });
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Restarting to install…");
  });

  test.each([
    ["session_busy", "The session is busy. Please try later."],
    ["unknown_update_action", "This update request is not known."],
    ["the download stopped (connection reset)", "the download stopped (connection reset)"],
  ])("a refusal %s shows as %s, with the alert role", async (failure, text) => {
    await panel({ phase: "ready" });
    fireEvent.click(screen.getByRole("button", { name: "Restart and install" }));
    await settle();
    act(() => shell.held()[0].reject(failure));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect((screen.getByRole("button", { name: "Restart and install" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("the phase error gives the updater's message the alert role", async () => {
    await panel({ phase: "error", message: "signature check failed" });
    expect(screen.getByRole("alert").textContent).toBe("signature check failed");
  });
});
