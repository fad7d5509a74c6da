// A node's 80x25 PC screen drawn with xterm.js: the terminals, their sizes, and the escape sequences that draw a
// node's cells (UTF-8 glyphs with their PC attribute bytes) as they look in the current blink phase.

import { AnsiColours } from "./palette.js?token={{TOKEN}}";

export const Rows = 25;
export const Columns = 80;
// The PC's 16 colours as a VGA shows them (palette.js, made from warden-replay's pictures' palette), named as
// xterm's theme names them: xterm's "yellow" is the PC's brown.
const ThemeNames = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white", "brightBlack", "brightRed",
  "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite"];
const Palette = Object.fromEntries(ThemeNames.map((name, i) => [name, AnsiColours[i]]));
Object.assign(Palette, { background: AnsiColours[0], foreground: AnsiColours[7], cursor: AnsiColours[7] });
// A PC colour number (blue 1, green 2, red 4) to xterm's palette index (red 1, green 2, blue 4).
const PcToAnsi = [0, 4, 2, 6, 1, 5, 3, 7];
// The PC's text blink: the blinking cells are shown and hidden every 16 frames of 60 Hz.
export const BlinkMs = 267;
// A thumbnail's terminal is drawn at this font size and scaled to fill its card's width, its height following the
// 80x25 screen's own proportions: the card shows the screen edge to edge, whatever size the font's cells come to.
export const ThumbnailFont = 8;
export const LargeFont = 16;
// The size of a terminal as drawn, before any scaling, measured once for each font size on a terminal that is
// never shown (with the renderer the shown ones use), so that a thumbnail not yet drawn takes its place.
const naturalSizes = new Map();
export function naturalSize(fontSize) {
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
export function fitTerminal(box, fontSize, width) {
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

let blinkOn = true;
export function flipBlink() { blinkOn = !blinkOn; }

function colour(pc) { return PcToAnsi[pc & 7] + (pc & 8); }

export function makeTerminal(fontSize) {
  return new Terminal({
    cols: Columns, rows: Rows, scrollback: 0, fontSize, fontFamily: "DejaVu Sans Mono, monospace",
    theme: Palette, disableStdin: true, cursorBlink: false, customGlyphs: true, drawBoldTextInBrightColors: false,
    allowProposedApi: false,
  });
}

// xterm.js's canvas renderer: a changed row costs one canvas draw instead of rebuilding its DOM, several times
// cheaper for a page of many thumbnails.
export function useCanvas(terminal) {
  if (window.CanvasAddon) terminal.loadAddon(new window.CanvasAddon.CanvasAddon());
}

// The escape sequence that draws cells [from, to) of a node's model as they look in this blink phase.
export function drawCells(node, from, to) {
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

export function cursorSequence(node) {
  const [row, column, visible] = node.cursor;
  return `\x1b[${row + 1};${column + 1}H` + (visible ? "\x1b[?25h" : "\x1b[?25l");
}
