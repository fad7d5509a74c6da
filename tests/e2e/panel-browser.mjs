// The browser of the panel's end-to-end tests: Debian's Chromium, headless, driven with puppeteer-core. It reads
// one JSON command a line on standard input and answers each with one JSON line on standard output, so that the
// C++ test that runs the doors decides what to look at and when.
//
//   {"do":"open","page":0,"url":"..."}      opens a page (page 0, 1...) at the panel's link
//   {"do":"thumbnails","page":0}             every thumbnail's rows, label and whether it is marked ended
//   {"do":"large","page":0}                  the node shown full size: its rows and label
//   {"do":"stall","page":0}                  the page's longest stall (ms) since the last time it was asked
//   {"do":"click","page":0,"node":2}         clicks a node's thumbnail
//   {"do":"take","page":0}                   clicks the take-keyboard button and waits until the keyboard is the page's
//   {"do":"press","page":0,"key":"Space"}    presses a key (puppeteer's key names)
//   {"do":"screenshot","page":0,"path":"x.png"}
//   {"do":"quit"}
//
// Settings: PANEL_WEB_MODULES, the folder of the page's npm install; CHROMIUM, the browser (else chromium on PATH).
import { createRequire } from "node:module";
import { accessSync, constants, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const require = createRequire(join(process.env.PANEL_WEB_MODULES, "package.json"));
const puppeteer = require("puppeteer-core");

// The browser: CHROMIUM, else chromium found on PATH.
function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || "").split(":")) {
    try {
      accessSync(join(folder, "chromium"), constants.X_OK);
      return join(folder, "chromium");
    } catch { /* not in this folder */ }
  }
  throw new Error("chromium is not on PATH; set CHROMIUM");
}

const profile = mkdtempSync(join(tmpdir(), "panel-chromium-"));
const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({
  executablePath: chromium(), ignoreDefaultArgs: true, args, headless: true,
  defaultViewport: { width: 1300, height: 900 },
});
const pages = [];

async function run(command) {
  const page = pages[command.page || 0];
  switch (command.do) {
    case "open": {
      const p = await browser.newPage();
      await p.setViewport({ width: command.width || 1300, height: command.height || 900 });
      await p.goto(command.url, { waitUntil: "load" });
      pages[command.page || 0] = p;
      return {};
    }
    case "thumbnails": return { thumbnails: await page.evaluate(() => window.panelTest.thumbnails()) };
    case "large": return { large: await page.evaluate(() => window.panelTest.large()) };
    case "stall": return { stall: await page.evaluate(() => window.panelTest.stall()) };
    case "click":
      await page.click(`.node[data-node="${command.node}"]`);
      await page.waitForSelector("#large:not([hidden])");
      return {};
    case "take":
      await page.click("#take");
      await page.waitForSelector("#release:not([hidden])", { timeout: 5000 });
      return {};
    case "press":
      await page.keyboard.press(command.key);
      return {};
    case "screenshot":
      await page.screenshot({ path: command.path });
      return {};
    case "quit":
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
      process.exit(0);
    default: throw new Error(`unknown command ${command.do}`);
  }
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  let answer;
  try {
    answer = { ok: true, ...(await run(JSON.parse(line))) };
  } catch (error) {
    answer = { ok: false, error: String(error && error.message ? error.message : error) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
rmSync(profile, { recursive: true, force: true });
