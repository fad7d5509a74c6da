// Calling for the sysop's attention when a caller starts to wait or pages: the browser's notification (from the
// page, or from its service worker where a browser shows them only from one) and, when chosen, a chime.
import { doingText, nodes } from "./nodes.js?token={{TOKEN}}";
import { openLarge } from "./large.js?token={{TOKEN}}";
import { token } from "./connection.js?token={{TOKEN}}";

// A caller found waiting when the page opens calls for the sysop only if the wait began this recently.
export const FreshWaitMs = 10000;
const alerts = { button: document.getElementById("alerts"), sound: document.getElementById("sound"), audio: null };

// Called once the page's modules are all loaded.
export function startAlerts() {
  registerWorker();
  refreshAlerts();
}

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
function registerWorker() {
  if (!("serviceWorker" in navigator) || !window.isSecureContext) return;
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

// What calls for the sysop, after the caller's name: "paged the sysop".
export function callForAttention(node, text) {
  chime();
  if (!("Notification" in window) || Notification.permission !== "granted") return;
  const who = node.status.caller || "A caller";
  const title = `Node ${node.number}: ${who} ${text}`;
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
