// The node full size: its terminal, its label, and the buttons that take and give back its keyboard.
import { Columns, LargeFont, Rows, cursorSequence, drawCells, makeTerminal, naturalSize, useCanvas }
  from "./screen.js?token={{TOKEN}}";
import { labelText, nodes } from "./nodes.js?token={{TOKEN}}";
import { dropNode } from "./thumbnails.js?token={{TOKEN}}";
import { send } from "./connection.js?token={{TOKEN}}";

// The node shown full size; 0 when none is.
export let largeNode = 0;
export const large = {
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
export function fitLarge() {
  if (!large.terminal) return;
  const font = largeFont();
  if (large.terminal.options.fontSize !== font) large.terminal.options.fontSize = font;
  const size = naturalSize(font);
  large.screen.style.width = `${size.width}px`;
  large.screen.style.height = `${size.height}px`;
}
window.addEventListener("resize", fitLarge);

export function openLarge(number) {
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

export function closeLarge() {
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

export function refreshLarge() {
  const node = nodes.get(largeNode);
  if (!node) return;
  large.label.textContent = labelText(node);
  large.element.classList.toggle("ended", node.ended);
  const s = node.status;
  large.take.hidden = node.ended || s.mine;
  large.release.hidden = node.ended || !s.mine;
  large.take.textContent = s.holder ? `Take over the keyboard from ${s.holder}` : "Take keyboard";
  large.keys.hidden = node.ended || !s.mine;
  large.hint.textContent = node.ended ? "The door has ended." : s.mine ? keysHint() : "Watching.";
}

// What the sysop's keys are: a computer's keyboard has them all; a phone or tablet, which has no F-keys, Shift,
// Ctrl or Alt of its own, has the keys on the screen and the field to type in.
const touchOnly = window.matchMedia("(hover: none) and (pointer: coarse)");
function keysHint() {
  return touchOnly.matches
    ? "Your keys go to the door: the keys below (ESC, F1-F10, Alt then a key, the cursor and page keys, Enter) " +
      "and what you type in the field."
    : "Your keys go to the door: F1-F12 with Shift, Ctrl or Alt, Alt letters, cursor and page keys, ESC.";
}

// One tap takes the keyboard, from whoever holds it: the button says from whom before it is pressed.
large.take.addEventListener("click", () => {
  const node = nodes.get(largeNode);
  if (node) send({ t: "take", n: largeNode, over: !!node.status.holder });
});
large.release.addEventListener("click", () => send({ t: "release", n: largeNode }));
document.getElementById("close").addEventListener("click", closeLarge);
