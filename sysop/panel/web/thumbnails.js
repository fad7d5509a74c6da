// The grid of thumbnails: one card a node, the callers who wait first, and the server told which cards are in
// view, so that neither the panel nor the page spends anything on the nodes scrolled away.
import { Columns, Rows, ThumbnailFont, drawCells, fitTerminal, makeTerminal, useCanvas } from "./screen.js?token={{TOKEN}}";
import { callerWaits, nodes, waitStart } from "./nodes.js?token={{TOKEN}}";
import { fitLarge, largeNode, openLarge } from "./large.js?token={{TOKEN}}";
import { send } from "./connection.js?token={{TOKEN}}";

const grid = document.getElementById("grid");
// A narrow screen (a phone) lists the nodes without thumbnails and shows one node at a time, scaled to its width.
const narrow = window.matchMedia("(max-width: 700px)");

export function newNode(number) {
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
    statusAt: Date.now(), waitSeen: 0, waitAnchor: 0, seen: false, called: false,
    status: { caller: "", left: -1, doing: "other", waiting: -1, holder: "", mine: false },
    text: new Array(Rows * Columns).fill(" "), attributes: new Uint8Array(Rows * Columns).fill(0x07),
    cursor: [0, 0, false],
  };
  nodes.set(number, node);
  refreshCount();
  return node;
}

export function dropNode(node) {
  visibility.unobserve(node.element);
  shownThumbnails.delete(node.number);
  if (node.thumbnail) node.thumbnail.dispose();
  node.element.remove();
  nodes.delete(node.number);
  refreshCount();
}

export function refreshCount() {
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

// The server sends cells only for the thumbnails in view (and the node full size): with many nodes most are
// scrolled away, and neither the panel nor the page spends anything on them until they come into view.
export const shownThumbnails = new Set();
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
