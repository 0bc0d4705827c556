// Serves the built pages with the app's security policy and opens them in
// Chromium with the shell's own bridge script, whose message handler is a
// host on this side that records every command and answers it.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";

import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";

const ui = join(import.meta.dirname, "..");
const manifest = JSON.parse(readFileSync(join(ui, "manifest", "manifest.json"), "utf8"));
export const policy: string = manifest.security.csp;
const bridgeSource = readFileSync(join(ui, "..", "platform", "webapp", "bridge.js"), "utf8");

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export async function servePages(dir: string): Promise<{ origin: string; close: () => Promise<void> }> {
  const server: Server = createServer((request, response) => {
    const path = normalize(new URL(request.url ?? "/", "http://x").pathname);
    const headers = { "Content-Security-Policy": policy, "X-Content-Type-Options": "nosniff" };
    try {
      if (path.includes("..")) throw new Error("outside");
      const body = readFileSync(join(dir, path));
      response.writeHead(200, { ...headers, "Content-Type": types[extname(path)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404, headers);
      response.end("not found");
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

export async function startBrowser(): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), "fv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A test file's server of one built folder and its browser, started before
// its tests and stopped after them; read origin and context inside tests.
export function servedInBrowser(folder: "pagesDir" | "fixtureDir"): { origin: string; context: BrowserContext } {
  const served = { origin: "", context: undefined as unknown as BrowserContext };
  const stops: (() => Promise<void>)[] = [];
  beforeAll(async () => {
    const server = await servePages(inject(folder));
    served.origin = server.origin;
    stops.push(server.close);
    const browser = await startBrowser();
    served.context = browser.context;
    stops.push(browser.close);
  });
  afterAll(async () => {
    for (const stop of stops.reverse()) await stop();
  });
  return served;
}

export type Call = { command: string; args: Record<string, any> };
type Reply = unknown | Promise<unknown>;

// The shell as the page sees it: answers by command (native requests by
// action); throwing a text fails the call with it.
export class Host {
  calls: Call[] = [];
  status: Record<string, unknown> = { phase: "idle", error: "" };
  inFlight = 0;
  mostInFlight = 0;
  commands: Record<string, (args: Record<string, any>) => Reply> = {};
  actions: Record<string, (request: Record<string, any>) => Reply> = {};
  private nextListener = 1;

  async handle(text: string): Promise<string> {
    const { command, args } = JSON.parse(text) as Call;
    this.calls.push({ command, args });
    this.mostInFlight = Math.max(this.mostInFlight, ++this.inFlight);
    try {
      return JSON.stringify({ ok: true, value: (await this.answer(command, args)) ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, error: String(error) });
    } finally {
      this.inFlight--;
    }
  }

  private answer(command: string, args: Record<string, any>): Reply {
    if (this.commands[command]) return this.commands[command](args);
    if (command === "native_request") {
      const request = args.request as Record<string, any>;
      return this.actions[request.action] ? this.actions[request.action](request) : this.status;
    }
    if (command === "event:listen") return this.nextListener++;
    if (command === "window:scale_factor") return 1;
    if (command === "window:outer_position") return { x: 0, y: 0 };
    return null;
  }

  named(command: string): Record<string, any>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  requests(action: string): Record<string, any>[] {
    return this.named("native_request")
      .map((a) => a.request)
      .filter((r) => r.action === action);
  }
}

// One window's page: view and label as the shell would give them, and the
// web storage the page finds at load (theme, language).
export async function openPage(
  context: BrowserContext,
  url: string,
  label: string | null,
  host: Host,
  storage: Record<string, string> = {},
): Promise<Page> {
  const page = await context.newPage();
  if (Object.keys(storage).length) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  if (label !== null) {
    await page.exposeBinding("__fvHost", (_source, text: string) => host.handle(text));
    await page.addInitScript({
      content:
        "window.webkit = { messageHandlers: { folvane: { postMessage: (text) => window.__fvHost(text) } } };\n" +
        `(function (config) {\n${bridgeSource}\n})(${JSON.stringify({ label, handler: "folvane" })});`,
    });
  }
  await page.goto(url);
  await page.waitForSelector("#root[data-view] > *", { state: "attached" });
  return page;
}

export async function until(condition: () => boolean | Promise<boolean>, timeout = 5000): Promise<void> {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 20));
  }
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Where the browser tests leave their screenshots for a person to look at.
export function screenshotFolder(): string {
  const folder = join(ui, "..", "build", "screenshots");
  mkdirSync(folder, { recursive: true });
  return folder;
}

export type Look = { theme: "light" | "dark"; language: "en" | "zh-CN" };
export const looks: Look[] = [
  { theme: "light", language: "en" },
  { theme: "light", language: "zh-CN" },
  { theme: "dark", language: "en" },
  { theme: "dark", language: "zh-CN" },
];
