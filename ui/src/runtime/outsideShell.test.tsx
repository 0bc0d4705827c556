// A page opened in a plain browser: a preview that sends nothing.
import { act, cleanup, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, expect, test, vi } from "vitest";

import { i18n, setupTexts } from "../i18n";
import { ViewFor } from "../views";
import { insideShell, nativeRequest } from "./bridge";
import { PageRoot, usePage, type Page } from "./PageRoot";

setupTexts("en");

afterEach(cleanup);

test("outside the shell actions fail with nativeRequired, nothing polls and the view says why", async () => {
  vi.useFakeTimers();
  expect(insideShell).toBe(false);
  await expect(nativeRequest("status")).rejects.toThrow("nativeRequired");

  let page: Page | undefined;
  function Probe() {
    page = usePage();
    return <ViewFor view="main" />;
  }
  render(
    <I18nextProvider i18n={i18n}>
      <PageRoot view="main">
        <Probe />
      </PageRoot>
    </I18nextProvider>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1000);
  });
  expect(page?.error).toBe("");
  const note = "Open the Folvane desktop app for real capture. This browser view is for UI review only.";
  expect(document.querySelector(".browser-note")?.textContent).toBe(note);

  await act(async () => {
    expect(await page?.runAction("area")).toBeUndefined();
  });
  expect(screen.getByRole("alert").textContent).toBe(note);
  vi.useRealTimers();
});
