// Builds the pages once for the browser tests, into a folder of their own.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { build } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    pagesDir: string;
  }
}

const ui = join(import.meta.dirname, "..");

export default async function setup(project: TestProject) {
  const outDir = mkdtempSync(join(tmpdir(), "fv-pages-"));
  await build({
    root: ui,
    configFile: join(ui, "vite.config.js"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  project.provide("pagesDir", outDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}
