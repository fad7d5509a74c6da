// The sysop's panel: every node's 80x25 screen as a live thumbnail, one node full size, and its keyboard once
// taken. The server sends the cells that changed as runs of UTF-8 glyphs with their PC attribute bytes; the page
// keeps each node's cells and draws them with xterm.js.
"use strict";

const Rows = 25;
const Columns = 80;
// The PC's 16 colours as a VGA shows them, in the order of xterm's palette (black, red, green, yellow, blue,
// magenta, cyan, white, then the bright ones): xterm's "yellow" is the PC's brown.
const Palette = {
  black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500", blue: "#0000aa", magenta: "#aa00aa",
  cyan: "#00aaaa", white: "#aaaaaa", brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
  brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff",
  brightWhite: "#ffffff", background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
};
// A PC colour number (blue 1, green 2, red 4) to xterm's palette index (red 1, green 2, blue 4).
const PcToAnsi = [0, 4, 2, 6, 1, 5, 3, 7];
// The PC's text blink: the blinking cells are shown and hidden every 16 frames of 60 Hz.
const BlinkMs = 267;
// A thumbnail's terminal is drawn at this font size and scaled to fill its card's width, its height following the
// 80x25 screen's own proportions: the card shows the screen edge to edge, whatever size the font's cells come to.
const ThumbnailFont = 8;
const LargeFont = 16;
// The size of a terminal as drawn, before any scaling, measured once for each font size on a terminal that is
// never shown (with the renderer the shown ones use), so that a thumbnail not yet drawn takes its place.
const naturalSizes = new Map();
function naturalSize(fontSize) {
  if (naturalSizes.has(fontSize)) return naturalSizes.get(fontSize);
  const probe = document.createElement("div");
  probe.style.cssText = "position: absolute; visibility: hidden; left: -10000px; top: 0";
  document.body.append(probe);
  const terminal = makeTerminal(fontSize);
  terminal.open(probe);
  useCanvas(terminal);
  const screen = probe.querySelector(".xterm-screen");
  const size = { width: screen.offsetWidth, height: screen.offsetHeight };
  terminal.dispose();
  probe.remove();
  if (size.width > 0 && size.height > 0) naturalSizes.set(fontSize, size);
  return size.width > 0 && size.height > 0 ? size : { width: 640, height: 400 };
}

// Scales a terminal's element to width pixels wide and sizes its box to match.
function fitTerminal(box, fontSize, width) {
  const size = naturalSize(fontSize);
  const scale = width / size.width;
  box.style.width = `${width}px`;
  box.style.height = `${Math.round(size.height * scale)}px`;
  const inner = box.querySelector(".xterm");
  if (inner) {
    inner.style.transformOrigin = "0 0";
    inner.style.transform = `scale(${scale})`;
  }
}

const token = new URLSearchParams(location.search).get("token") || "";
const nodes = new Map(); // node number -> node record
let socket = null;
let largeNode = 0;
let blinkOn = true;
let statusClock = null;
// A narrow screen (a phone) lists the nodes without thumbnails and shows one node at a time, scaled to its width.
const narrow = window.matchMedia("(max-width: 700px)");

function colour(pc) { return PcToAnsi[pc & 7] + (pc & 8); }

function makeTerminal(fontSize) {
  return new Terminal({
    cols: Columns, rows: Rows, scrollback: 0, fontSize, fontFamily: "DejaVu Sans Mono, monospace",
    theme: Palette, disableStdin: true, cursorBlink: false, customGlyphs: true, drawBoldTextInBrightColors: false,
    allowProposedApi: false,
  });
}

// xterm.js's canvas renderer: a changed row costs one canvas draw instead of rebuilding its DOM, several times
// cheaper for a page of many thumbnails.
function useCanvas(terminal) {
  if (window.CanvasAddon) terminal.loadAddon(new window.CanvasAddon.CanvasAddon());
}

// The escape sequence that draws cells [from, to) of a node's model as they look in this blink phase.
function drawCells(node, from, to) {
  let out = "";
  let last = -1;
  for (let at = from; at < to; at++) {
    if (at === from || at % Columns === 0) out += `\x1b[${Math.floor(at / Columns) + 1};${(at % Columns) + 1}H`;
    const attribute = node.attributes[at];
    const blinking = (attribute & 0x80) !== 0;
    const shown = attribute | (blinking && !blinkOn ? 0x100 : 0);
    if (shown !== last) {
      const back = (attribute >> 4) & 7;
      const fore = blinking && !blinkOn ? back : attribute & 15;
      out += `\x1b[0;38;5;${colour(fore)};48;5;${colour(back)}m`;
      last = shown;
    }
    out += node.text[at];
  }
  return out;
}

function cursorSequence(node) {
  const [row, column, visible] = node.cursor;
  return `\x1b[${row + 1};${column + 1}H` + (visible ? "\x1b[?25h" : "\x1b[?25l");
}

function writeToTerminals(node, sequence) {
  if (node.thumbnail && shownThumbnails.has(node.number)) node.thumbnail.write(sequence + "\x1b[?25l");
  else node.stale = true;
  if (largeNode === node.number && large.terminal) large.terminal.write(sequence + cursorSequence(node));
}

function formatSeconds(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

// A caller waits for the sysop on the holding screen or at a pause prompt, or has paged the sysop. The wait's
// start, in the page's clock: from the door's count where it gives one, else from when the page first saw it.
function callerWaits(node) {
  const s = node.status;
  return !node.ended && (s.doing === "holding" || s.doing === "pause" || !!s.paged);
}
function measuredWaitStart(node) {
  const s = node.status;
  if ((s.doing === "holding" || s.doing === "pause") && s.waiting >= 0) return node.statusAt - s.waiting * 1000;
  return node.waitSeen || node.statusAt;
}
// The door counts the wait in whole seconds: the start is kept while the wait goes on, and moved only when a new
// count disagrees by more than that, so that callers who began to wait in the same second keep their places.
function waitStart(node) { return node.waitAnchor || measuredWaitStart(node); }
function waitText(node) { return formatSeconds((Date.now() - waitStart(node)) / 1000); }

// What the door is doing, in words, with the wait counted on from when the door last said it.
function doingText(node) {
  const s = node.status;
  let text;
  switch (s.doing) {
    case "holding": text = `holding screen, waiting ${waitText(node)}`; break;
    case "pause": text = `pause prompt, waiting ${waitText(node)}`; break;
    case "chat": text = "chat"; break;
    case "waiting": text = "waiting for a caller"; break;
    case "starting": text = "starting"; break;
    default: text = "other"; break;
  }
  if (s.paged && s.doing !== "chat") text = `paged the sysop ${waitText(node)} \u00b7 ${text}`;
  return text;
}

function keyboardText(node) {
  const s = node.status;
  if (s.mine) return "keyboard: yours";
  if (s.holder) return `keyboard: ${s.holder}`;
  return "keyboard: free";
}

// The label's two lines: who and how long, then what the door does and who holds its keyboard.
function labelLines(node) {
  const s = node.status;
  if (node.ended)
    return [`Node ${node.number} \u00b7 ended` + (node.exit >= 0 ? ` (exit code ${node.exit})` : ""), ""];
  const first = [`Node ${node.number}`];
  if (s.caller) first.push(s.caller);
  if (s.left >= 0) first.push(`${formatSeconds(s.left - (Date.now() - node.statusAt) / 1000)} left`);
  return [first.join(" \u00b7 "), `${doingText(node)} \u00b7 ${keyboardText(node)}`];
}

function labelText(node) {
  const [first, second] = labelLines(node);
  return second ? `${first} \u00b7 ${second}` : first;
}

function refreshLabel(node) {
  const [first, second] = labelLines(node);
  node.labelFirst.textContent = first;
  node.labelSecond.textContent = second;
  node.element.classList.toggle("waiting", callerWaits(node));
  node.element.classList.toggle("paged", !node.ended && !!node.status.paged);
  node.element.classList.toggle("held", !node.ended && (node.status.mine || !!node.status.holder));
  node.element.classList.toggle("ended", node.ended);
  if (largeNode === node.number) refreshLarge();
}

function newNode(number) {
  const element = document.createElement("div");
  element.className = "node";
  element.dataset.node = String(number);
  const label = document.createElement("div");
  label.className = "label";
  const labelFirst = document.createElement("div");
  const labelSecond = document.createElement("div");
  labelSecond.className = "doing";
  label.append(labelFirst, labelSecond);
  const screen = document.createElement("div");
  screen.className = "screen";
  element.append(label, screen);
  element.addEventListener("click", () => openLarge(number));
  // Thumbnails stand in node order, but for the waiting callers' (see arrange).
  const after = [...grid.children].find((e) => Number(e.dataset.node) > number);
  grid.insertBefore(element, after || null);
  visibility.observe(element);
  fitTerminal(screen, ThumbnailFont, thumbnailWidth());
  const node = {
    number, element, labelFirst, labelSecond, screen, thumbnail: null, stale: true, ended: false, exit: -1,
    statusAt: Date.now(), waitSeen: 0, waitAnchor: 0, seen: false,
    status: { caller: "", left: -1, doing: "other", waiting: -1, holder: "", mine: false },
    text: new Array(Rows * Columns).fill(" "), attributes: new Uint8Array(Rows * Columns).fill(0x07),
    cursor: [0, 0, false],
  };
  nodes.set(number, node);
  refreshCount();
  return node;
}

function dropNode(node) {
  visibility.unobserve(node.element);
  shownThumbnails.delete(node.number);
  if (node.thumbnail) node.thumbnail.dispose();
  node.element.remove();
  nodes.delete(node.number);
  refreshCount();
}

function refreshCount() {
  const running = [...nodes.values()].filter((n) => !n.ended).length;
  const waiting = [...nodes.values()].filter(callerWaits).length;
  document.getElementById("count").textContent = `${running} node${running === 1 ? "" : "s"} running`;
  document.getElementById("waiting").textContent = waiting ? `${waiting} waiting` : "";
  document.getElementById("empty").hidden = nodes.size > 0;
  // The tab's title counts the callers who wait, so that a sysop sees them from another tab.
  document.title = waiting ? `(${waiting}) Warden panel` : "Warden panel";
  arrange();
}

// The nodes whose callers wait come first, the longest wait first; the others follow in node order. The order is
// the cards' CSS order: no card moves in the document, so no terminal is made again.
function arrange() {
  const second = (node) => Math.floor(waitStart(node) / 1000);
  const waiting = [...nodes.values()].filter(callerWaits).sort((a, b) => second(a) - second(b) ||
                                                                        a.number - b.number);
  const rank = new Map(waiting.map((node, i) => [node.number, i]));
  for (const node of nodes.values())
    node.element.style.order = String(rank.has(node.number) ? rank.get(node.number) : 1000 + node.number);
}

function thumbnailWidth() {
  return Number.parseInt(getComputedStyle(document.documentElement).getPropertyValue("--thumbnail-width"), 10) || 320;
}

// One node's runs of changed cells: [offset, text, attributes as two hex digits a cell].
function applyCells(update) {
  let node = nodes.get(update.n);
  if (!node || node.ended) {
    if (node) dropNode(node);
    node = newNode(update.n);
  }
  let sequence = "";
  for (const [offset, text, attributes] of update.runs) {
    const glyphs = [...text];
    const count = Math.min(glyphs.length, attributes.length / 2, Rows * Columns - offset);
    for (let i = 0; i < count; i++) {
      node.text[offset + i] = glyphs[i];
      node.attributes[offset + i] = parseInt(attributes.substr(2 * i, 2), 16);
    }
    sequence += drawCells(node, offset, offset + count);
  }
  node.cursor = update.cursor;
  writeToTerminals(node, sequence);
}

function applyStatus(message) {
  let node = nodes.get(message.n);
  if (!node || node.ended) {
    if (node) dropNode(node);
    node = newNode(message.n);
  }
  const waitedBefore = node.seen && callerWaits(node);
  const pagedBefore = node.seen && !!node.status.paged;
  const firstSight = !node.seen;
  node.status = message;
  node.statusAt = Date.now();
  node.seen = true;
  const waits = callerWaits(node);
  if (waits && !waitedBefore) node.waitSeen = Date.now();
  if (!waits) node.waitSeen = 0;
  const measured = measuredWaitStart(node);
  if (!waits) node.waitAnchor = 0;
  else if (!waitedBefore || !node.waitAnchor || Math.abs(measured - node.waitAnchor) > 2000) node.waitAnchor = measured;
  // A caller who starts to wait, or pages, calls for the sysop; one found waiting when the page opens does so only
  // when the wait has just begun.
  const fresh = !firstSight || (Date.now() - waitStart(node)) < FreshWaitMs;
  if (waits && !waitedBefore && fresh) callForAttention(node, message.paged ? "paged" : "waiting");
  else if (message.paged && !pagedBefore && fresh) callForAttention(node, "paged");
  refreshLabel(node);
  refreshCount();
}

// --- calling for attention -------------------------------------------------------------------------------------

const FreshWaitMs = 10000;
const alerts = { button: document.getElementById("alerts"), sound: document.getElementById("sound"), audio: null };

// The browser's notification: asked for with a click (browsers show the question only on one), shown while the
// page is open; a click on it opens the node full size.
function refreshAlerts() {
  if (!("Notification" in window)) {
    alerts.button.hidden = true;
    return;
  }
  const permission = Notification.permission;
  alerts.button.textContent = permission === "granted" ? "Notifications on"
                             : permission === "denied" ? "Notifications blocked" : "Turn on notifications";
  alerts.button.disabled = permission !== "default";
}
alerts.button.addEventListener("click", () => {
  if ("Notification" in window && Notification.permission === "default")
    Promise.resolve(Notification.requestPermission()).then(refreshAlerts, refreshAlerts);
});

// A phone's browser may show notifications only from a service worker: the page's own, which shows them and
// opens the node tapped. Service workers exist only on pages the browser trusts (https, or the loopback address).
let worker = null;
if ("serviceWorker" in navigator && window.isSecureContext) {
  worker = navigator.serviceWorker.register(`panel-sw.js?token=${encodeURIComponent(token)}`)
    .then(() => navigator.serviceWorker.ready, () => null);
  navigator.serviceWorker.addEventListener("message", (event) => {
    const message = event.data || {};
    if (message.t === "open" && nodes.has(message.n)) openLarge(message.n);
  });
}
alerts.sound.addEventListener("change", () => {
  // The sound's player is made on the click, which is what lets a page play a sound.
  if (alerts.sound.checked && !alerts.audio && window.AudioContext) alerts.audio = new AudioContext();
});

// Two short tones, made on the spot: no file to fetch.
function chime() {
  const audio = alerts.audio;
  if (!audio || !alerts.sound.checked) return;
  if (audio.state === "suspended") audio.resume();
  for (const [at, frequency] of [[0, 880], [0.18, 660]]) {
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.frequency.value = frequency;
    gain.gain.setValueAtTime(0.2, audio.currentTime + at);
    gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + at + 0.16);
    tone.connect(gain).connect(audio.destination);
    tone.start(audio.currentTime + at);
    tone.stop(audio.currentTime + at + 0.17);
  }
}

function callForAttention(node, why) {
  chime();
  if (!("Notification" in window) || Notification.permission !== "granted") return;
  const who = node.status.caller || "A caller";
  const title = why === "paged" ? `Node ${node.number}: ${who} paged the sysop`
                                : `Node ${node.number}: ${who} is waiting for the sysop`;
  // The texts are the notification's own: a caller's name is shown as it is, never read as markup.
  const options = { body: doingText(node), tag: `warden-node-${node.number}`, data: { node: node.number } };
  let notification = null;
  try {
    notification = new Notification(title, options);
  } catch {
    // A browser that shows notifications only from a service worker; without one, the title and the sound remain.
    if (worker) worker.then((registration) => registration && registration.showNotification(title, options));
    return;
  }
  const number = node.number;
  notification.onclick = () => {
    window.focus();
    notification.close();
    if (nodes.has(number)) openLarge(number);
  };
}

// A node that ended stays on the page, marked, for a while, and while it is shown full size.
const EndedKeptMs = 15000;
function applyEnded(message) {
  const node = nodes.get(message.n);
  if (!node) return;
  node.ended = true;
  node.exit = message.exit;
  node.status.mine = false;
  refreshLabel(node);
  refreshCount();
  setTimeout(() => {
    if (nodes.get(node.number) === node && largeNode !== node.number) dropNode(node);
  }, EndedKeptMs);
}

function redrawBlinking() {
  for (const node of nodes.values()) {
    if (!shownThumbnails.has(node.number) && largeNode !== node.number) {
      node.stale = true;
      continue;
    }
    let sequence = "";
    for (let at = 0; at < Rows * Columns; at++)
      if (node.attributes[at] & 0x80) sequence += drawCells(node, at, at + 1);
    if (sequence) writeToTerminals(node, sequence);
  }
}

// The server sends cells only for the thumbnails in view (and the node full size): with many nodes most are
// scrolled away, and neither the panel nor the page spends anything on them until they come into view.
const shownThumbnails = new Set();
let visibleTimer = null;
const visibility = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const number = Number(entry.target.dataset.node);
    const node = nodes.get(number);
    if (!entry.isIntersecting || !node || narrow.matches) {
      shownThumbnails.delete(number);
      continue;
    }
    shownThumbnails.add(number);
    // A thumbnail's terminal is made when it first comes into view, and drawn whole when it missed changes.
    if (!node.thumbnail) {
      node.thumbnail = makeTerminal(ThumbnailFont);
      node.thumbnail.open(node.screen);
      useCanvas(node.thumbnail);
      fitTerminal(node.screen, ThumbnailFont, thumbnailWidth());
    }
    if (node.stale) {
      node.stale = false;
      node.thumbnail.write(drawCells(node, 0, Rows * Columns) + "\x1b[?25l");
    }
  }
  if (visibleTimer === null) visibleTimer = setTimeout(sendVisible, 100);
});
function sendVisible() {
  visibleTimer = null;
  send({ t: "visible", nodes: [...shownThumbnails] });
}
// Between a phone's list and the grid of thumbnails, every card is looked at again.
narrow.addEventListener("change", () => {
  for (const node of nodes.values()) {
    visibility.unobserve(node.element);
    visibility.observe(node.element);
  }
  if (largeNode) fitLarge();
});

// --- the node full size --------------------------------------------------------------------------------------

const grid = document.getElementById("grid");
const large = {
  element: document.getElementById("large"), label: document.getElementById("large-label"),
  take: document.getElementById("take"), release: document.getElementById("release"),
  hint: document.getElementById("large-hint"), notice: document.getElementById("large-notice"),
  screen: document.getElementById("large-screen"), keys: document.getElementById("keys"),
  typing: document.getElementById("typing"), alt: document.getElementById("key-alt"), terminal: null,
};

// The node full size: at its own font size where that fits, else at the largest font that fits the window's width
// (a phone's), drawn at that size rather than scaled, so that its glyphs stay sharp.
function largeFont() {
  const room = Math.max(160, Math.min(document.documentElement.clientWidth, window.innerWidth) - 8);
  let font = LargeFont;
  if (naturalSize(font).width > room) font = Math.max(4, Math.floor((LargeFont * room) / naturalSize(font).width));
  while (font > 4 && naturalSize(font).width > room) font--;
  return font;
}
function fitLarge() {
  if (!large.terminal) return;
  const font = largeFont();
  if (large.terminal.options.fontSize !== font) large.terminal.options.fontSize = font;
  const size = naturalSize(font);
  large.screen.style.width = `${size.width}px`;
  large.screen.style.height = `${size.height}px`;
}
window.addEventListener("resize", fitLarge);

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function openLarge(number) {
  const node = nodes.get(number);
  if (!node) return;
  closeLarge();
  largeNode = number;
  large.notice.textContent = "";
  large.terminal = makeTerminal(largeFont());
  large.terminal.open(large.screen);
  useCanvas(large.terminal);
  large.terminal.write(drawCells(node, 0, Rows * Columns) + cursorSequence(node));
  large.element.hidden = false;
  fitLarge();
  refreshLarge();
  send({ t: "show", n: number });
}

function closeLarge() {
  if (!largeNode) return;
  const node = nodes.get(largeNode);
  if (node && node.status.mine) send({ t: "release", n: largeNode });
  largeNode = 0;
  large.terminal.dispose();
  large.terminal = null;
  large.element.hidden = true;
  large.alt.setAttribute("aria-pressed", "false");
  large.typing.value = "";
  send({ t: "show", n: 0 });
  if (node && node.ended) dropNode(node);
}

function refreshLarge() {
  const node = nodes.get(largeNode);
  if (!node) return;
  large.label.textContent = labelText(node);
  large.element.classList.toggle("ended", node.ended);
  const s = node.status;
  large.take.hidden = node.ended || s.mine;
  large.release.hidden = node.ended || !s.mine;
  large.take.textContent = s.holder ? `Take over the keyboard from ${s.holder}` : "Take keyboard";
  large.keys.hidden = node.ended || !s.mine;
  large.hint.textContent = node.ended ? "The door has ended."
    : s.mine ? "Your keys go to the door: F1-F12 with Shift, Ctrl or Alt, Alt letters, cursor and page keys, ESC."
             : "Watching.";
}

// One tap takes the keyboard, from whoever holds it: the button says from whom before it is pressed.
large.take.addEventListener("click", () => {
  const node = nodes.get(largeNode);
  if (node) send({ t: "take", n: largeNode, over: !!node.status.holder });
});

// --- the on-screen PC keys, for a phone that has none of them ----------------------------------------------------

// A key as the page's keyboard events name it; Alt, when lit, goes with the next key, on screen or typed.
function sendKey(code, key, shift = false) {
  const node = nodes.get(largeNode);
  if (!node || node.ended || !node.status.mine) return;
  const alt = large.alt.getAttribute("aria-pressed") === "true";
  large.alt.setAttribute("aria-pressed", "false");
  send({ t: "key", n: largeNode, code, key, shift, ctrl: false, alt });
}
large.keys.addEventListener("click", (event) => {
  const button = event.target.closest("button");
  if (!button || !large.keys.contains(button)) return;
  if (button === large.alt) {
    large.alt.setAttribute("aria-pressed", large.alt.getAttribute("aria-pressed") === "true" ? "false" : "true");
    return;
  }
  if (button.dataset.code) sendKey(button.dataset.code, button.dataset.key || button.dataset.code);
});

// The US keyboard's keys for the characters a phone's keyboard types: the door is given the key a PC would have.
const UsKeys = (() => {
  const keys = new Map();
  const rows = [["Digit1", "1!"], ["Digit2", "2@"], ["Digit3", "3#"], ["Digit4", "4$"], ["Digit5", "5%"],
                ["Digit6", "6^"], ["Digit7", "7&"], ["Digit8", "8*"], ["Digit9", "9("], ["Digit0", "0)"],
                ["Minus", "-_"], ["Equal", "=+"], ["BracketLeft", "[{"], ["BracketRight", "]}"],
                ["Semicolon", ";:"], ["Quote", "'\""], ["Backquote", "`~"], ["Backslash", "\\|"], ["Comma", ",<"],
                ["Period", ".>"], ["Slash", "/?"], ["Space", "  "]];
  for (const [code, [plain, shifted]] of rows) {
    keys.set(plain, { code, shift: false });
    if (shifted !== plain) keys.set(shifted, { code, shift: true });
  }
  for (const letter of "abcdefghijklmnopqrstuvwxyz") {
    const code = `Key${letter.toUpperCase()}`;
    keys.set(letter, { code, shift: false });
    keys.set(letter.toUpperCase(), { code, shift: true });
  }
  return keys;
})();
large.typing.addEventListener("input", () => {
  for (const character of large.typing.value) {
    const key = UsKeys.get(character);
    if (key) sendKey(key.code, character, key.shift);
    else sendKey("", character);
  }
  large.typing.value = "";
});
large.release.addEventListener("click", () => send({ t: "release", n: largeNode }));
document.getElementById("close").addEventListener("click", closeLarge);

const LoneModifiers = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock", "NumLock", "OS"]);
document.addEventListener("keydown", (event) => {
  const node = nodes.get(largeNode);
  if (!node || node.ended || !node.status.mine || LoneModifiers.has(event.key)) return;
  // A phone's keyboard composes its characters and names no key: what it types arrives as the field's input.
  if (event.isComposing || event.key === "Unidentified" || event.key === "Process") return;
  if (event.target === large.typing && !event.ctrlKey && !event.altKey && event.key.length === 1 &&
      large.alt.getAttribute("aria-pressed") !== "true") return;
  // Every key goes to the door, F5 and Ctrl-R included; the browser keeps only what it never hands a page.
  event.preventDefault();
  const lit = large.alt.getAttribute("aria-pressed") === "true";
  large.alt.setAttribute("aria-pressed", "false");
  send({ t: "key", n: largeNode, code: event.code, key: event.key, shift: event.shiftKey, ctrl: event.ctrlKey,
         alt: event.altKey || lit });
}, true);

// --- the connection -------------------------------------------------------------------------------------------

function connect() {
  const state = document.getElementById("connection");
  // Behind a reverse proxy with TLS the page is https, and its socket must be wss.
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  socket = new WebSocket(`${scheme}://${location.host}/ws?token=${encodeURIComponent(token)}`);
  socket.addEventListener("open", () => { state.textContent = "connected"; state.className = ""; });
  socket.addEventListener("message", (event) => {
    const message = JSON.parse(event.data);
    switch (message.t) {
      case "cells": for (const update of message.nodes) applyCells(update); break;
      case "status": applyStatus(message); break;
      case "ended": applyEnded(message); break;
      case "notice": if (message.n === largeNode) large.notice.textContent = message.text; break;
      default: break;
    }
  });
  socket.addEventListener("close", () => {
    state.textContent = "disconnected: reconnecting";
    state.className = "down";
    closeLarge();
    for (const node of [...nodes.values()]) dropNode(node);
    setTimeout(connect, 2000);
  });
}

setInterval(() => { blinkOn = !blinkOn; redrawBlinking(); }, BlinkMs);
// The counting labels (time left, the wait) move on once a second where they can be seen.
statusClock = setInterval(() => {
  for (const node of nodes.values())
    if (shownThumbnails.has(node.number) || largeNode === node.number) refreshLabel(node);
}, 1000);
refreshCount();
refreshAlerts();
connect();

// How late a 100 ms timer runs at worst: the page's longest stall, for the measurements of its cost.
let stallMax = 0;
let stallLast = performance.now();
setInterval(() => {
  const now = performance.now();
  stallMax = Math.max(stallMax, now - stallLast - 100);
  stallLast = now;
}, 100);

// For the end-to-end tests: the text each terminal shows, row by row, as xterm.js holds it.
window.panelTest = {
  rows(terminal) {
    const rows = [];
    for (let y = 0; y < Rows; y++) rows.push(terminal.buffer.active.getLine(y).translateToString(false));
    return rows;
  },
  thumbnails() {
    const out = {};
    for (const [number, node] of nodes) out[number] = { rows: node.thumbnail ? this.rows(node.thumbnail) : null,
                                                        ended: node.ended,
                                                        label: labelText(node) };
    return out;
  },
  // The node numbers in the order the page shows them.
  order() {
    return [...nodes.values()].sort((a, b) => Number(a.element.style.order) - Number(b.element.style.order))
      .map((node) => node.number);
  },
  stall() {
    const worst = stallMax;
    stallMax = 0;
    return worst;
  },
  large() { return large.terminal ? { node: largeNode, rows: this.rows(large.terminal), label: large.label.textContent }
                                  : null; },
};
