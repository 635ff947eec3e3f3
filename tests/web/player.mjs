// The browser player in headless Chromium, against the build served by
// `quandelle serve --web` (cross-origin isolated, as the player's threads
// need):
//  - the canvas shows the demo's start scene as the native player draws it
//    (a frame the native headless run recorded with the same renderer, on
//    OpenGL there and WebGL2 here);
//  - the category menu (?menu=1), text and all, looks as the native
//    player's does, and a click on the canvas reaches the app as the desktop
//    window's does: the dinosaur button opens the loading scene, clicked
//    with the mouse or tapped with a finger.
//
// Usage: node player.mjs QUANDELLE WEB_DIR START_PNG MENU_PNG, the native
// frames given by their paths inside WEB_DIR.
// Exits 0 when every case passed, 1 with what failed otherwise.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [quandelle, webDir, startReference, menuReference] = process.argv.slice(2);
if (!quandelle || !webDir || !startReference || !menuReference) {
  console.error('usage: node player.mjs QUANDELLE WEB_DIR START_PNG MENU_PNG');
  process.exit(2);
}

// A pixel differs when a channel is off by more than this (the same
// renderer on two GLs: edges and text are rasterised a little apart); the
// picture matches when at most this share of its pixels differ (the
// progress bar moves with the browser's clock, the native run's with a
// virtual one). A canvas left in the clear colour differs everywhere.
const kChannelTolerance = 8;
const kDifferentShare = 0.02;
const kLineTimeoutMs = 30000;
// The dinosaur button of the category menu, in screen pixels from the top
// left of the 1280 x 720 screen.
const kMenuButton = { x: 235, y: 250 };

// The content server on a free port, with no books: the player beside them.
const books = mkdtempSync(join(tmpdir(), 'quandelle-web-'));
const server = spawn(quandelle, ['serve', '--root', books, '--web', webDir,
                                 '--port', '0', '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
const origin = await new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', (data) => {
    text += data;
    const found = text.match(/ at (http:\/\/[^/]+)\//);
    if (found) resolve(found[1]);
  });
  server.on('exit', (code) => reject(new Error(`quandelle serve ended (exit ${code}): ${text}`)));
});
const address = `${origin}/index.html`;
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  // Chromium will not start as root without giving up its sandbox; as any
  // other user it keeps it.
  args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--use-gl=angle', '--use-angle=swiftshader',
         '--enable-unsafe-swiftshader', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});

// Opens the player at `query`; `lines` is its log so far, `waitFor(line)`
// resolves with the milliseconds from opening to that log line.
async function openPlayer(query) {
  const page = await browser.newPage();
  // The canvas then takes the whole page: one pixel of the screen for one
  // of the page.
  await page.setViewport({ width: 1280, height: 720 });
  const lines = [];
  const waiting = [];
  const opened = Date.now();
  const take = (line) => {
    lines.push(line);
    for (const w of waiting.filter((w) => w.line === line)) w.resolve(Date.now() - opened);
  };
  page.on('console', (message) => take(message.text()));
  page.on('pageerror', (error) => take(`page error: ${error.message}`));
  const waitFor = (line) => lines.includes(line) ? Promise.resolve(0) : new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no log line "${line}" within ${kLineTimeoutMs} ms`)), kLineTimeoutMs);
    waiting.push({ line, resolve: (ms) => { clearTimeout(timer); resolve(ms); } });
  });
  await page.goto(address + query);
  return { page, lines, waitFor };
}

// Resolves after `count` animation frames of the page.
const frames = (page, count) => page.evaluate((count) => new Promise((resolve) => {
  const next = () => (--count > 0 ? requestAnimationFrame(next) : resolve());
  requestAnimationFrame(next);
}), count);

// The share of the canvas's pixels that differ from the served picture
// `reference` (see kChannelTolerance); throws when the sizes differ.
async function differentShare(page, reference) {
  // What the page shows of the canvas (a WebGL canvas keeps no picture to
  // read once its frame was shown).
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

// Throws unless the canvas matches the native frame `reference`.
async function expectPicture(page, what, reference) {
  const share = await differentShare(page, reference);
  console.log(`${what}: ${(share * 100).toFixed(2)}% of the pixels differ from the native frame`);
  if (share > kDifferentShare) throw new Error(`the canvas does not show ${what}`);
}

async function startScene() {
  const player = await openPlayer('');
  const startMs = await player.waitFor('scene Start active');
  console.log(`start scene: active ${startMs} ms after the page was opened`);
  await frames(player.page, 5);
  await expectPicture(player.page, 'the start scene', startReference);
  return player;
}

// A tap of a finger on the dinosaur button in a page of a touch screen.
async function menuTap() {
  const player = await openPlayer('?menu=1');
  await player.page.setViewport({ width: 800, height: 600, hasTouch: true });
  await player.waitFor('scene UIScene active');
  await frames(player.page, 5);
  const box = await (await player.page.$('#canvas')).boundingBox();
  await player.page.touchscreen.tap(box.x + kMenuButton.x * box.width / 1280, box.y + kMenuButton.y * box.height / 720);
  await player.waitFor('scene LoadingScene active');
  console.log('menu tap: the dinosaur button opened the loading scene');
  return player;
}

async function menuClick() {
  const player = await openPlayer('?menu=1');
  await player.waitFor('scene UIScene active');
  await frames(player.page, 5);
  await expectPicture(player.page, 'the category menu', menuReference);
  // A smaller page: the canvas is scaled down, and the point clicked is
  // scaled back to the screen's.
  await player.page.setViewport({ width: 800, height: 600 });
  await frames(player.page, 2);
  const box = await (await player.page.$('#canvas')).boundingBox();
  await player.page.mouse.click(box.x + kMenuButton.x * box.width / 1280, box.y + kMenuButton.y * box.height / 720);
  await player.waitFor('scene LoadingScene active');
  console.log('menu click: the dinosaur button opened the loading scene');
  return player;
}

let failed = false;
for (const [name, run] of [['start scene', startScene], ['menu click', menuClick], ['menu tap', menuTap]]) {
  let player;
  try {
    player = await run();
    const errors = player.lines.filter((line) => line.startsWith('ERROR') || line.startsWith('page error'));
    if (errors.length) throw new Error(`errors in the page's log:\n  ${errors.join('\n  ')}`);
  } catch (error) {
    console.error(`${name}: ${error.message}`);
    failed = true;
  } finally {
    if (player) await player.page.close();
  }
}
await browser.close();
server.kill('SIGTERM');
rmSync(books, { recursive: true });
process.exit(failed ? 1 : 0);
