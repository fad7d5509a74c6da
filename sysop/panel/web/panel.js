// The sysop's panel: every node's 80x25 screen as a live thumbnail, one node full size, and its keyboard once
// taken. The server sends the cells that changed as runs of UTF-8 glyphs with their PC attribute bytes; the page
// keeps each node's cells and draws them with xterm.js. The page's parts are modules of their own: the screens
// (screen.js), the nodes (nodes.js), the thumbnails, the alerts, the node full size, its keys and the connection.
import { BlinkMs, Rows, flipBlink } from "./screen.js?token={{TOKEN}}";
import { labelText, nodes, redrawBlinking, refreshLabel } from "./nodes.js?token={{TOKEN}}";
import { refreshCount, shownThumbnails } from "./thumbnails.js?token={{TOKEN}}";
import { startAlerts } from "./alerts.js?token={{TOKEN}}";
import { large, largeNode } from "./large.js?token={{TOKEN}}";
import "./keys.js?token={{TOKEN}}";
import { connect } from "./connection.js?token={{TOKEN}}";

setInterval(() => { flipBlink(); redrawBlinking(); }, BlinkMs);
// The counting labels (time left, the wait) move on once a second where they can be seen.
setInterval(() => {
  for (const node of nodes.values())
    if (shownThumbnails.has(node.number) || largeNode === node.number) refreshLabel(node);
}, 1000);
refreshCount();
startAlerts();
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
