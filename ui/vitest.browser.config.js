import { defineConfig } from "vitest/config";

// The built pages in Debian's Chromium, with the shell's bridge script over a
// stand-in message handler.
export default defineConfig({
  test: {
    include: ["browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["browser/buildPages.ts"],
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 90000,
  },
});
