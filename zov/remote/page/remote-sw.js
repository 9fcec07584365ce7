// The phone page's service worker: it lets the page be added to a home screen and open
// without a connection. The page and its files are fetched from the computer first and
// kept for when it can't be reached; the daemon's answers (state, events, commands)
// always go to the network and are never kept.
"use strict";

const SHELL = "korvel-remote-3";
// The page, each of its script's modules and the files a home screen reads.
const FILES = [
  "/", "/remote.js", "/remote-kit.js", "/remote-phone.js", "/remote-sound.js", "/remote-playing.js",
  "/remote-music.js", "/remote-tune.js",
  "/remote.webmanifest", "/icon-192.png", "/icon-512.png", "/maskable-512.png", "/apple-touch-icon.png",
];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(SHELL).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((name) => name !== SHELL).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  // Every page opened in the remote's scope falls back on the kept page; only the page
  // itself is kept as it, not an answer of the daemon opened as a page.
  const navigation = request.mode === "navigate";
  const path = navigation ? "/" : url.pathname;
  if (!FILES.includes(path)) return;
  event.respondWith(
    fetch(request)
      .then((response) => {
        const page = (response.headers.get("Content-Type") || "").startsWith("text/html");
        if (response.ok && (!navigation || page)) {
          const copy = response.clone();
          caches.open(SHELL).then((cache) => cache.put(path, copy));
        }
        return response;
      })
      .catch(() => caches.match(path).then((kept) => kept || Response.error())));
});
