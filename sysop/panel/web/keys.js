// The keys sent to the node full size once its keyboard is taken: the PC's keys typed on the computer's keyboard,
// and on-screen PC keys with a field to type in, for a phone that has none of them.
import { large, largeNode } from "./large.js?token={{TOKEN}}";
import { nodes } from "./nodes.js?token={{TOKEN}}";
import { send } from "./connection.js?token={{TOKEN}}";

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
