// The player's service worker: keeps the player's own files, so that the
// page starts without a network once it was opened, and so that it can be
// added to the home screen. make web writes the build's version (a hash of
// the files) and their list into the copy beside them: a new build is a new
// service worker, which fetches its files into a cache of its own, takes over
// and drops the caches of the builds before it.
//
// Nothing else comes from here: the books (kept by the player itself), the
// manifest check, downloads and pictures go to the network as they would
// without it. The answers it gives carry the headers that keep the page and
// its worker threads cross-origin isolated, whatever the cache kept.
const kVersion = '@WEB_VERSION@';
const kFiles = [@WEB_FILES@];
const kCachePrefix = 'quandelle-player-';
const kCache = kCachePrefix + kVersion;
const kIsolation = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
};

self.addEventListener('install', (event) => {
  // The files of this build: what the browser's cache holds only when the
  // server confirms it (a server that answers 304 then sends nothing again
  // of what the page has just fetched).
  event.waitUntil(caches.open(kCache)
    .then((cache) => cache.addAll(kFiles.map((file) => new Request(file, { cache: 'no-cache' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((key) => key.startsWith(kCachePrefix) && key !== kCache)
      .map((key) => caches.delete(key))))
    .then(() => self.clients.claim()));
});

// The player's file a request asks for ('' is the page), or null.
function playerFile(request) {
  if (request.method !== 'GET' || request.headers.has('Range')) return null;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return null;
  const file = url.pathname.slice(scope.pathname.length) || 'index.html';
  return kFiles.includes(file) ? file : null;
}

// A new answer with the kept one's body and type and the isolation headers
// (the kept one's encoding and length are the server's, not the body's).
async function isolated(kept) {
  const body = await kept.blob();
  const headers = new Headers(kIsolation);
  headers.set('Content-Type', kept.headers.get('Content-Type') || body.type);
  return new Response(body, { status: 200, headers });
}

self.addEventListener('fetch', (event) => {
  const file = playerFile(event.request);
  if (!file) return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(file))
    .then((kept) => (kept ? isolated(kept) : fetch(event.request))));
});
