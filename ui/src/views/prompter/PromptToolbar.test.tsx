// The prompter strip inside the shell: one setting per "prompt" request,
// the bounds of the steps, the lists, the opacity and the play button.
import { shell } from "../../test/insideShell";

import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";

import { freshPages, mount, ok, settle, status } from "../../test/page";

freshPages(shell);

async function strip(fields: Record<string, unknown>) {
  shell.answer = (command, args) =>
    command === "native_request" && (args.request as { action: string }).action === "status"
      ? ok(status(fields))
      : undefined;
  const view = mount("prompter");
  await settle();
  return view;
}

const prompts = () => shell.requests().filter((r) => r.action !== "status");
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;
const options = (name: string) => [...select(name).options].map((o) => Number(o.value));

const evens = [24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48];
const speeds = [2, 4, 8, 12, 16, 20, 24, 30, 40, 50, 60, 80, 100];
// Per value: what minus and plus send (null: disabled) and the list shown.
type StepCase = [value: number, down: number | null, up: number | null, list: number[]];
const steppers: { caption: string; down: string; up: string; key: string; param: string; absent: number; chosen: number; cases: StepCase[] }[] = [
  {
    caption: "Font size",
    down: "Decrease font size",
    up: "Increase font size",
    key: "fontSize",
    param: "fontSize",
    absent: 32,
    chosen: 40,
    cases: [
      [24, null, 26, evens],
      [25, 24, 27, [24, 25, ...evens.slice(1)]],
      [32, 30, 34, evens],
      [47, 45, 48, [...evens.slice(0, -1), 47, 48]],
      [48, 46, null, evens],
    ],
  },
  {
    caption: "Speed",
    down: "Decrease speed",
    up: "Increase speed",
    key: "promptSpeed",
    param: "speed",
    absent: 24,
    chosen: 80,
    cases: [
      [2, null, 4, speeds],
      [3, 2, 5, [2, 3, ...speeds.slice(1)]],
      [24, 22, 26, speeds],
      [36, 34, 38, [2, 4, 8, 12, 16, 20, 24, 30, 36, 40, 50, 60, 80, 100]],
      [99, 97, 100, [...speeds.slice(0, -1), 99, 100]],
      [100, 98, null, speeds],
    ],
  },
];

describe.each(steppers)("$caption", ({ caption, down, up, key, param, absent, chosen, cases }) => {
  test.each(cases)("at %s: minus sends %s, plus %s", async (value, downSends, upSends, list) => {
    await strip({ [key]: value });
    expect(options(caption)).toEqual(list);
    expect(select(caption).value).toBe(String(value));
    for (const [name, sends] of [
      [down, downSends],
      [up, upSends],
    ] as const) {
      expect(button(name).disabled).toBe(sends === null);
      if (sends !== null) {
        shell.calls = [];
        fireEvent.click(button(name));
        expect(prompts()).toEqual([{ action: "prompt", [param]: sends }]);
      }
    }
  });

  test(`an absent value reads as ${absent}; a chosen one goes out as a number`, async () => {
    await strip({});
    expect(select(caption).value).toBe(String(absent));
    fireEvent.change(select(caption), { target: { value: String(chosen) } });
    expect(prompts()).toEqual([{ action: "prompt", [param]: chosen }]);
  });
});

test("the speed list's tooltip names its unit", async () => {
  await strip({});
  expect(select("Speed").title).toBe("pt/s");
});

describe("opacity", () => {
  test.each([
    [0.33, "33", "33%"],
    [0, "0", "0%"],
    [undefined, "100", "100%"],
  ])("%s shows %s on the slider and %s", async (promptOpacity, slider, text) => {
    const { container } = await strip(promptOpacity === undefined ? {} : { promptOpacity });
    const range = screen.getByLabelText("Background") as HTMLInputElement;
    expect([range.min, range.max, range.step]).toEqual(["0", "100", "5"]);
    expect(range.getAttribute("value")).toBe(slider);
    expect(container.querySelector(".opacity-value")?.textContent).toBe(text);
  });

  test("moving the slider sends its value in hundredths, a multiple of 0.05", async () => {
    await strip({ promptOpacity: 0.5 });
    const range = screen.getByLabelText("Background");
    for (const value of ["55", "5", "100"]) fireEvent.change(range, { target: { value } });
    expect(prompts()).toEqual([
      { action: "prompt", opacity: 0.55 },
      { action: "prompt", opacity: 0.05 },
      { action: "prompt", opacity: 1 },
    ]);
  });
});

describe("play, rewind and close", () => {
  test.each([
    [false, false, "Start prompter", "lucide-play", true],
    [false, true, "Resume prompter", "lucide-play", true],
    [true, true, "Pause prompter", "lucide-pause", false],
    [true, false, "Pause prompter", "lucide-pause", false],
  ])("playing %s, started %s: %s sends playing %s", async (playing, promptStarted, label, icon, sends) => {
    await strip({ playing, promptStarted });
    const play = button(label);
    expect(play.querySelector("svg")?.classList.contains(icon)).toBe(true);
    fireEvent.click(play);
    expect(prompts()).toEqual([{ action: "prompt", playing: sends }]);
  });

  test("rewind sends reset, close hides the prompter; a failure shows on the strip", async () => {
    await strip({});
    fireEvent.click(button("Back to start"));
    fireEvent.click(button("Close"));
    expect(prompts()).toEqual([
      { action: "prompt", reset: true },
      { action: "hide-prompt" },
    ]);
    shell.held("hide-prompt")[0].reject("invalid_prompt_opacity");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Choose a background opacity from 0 to 100%.");
  });

  test("the strip shows only its own failures, not the status's", async () => {
    await strip({ error: "screen_permission" });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
