import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

import { OptionGroup } from "./OptionGroup";

afterEach(cleanup);

const items = [
  ["system", "System"],
  ["light", "Light"],
  ["dark", "Dark"],
] as const;

test("an option is chosen by its caption; each radio's id is its group's and its value", () => {
  const change = vi.fn();
  render(
    <>
      <OptionGroup label="Theme" value="light" onChange={change} items={items} />
      <OptionGroup label="Other" value="light" onChange={() => {}} items={items} />
    </>,
  );
  const [theme, other] = screen.getAllByRole("radiogroup");
  expect(theme.getAttribute("aria-label")).toBe("Theme");
  expect(theme.className).toContain("option-group");
  const radios = [...theme.querySelectorAll("[role=radio]")];
  expect(radios.map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "true", "false"]);
  const ids = [...theme.querySelectorAll("[role=radio]"), ...other.querySelectorAll("[role=radio]")].map((r) => r.id);
  expect(new Set(ids).size).toBe(6);
  expect(ids[2]).toMatch(/-dark$/);

  fireEvent.click(screen.getAllByText("Dark")[0]);
  expect(change).toHaveBeenCalledWith("dark");
});

test("a disabled group changes nothing", () => {
  const change = vi.fn();
  render(<OptionGroup label="Theme" value="light" onChange={change} items={items} disabled />);
  fireEvent.click(screen.getByText("Dark"));
  expect(change).not.toHaveBeenCalled();
});
