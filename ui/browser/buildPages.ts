// Builds the pages once for the browser tests, into a folder of their own,
// and the test-only page of every control into another.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { build } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    pagesDir: string;
    fixtureDir: string;
  }
}

const ui = join(import.meta.dirname, "..");

async function buildInto(input?: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "fv-pages-"));
  await build({
    root: ui,
    configFile: join(ui, "vite.config.js"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, ...(input ? { rolldownOptions: { input } } : {}) },
  });
  return outDir;
}

export default async function setup(project: TestProject) {
  const pagesDir = await buildInto();
  const fixtureDir = await buildInto(join(ui, "browser", "fixture", "controls.html"));
  project.provide("pagesDir", pagesDir);
  project.provide("fixtureDir", fixtureDir);
  return () => {
    rmSync(pagesDir, { recursive: true, force: true });
    rmSync(fixtureDir, { recursive: true, force: true });
  };
}
