// The panel's service worker: it only shows the page's notifications where a browser shows them from a service
// worker alone (Chrome on Android), and brings the page forward with the node opened when one is tapped. It
// fetches nothing and keeps nothing.
"use strict";

self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  const node = event.notification.data && event.notification.data.node;
  event.waitUntil(self.clients.matchAll({ type: "window", includeUncontrolled: true }).then((pages) => {
    for (const page of pages) {
      page.postMessage({ t: "open", n: node });
      return page.focus();
    }
    return undefined;
  }));
});
