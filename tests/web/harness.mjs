// What the browser player's tests share: the content server with the player
// beside its books (`quandelle serve --web`, cross-origin isolated as the
// player's threads need), headless Chromium, the player opened at an
// address with its log lines, animation frames, and canvas pictures
// compared with native frames.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

// A pixel differs when a channel is off by more than this (the same
// renderer on two GLs: edges and text are rasterised a little apart); the
// picture matches when at most this share of its pixels differ (the
// progress bar moves with the browser's clock, the native run's with a
// virtual one). A canvas left in the clear colour differs everywhere.
export const kChannelTolerance = 8;
export const kDifferentShare = 0.02;
export const kLineTimeoutMs = 30000;

// `quandelle serve --root ROOT --web WEB_DIR` on a free port, with `extra`
// arguments; resolves with { origin, stop() } once it listens.
export async function startServer(quandelle, root, webDir, extra = []) {
  return serve([quandelle, 'serve', '--port', '0', '--root', root, '--web', webDir, '--quiet', ...extra]);
}

// The servers the cases that read the requests run against: `quandelle
// serve`, and nginx with the deployment's configuration
// (tests/deploy/nginx-serve), which prints its requests in the same form.
export const kServerKinds = ['serve', 'nginx'];
const kNginxServe = fileURLToPath(new URL('../deploy/nginx-serve', import.meta.url));

// As startServer, with the server's line per request ("GET /path RANGE ->
// STATUS") kept in `requests` as they come; `kind` is one of kServerKinds.
export async function startLoggingServer(quandelle, root, webDir, kind = 'serve') {
  const requests = [];
  const command = kind === 'nginx'
    ? [kNginxServe, '--root', root, '--web', webDir, '--log-requests']
    : [quandelle, 'serve', '--port', '0', '--root', root, '--web', webDir];
  const server = await serve(command, (line) => {
    if (/ -> \d+$/.test(line)) requests.push(line);
  });
  return { ...server, requests };
}

async function serve([program, ...args], onLine = () => {}) {
  const server = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const origin = await new Promise((resolve, reject) => {
    let text = '';
    let partial = '';
    server.stdout.on('data', (data) => {
      text += data;
      const found = text.match(/ at (https?:\/\/[^/]+)\//);
      if (found) resolve(found[1]);
      const lines = (partial + data).split('\n');
      partial = lines.pop();
      lines.forEach(onLine);
    });
    server.on('exit', (code) => reject(new Error(`${program} ended (exit ${code}): ${text}`)));
  });
  return { origin, stop: () => server.kill('SIGTERM') };
}

// Headless Chromium with WebGL2 on SwiftShader, and `extra` flags.
export function launchBrowser(extra = []) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // Chromium will not start as root without giving up its sandbox; as any
    // other user it keeps it.
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--use-gl=angle', '--use-angle=swiftshader',
           '--enable-unsafe-swiftshader', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', ...extra],
  });
}

// Opens `address` in a new page of `browser` (a 1280 x 720 page: one pixel
// of the screen for one of the page). `lines` is its log so far,
// `waitFor(line)` resolves with the milliseconds from opening to that log
// line (a string, or a RegExp a line must match).
export async function openPlayer(browser, address) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 720 });
  const lines = [];
  const waiting = [];
  const opened = Date.now();
  const matches = (line, wanted) => (wanted instanceof RegExp ? wanted.test(line) : line === wanted);
  const take = (line) => {
    lines.push(line);
    for (const w of waiting.filter((w) => matches(line, w.line))) w.resolve(Date.now() - opened);
  };
  page.on('console', (message) => take(message.text()));
  page.on('pageerror', (error) => take(`page error: ${error.message}`));
  const waitFor = (line, timeoutMs = kLineTimeoutMs) =>
    lines.some((l) => matches(l, line)) ? Promise.resolve(0) : new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no log line "${line}" within ${timeoutMs} ms`)), timeoutMs);
      waiting.push({ line, resolve: (ms) => { clearTimeout(timer); resolve(ms); } });
    });
  await page.goto(address);
  return { page, lines, waitFor };
}

// Forgets the preferences the player keeps for `origin` (its data folder's
// IndexedDB database, platform/web/storage.js), so that the next page there
// starts as on its first visit (the manual shown), with the books it keeps.
export async function forgetPreferences(browser, origin) {
  const page = await browser.newPage();
  try {
    // A document of the origin that is not the player.
    await page.goto(`${origin}/quandelle.webmanifest`);
    await page.evaluate(() => new Promise((resolve, reject) => {
      const request = indexedDB.deleteDatabase('/data');
      request.onsuccess = resolve;
      request.onerror = () => reject(request.error);
    }));
  } finally {
    await page.close();
  }
}

// Resolves after `count` animation frames of the page.
export const frames = (page, count) => page.evaluate((count) => new Promise((resolve) => {
  const next = () => (--count > 0 ? requestAnimationFrame(next) : resolve());
  requestAnimationFrame(next);
}), count);

// The canvas's pixels as the page shows them, { width, height, data } (RGBA
// bytes; a WebGL canvas keeps no picture to read once its frame was shown).
export async function canvasPixels(page) {
  const shot = await (await page.$('#canvas')).screenshot({ encoding: 'base64' });
  return page.evaluate(async (shot) => {
    const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob());
    const scratch = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
    scratch.drawImage(picture, 0, 0);
    const image = scratch.getImageData(0, 0, picture.width, picture.height);
    return { width: image.width, height: image.height, data: Array.from(image.data) };
  }, shot);
}

// The share of the canvas's pixels that differ from the served picture
// `reference` (see kChannelTolerance); throws when the sizes differ.
export async function differentShare(page, reference) {
  const shot = await (await page.$('#canvas')).screenshot({ encoding: 'base64' });
  const result = await page.evaluate(async (shot, reference, channelTolerance) => {
    const pixels = async (blob) => {
      const picture = await createImageBitmap(blob);
      const scratch = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
      scratch.drawImage(picture, 0, 0);
      return scratch.getImageData(0, 0, picture.width, picture.height);
    };
    const shown = await pixels(await (await fetch(`data:image/png;base64,${shot}`)).blob());
    const expected = await pixels(await (await fetch(reference)).blob());
    if (shown.width !== expected.width || shown.height !== expected.height)
      return { size: `${shown.width}x${shown.height}, expected ${expected.width}x${expected.height}` };
    let different = 0;
    for (let i = 0; i < shown.data.length; i += 4) {
      const d = Math.max(Math.abs(shown.data[i] - expected.data[i]), Math.abs(shown.data[i + 1] - expected.data[i + 1]),
                         Math.abs(shown.data[i + 2] - expected.data[i + 2]));
      if (d > channelTolerance) ++different;
    }
    return { share: different / (shown.width * shown.height) };
  }, shot, reference, kChannelTolerance);
  if (result.size) throw new Error(`the canvas is ${result.size}`);
  return result.share;
}

// Throws unless the canvas matches the native frame `reference` (an
// address the page can fetch).
export async function expectPicture(page, what, reference) {
  const share = await differentShare(page, reference);
  console.log(`${what}: ${(share * 100).toFixed(2)}% of the pixels differ from the native frame`);
  if (share > kDifferentShare) throw new Error(`the canvas does not show ${what}`);
}

// Throws when the page's log holds an error.
export function expectNoErrors(player) {
  const errors = player.lines.filter((line) => line.startsWith('ERROR') || line.startsWith('page error'));
  if (errors.length) throw new Error(`errors in the page's log:\n  ${errors.join('\n  ')}`);
}
