import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, test } from "vitest";

import { settingsSections } from "../runtime/settings";
import { recordingPhases } from "../runtime/status";
import { errorCodes, tables, textKeys } from "./texts";

const src = join(import.meta.dirname, "..");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Keys written as literals where a text is looked up.
function keysHandedToLookup(): Map<string, string> {
  const found = new Map<string, string>();
  const lookup = /(?:\bt|\btranslateText|\bsectionTitle)\(\s*(["'`])([^"'`$]*)\1|\bi18nKey=(["'])([^"']*)\3/g;
  for (const file of sources(src)) {
    for (const match of readFileSync(file, "utf8").matchAll(lookup)) {
      found.set(match[2] ?? match[4], file.slice(src.length + 1));
    }
  }
  return found;
}

describe("the tables", () => {
  test("both have exactly the listed keys, each with a text", () => {
    for (const table of Object.values(tables)) {
      expect(Object.keys(table).sort()).toEqual([...textKeys].sort());
      expect(Object.entries(table).filter(([, text]) => !text.trim())).toEqual([]);
    }
    expect(new Set(textKeys).size).toBe(textKeys.length);
  });

  test("every key the pages look up, and every phase, section and failure code they show, has both texts", () => {
    const shownPhases = recordingPhases.filter((phase) => phase !== "idle" && phase !== "ready");
    const tableTitled = settingsSections.filter((section) => section !== "updates" && section !== "beauty");
    const wanted = new Map<string, string>([
      ...keysHandedToLookup(),
      ...[...shownPhases, ...tableTitled, ...errorCodes].map((key): [string, string] => [key, "lists"]),
    ]);
    expect(wanted.size).toBeGreaterThan(errorCodes.length);
    const missing = [...wanted]
      .filter(([key]) => Object.values(tables).some((table) => !Object.hasOwn(table, key)))
      .map(([key, where]) => `${key} (${where})`);
    expect(missing).toEqual([]);
  });
});
