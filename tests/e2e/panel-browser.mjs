// The browser of the panel's end-to-end tests: Debian's Chromium, headless, driven with puppeteer-core. It reads
// one JSON command a line on standard input and answers each with one JSON line on standard output, so that the
// C++ test that runs the doors decides what to look at and when.
//
//   {"do":"open","page":0,"url":"..."}      opens a page (page 0, 1...) at the panel's link; with "phone":true in
//                                            a phone's viewport (touch, 390x844), with "notifications":true with
//                                            the notification permission granted and every notification recorded
//                                            (window.shownNotifications); with "workerOnly":true
//                                            as well, the page's Notification cannot be constructed, as
//                                            on a phone whose browser shows them only from a service
//                                            worker. A test's own
//                                            self-signed certificate (of a TLS proxy) is accepted.
//   {"do":"eval","page":0,"js":"..."}        the value of an expression in the page
//   {"do":"tap","page":0,"selector":"..."}   taps an element as a finger does
//   {"do":"type","page":0,"selector":"...","text":"h"}  types text into a field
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
  executablePath: chromium(), ignoreDefaultArgs: true, args, headless: true, acceptInsecureCerts: true,
  defaultViewport: { width: 1300, height: 900 },
});
const pages = [];
const pageErrors = [];

async function run(command) {
  const page = pages[command.page || 0];
  // Input goes to the tab in front, as a person's would: a tab behind draws no frames to tap on.
  if (page && ["click", "take", "press", "tap", "type"].includes(command.do)) await page.bringToFront();
  switch (command.do) {
    case "open": {
      const context = browser.defaultBrowserContext();
      const p = await context.newPage();
      if (command.phone)
        await p.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
      else
        await p.setViewport({ width: command.width || 1300, height: command.height || 900 });
      if (command.notifications) {
        // The permission is the browser's, granted as a sysop's click would; the page's notifications are recorded
        // as they are made, with what they say, and stay there to be clicked.
        await context.overridePermissions(new URL(command.url).origin, ["notifications"]);
        await p.evaluateOnNewDocument(() => {
          const Real = window.Notification;
          window.shownNotifications = [];
          class Recorded extends Real {
            constructor(title, options) {
              super(title, options);
              window.shownNotifications.push({ title, body: options && options.body, notification: this });
            }
          }
          Object.defineProperty(window, "Notification", { value: Recorded, configurable: true, writable: true });
        });
      }
      if (command.workerOnly) {
        await p.evaluateOnNewDocument(() => {
          const Real = window.Notification;
          function Refused() { throw new TypeError("Illegal constructor"); }
          Object.defineProperty(Refused, "permission", { get: () => Real.permission });
          Refused.requestPermission = (...rest) => Real.requestPermission(...rest);
          Object.defineProperty(window, "Notification", { value: Refused, configurable: true, writable: true });
        });
      }
      // Every message the page sends on its socket, for the tests to see which keys went out.
      await p.evaluateOnNewDocument(() => {
        window.sentMessages = [];
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (data) {
          window.sentMessages.push(String(data));
          return send.call(this, data);
        };
      });
      // The page's own errors are told with the next failed command.
      p.on("pageerror", (error) => pageErrors.push(String(error && error.message ? error.message : error)));
      p.on("console", (message) => { if (message.type() === "error") pageErrors.push(message.text()); });
      await p.goto(command.url, { waitUntil: "load" });
      pages[command.page || 0] = p;
      return {};
    }
    case "eval": return { value: await page.evaluate(command.js) };
    // The titles of the notifications the page's service worker shows.
    case "workerNotifications": return { value: await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return registration ? (await registration.getNotifications()).map((n) => n.title) : null;
    }) };
    case "tap":
      await page.tap(command.selector);
      return {};
    case "type":
      await page.type(command.selector, command.text);
      return {};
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
    answer = { ok: false, error: String(error && error.message ? error.message : error),
               pageErrors: pageErrors.splice(0) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
rmSync(profile, { recursive: true, force: true });
