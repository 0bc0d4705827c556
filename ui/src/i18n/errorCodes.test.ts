// The failure codes the native side and the shell can answer with, read from
// their sources: each must be in the pages' list of codes, with a sentence in
// both tables, or a user would see the bare code.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

import { describe, expect, test } from "vitest";

import { errorCodes, tables } from "./texts";

const root = join(import.meta.dirname, "..", "..", "..");
const nativeRooms = ["native", "shell", "platform"];

// What the program is built from: no tests, test doubles or test data.
function programSources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" || entry.name === "testdata" ? [] : programSources(path);
    if (!/\.(cpp|hpp|h|c)$/.test(entry.name)) return [];
    return /_test\.cpp$|^fake_/.test(entry.name) ? [] : [path];
  });
}

// A code is a snake-case word in quotes: "session_busy". Where the sources
// hold such a word that no user ever reads, it is named here with its kind.
function notFailures(): Map<string, string> {
  const commands = readFileSync(join(root, "shell", "commands.cpp"), "utf8");
  const named = new Map<string, string>([
    ["avenc_aac", "a GStreamer element"],
    ["effects_load", "a compute kernel's name"],
  ]);
  for (const match of commands.matchAll(/\{"([a-z_]+)",\s*\{/g)) named.set(match[1], "a shell command");
  return named;
}

function codesInTheSources(): Map<string, string> {
  const skipped = notFailures();
  const found = new Map<string, string>();
  for (const room of nativeRooms) {
    for (const file of programSources(join(root, room))) {
      for (const match of readFileSync(file, "utf8").matchAll(/"([a-z][a-z0-9]*(?:_[a-z0-9]+)+)"/g)) {
        if (!skipped.has(match[1]) && !found.has(match[1])) found.set(match[1], relative(root, file));
      }
    }
  }
  return found;
}

describe("the failure codes", () => {
  const found = codesInTheSources();

  test("the sources are read: the codes of every layer are found", () => {
    // One of the controller's, one of the capture's, one of the shell's.
    for (const code of ["session_busy", "disk_full", "native_error"]) expect(found.has(code), code).toBe(true);
    expect(notFailures().has("sync_overlays")).toBe(true);
  });

  test("every code the native side or the shell can answer with is listed and has both sentences", () => {
    const listed: ReadonlySet<string> = new Set(errorCodes);
    const missing = [...found]
      .filter(([code]) => !listed.has(code) || Object.values(tables).some((table) => !(table as Record<string, string>)[code]))
      .map(([code, file]) => `${code} (${file})`);
    expect(missing).toEqual([]);
  });
});
