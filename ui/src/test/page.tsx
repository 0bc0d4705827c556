// Mounting a view inside PageRoot for tests, with the page it sees, and
// letting fake time pass. Tests inside the shell import insideShell first.
import { act, cleanup, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, vi } from "vitest";

import { i18n, setupTexts } from "../i18n";
import { PageRoot, usePage, type Page } from "../runtime/PageRoot";
import { pollInterval } from "../runtime/useStatusPoll";
import { ViewFor } from "../views";
import type { FakeShell } from "./fakeShell";

setupTexts("en");

// The page as the view saw it at its last render.
export let page: Page;

function Probe({ children }: { children?: ReactNode }) {
  page = usePage();
  return <>{children}</>;
}

export function mount(view: string, children: ReactNode = <ViewFor view={view} />) {
  return render(
    <I18nextProvider i18n={i18n}>
      <PageRoot view={view}>
        <Probe>{children}</Probe>
      </PageRoot>
    </I18nextProvider>,
  );
}

// Lets replies and the renders they cause happen.
export async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export async function ticks(n = 1) {
  await settle(pollInterval * n);
}

export function ok(value: unknown = null) {
  return { value };
}

export const status = (fields: Record<string, unknown> = {}) => ({ phase: "idle", error: "", ...fields });

// A multiple of every poll interval (300 and 500 ms).
export const alignedStart = 1_500_000_000_000;

// Fake timers, a fresh root element and English for every test; the shell's
// record of calls emptied.
export function freshPages(shell?: FakeShell) {
  beforeEach(() => {
    // The clock too: the polls tick on its multiples of their intervals,
    // from an instant that is one of them.
    vi.useFakeTimers({
      toFake: [
        "setTimeout",
        "clearTimeout",
        "setInterval",
        "clearInterval",
        "requestAnimationFrame",
        "cancelAnimationFrame",
        "Date",
      ],
      now: alignedStart,
    });
    shell?.reset();
    localStorage.clear();
    document.getElementById("root")?.remove();
    const root = document.createElement("div");
    root.id = "root";
    document.body.append(root);
    void i18n.changeLanguage("en");
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}
