// The three windows' views in a plain browser: a preview whose native
// controls are disabled and whose actions fail with nativeRequired.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";

import { insideShell } from "../runtime/bridge";
import { freshPages, mount, settle } from "../test/page";

freshPages();

const note = "Open the Folvane desktop app for real capture. This browser view is for UI review only.";
const disabled = (names: string[]) =>
  names.map((name) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled);

describe("outside the shell", () => {
  test("the toolbar disables Area and the devices, keeps the rest, and says why", async () => {
    expect(insideShell).toBe(false);
    mount("main");
    await settle(1000);
    expect(document.querySelector(".browser-note")?.textContent).toBe(note);
    expect(disabled(["Quit Folvane", "Area", "Video · No camera", "Audio · Record without audio", "Script", "Save location", "Settings"])).toEqual(
      [false, true, true, true, false, false, false],
    );
    fireEvent.click(screen.getByRole("button", { name: "Script" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(note);
  });

  test("the region strip cannot start or change the quality; the ratio still answers", async () => {
    mount("region");
    await settle();
    expect((screen.getByRole("button", { name: "Start recording" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("combobox", { name: "Recording quality" }) as HTMLSelectElement).disabled).toBe(true);
    const ratio = screen.getByRole("combobox", { name: "Ratio" }) as HTMLSelectElement;
    expect(ratio.disabled).toBe(false);
    fireEvent.change(ratio, { target: { value: "1:1" } });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(note);
  });

  test("the prompter strip disables its buttons but close; its selects answer with nativeRequired", async () => {
    mount("prompter");
    await settle();
    expect(
      disabled(["Decrease font size", "Increase font size", "Decrease speed", "Increase speed", "Back to start", "Start prompter", "Close"]),
    ).toEqual([true, true, true, true, true, true, false]);
    fireEvent.change(screen.getByRole("combobox", { name: "Font size" }), { target: { value: "40" } });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(note);
  });

  test.each([
    ["appearance", ["Check for updates…"]],
    ["saveLocation", ["Choose folder", "Open folder"]],
    ["results", ["Open folder", "Record again"]],
    ["quit", ["Quit Folvane"]],
  ])("the settings in %s say why and disable %j; the update panel shows where it starts", async (section, names) => {
    window.history.replaceState(null, "", `/?view=settings&section=${section}`);
    mount("settings");
    await settle(1000);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([note]);
    expect(disabled(names)).toEqual(names.map(() => true));
    if (section === "appearance") {
      expect(screen.getByRole("status").textContent).toBe("Updates unavailable in this development build");
      expect(screen.getByText("Folvane development")).toBeTruthy();
    }
    window.history.replaceState(null, "", "/");
  });
});
