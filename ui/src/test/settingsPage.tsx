// The settings page in tests: opened at a section with a status, the update
// panel's poll answered, everything else held until the test answers it.
import { shell } from "./insideShell";

import { screen } from "@testing-library/react";
import { beforeEach } from "vitest";

import type { Answer } from "./fakeShell";
import { mount, ok, settle, status } from "./page";

// Commands the page sends by itself: polls and sizing.
const background = new Set(["resize_settings_content", "event:listen"]);

export const idleUpdate = { phase: "idle", version: "1.4.0", build: "140", availableVersion: "", received: 0, total: 0, message: "" };

export function atSection(section: string) {
  window.history.replaceState(null, "", `/?view=settings&section=${section}`);
}

beforeEach(() => atSection("appearance"));

export type Shown = { fields?: Record<string, unknown>; update?: Record<string, unknown> };

// Answers the polls (status and update status) and sizing; holds the rest.
export async function showing(section: string, { fields = {}, update = idleUpdate }: Shown = {}) {
  atSection(section);
  shell.answer = (command, args) => {
    if (background.has(command)) return ok();
    const request = (args.request ?? {}) as { action?: string; operation?: string };
    if (command === "native_request" && request.action === "status") return ok(status(fields));
    if (command === "native_request" && request.action === "update" && request.operation === "status") return ok(update);
    return undefined;
  };
  const view = mount("settings");
  await settle();
  shell.calls = [];
  return view;
}

// Answers some more calls itself, the rest as before.
export function alsoAnswering(answer: (command: string, request: Record<string, unknown>) => Answer) {
  const before = shell.answer!;
  shell.answer = (command, args) => answer(command, (args.request ?? {}) as Record<string, unknown>) ?? before(command, args);
}

const isPoll = (command: string, request: Record<string, unknown>) =>
  background.has(command) ||
  (command === "native_request" && (request.action === "status" || (request.action === "update" && request.operation === "status")));

// What the user's actions sent, in order, as [command, args or request].
export function sent(): [string, unknown][] {
  return shell.calls
    .filter((c) => !isPoll(c.command, (c.args.request ?? {}) as Record<string, unknown>))
    .map((c) => [c.command, c.command === "native_request" ? c.args.request : c.args]);
}

export const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
