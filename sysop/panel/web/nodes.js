// The page's nodes: each node's cells, cursor and status as the server sends them, the status in words, and the
// updates drawn on the node's thumbnail and, when it is open, on the node full size.
import { Columns, Rows, cursorSequence, drawCells } from "./screen.js?token={{TOKEN}}";
import { dropNode, newNode, refreshCount, shownThumbnails } from "./thumbnails.js?token={{TOKEN}}";
import { large, largeNode, refreshLarge } from "./large.js?token={{TOKEN}}";
import { FreshWaitMs, callForAttention } from "./alerts.js?token={{TOKEN}}";

export const nodes = new Map(); // node number -> node record
// What a caller found waiting when the page opens is said to do: the texts of the door's waiting and paged events.
const WaitingText = "is waiting for the sysop", PagedText = "paged the sysop";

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
export function callerWaits(node) {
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
export function waitStart(node) { return node.waitAnchor || measuredWaitStart(node); }
function waitText(node) { return formatSeconds((Date.now() - waitStart(node)) / 1000); }

// What the door is doing, in words, with the wait counted on from when the door last said it.
export function doingText(node) {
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

export function labelText(node) {
  const [first, second] = labelLines(node);
  return second ? `${first} \u00b7 ${second}` : first;
}

export function refreshLabel(node) {
  const [first, second] = labelLines(node);
  node.labelFirst.textContent = first;
  node.labelSecond.textContent = second;
  node.element.classList.toggle("waiting", callerWaits(node));
  node.element.classList.toggle("paged", !node.ended && !!node.status.paged);
  node.element.classList.toggle("held", !node.ended && (node.status.mine || !!node.status.holder));
  node.element.classList.toggle("ended", node.ended);
  if (largeNode === node.number) refreshLarge();
}

// One node's runs of changed cells: [offset, text, attributes as two hex digits a cell].
export function applyCells(update) {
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

export function applyStatus(message) {
  let node = nodes.get(message.n);
  if (!node || node.ended) {
    if (node) dropNode(node);
    node = newNode(message.n);
  }
  const waitedBefore = node.seen && callerWaits(node);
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
  // A caller who starts to wait, or pages, calls for the sysop, from the status or from the door's event
  // (applyEvent), whichever comes first: once until the caller no longer waits, so that a page and the holding
  // screen after it are one call, the page's. One found waiting when the page opens calls only when the wait has
  // just begun.
  if (!waits) node.called = false;
  const fresh = !firstSight || (Date.now() - waitStart(node)) < FreshWaitMs;
  if (waits && !waitedBefore && fresh && !node.called) {
    callForAttention(node, message.paged ? PagedText : WaitingText);
    node.called = true;
  }
  refreshLabel(node);
  refreshCount();
}

// Every event of a door comes to the page with its name, whether it calls for the sysop, and its text: one that
// calls for the sysop is announced, whatever its kind, unless the caller's wait has been announced already.
export function applyEvent(message) {
  const node = nodes.get(message.n);
  if (!node || node.ended || !message.summons || node.called) return;
  callForAttention(node, message.text);
  node.called = true;
}

// A node that ended stays on the page, marked, for a while, and while it is shown full size.
const EndedKeptMs = 15000;
export function applyEnded(message) {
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

export function redrawBlinking() {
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
