// What a family meets around the player in the browser: the player starts
// without a network after its first visit, and a new build replaces the one
// kept; the screenshot button gives a JPEG picture of the canvas, as a
// download or to the share sheet; the back button and Escape open the app's
// exit dialog and keep the page, a confirmed exit leaves it.
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The exit dialog's confirm button (WindowHost::Layout on the 1280 x 720
// screen), in pixels from the top left.
const kConfirmButton = { x: 526, y: 423 };

// The screenshot button (the panel's top row), in pixels from the top left.
const kShotButton = { x: 900, y: 50 };

// Resolves once `count` lines of the log are `line`.
async function linesSeen(lines, line, count, timeoutMs = 30000) {
  for (const start = Date.now(); lines.filter((l) => l === line).length < count;) {
    if (Date.now() - start > timeoutMs) throw new Error(`no ${count} log lines "${line}" within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The caches of the page's origin, once its service worker is active.
const keptCaches = (page) => page.evaluate(async () => {
  await navigator.serviceWorker.ready;
  return caches.keys();
});

// What the page knows of how it was served.
const served = (page) => page.evaluate(() => ({
  isolated: self.crossOriginIsolated,
  controlled: navigator.serviceWorker.controller !== null,
  marker: [...document.childNodes].some((node) => node.nodeType === Node.COMMENT_NODE && node.data === ' the next build '),
}));

async function clickAt(page, { x, y }) {
  const box = await (await page.$('#canvas')).boundingBox();
  await page.mouse.click(box.x + x * box.width / 1280, box.y + y * box.height / 720);
}

// The cases open the player without a camera (?camera=none), so that
// nothing moves on the canvas.

// Presses the screenshot button once the AR scene of the page's `visit`th
// load runs; resolves once the picture was saved, with the desktop's toasts,
// with the canvas's size and what it showed before the press (PNG, base64).
async function takeScreenshot({ page, lines }, visit = 1) {
  await linesSeen(lines, 'scene ARTarget active', visit);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const before = await (await page.$('#canvas')).screenshot({ encoding: 'base64' });
  const saving = () => lines.filter((line) => line.startsWith('toast: 正在保存图片到目录')).length;
  const [savingBefore, savedBefore] = [saving(), lines.filter((line) => line === 'toast: 图片保存成功!').length];
  await clickAt(page, kShotButton);
  await linesSeen(lines, 'toast: 图片保存成功!', savedBefore + 1);
  if (saving() !== savingBefore + 1) throw new Error('no saving toast before the picture was saved');
  const size = await page.evaluate(() => ({ width: Module.canvas.width, height: Module.canvas.height }));
  return { size, before };
}

// Throws unless the JPEG `bytes` (base64) decode to a picture of the
// canvas's size that shows what it showed (upright: not its mirror image).
async function expectCanvasPicture(page, base64, { size, before }) {
  const bytes = Buffer.from(base64, 'base64');
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) throw new Error('the picture is not a JPEG');
  const result = await page.evaluate(async (base64, shot) => {
    const pixels = async (url) => {
      const picture = await createImageBitmap(await (await fetch(url)).blob());
      const scratch = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
      scratch.drawImage(picture, 0, 0);
      return scratch.getImageData(0, 0, picture.width, picture.height);
    };
    const taken = await pixels(`data:image/jpeg;base64,${base64}`);
    const shown = await pixels(`data:image/png;base64,${shot}`);
    if (taken.width !== shown.width || taken.height !== shown.height) return { width: taken.width, height: taken.height };
    // The mean difference of the channels, as taken and turned upside down.
    let upright = 0, flipped = 0;
    const row = taken.width * 4;
    for (let i = 0; i < taken.data.length; ++i) {
      const mirrored = (taken.height - 1 - Math.floor(i / row)) * row + (i % row);
      upright += Math.abs(taken.data[i] - shown.data[i]);
      flipped += Math.abs(taken.data[mirrored] - shown.data[i]);
    }
    return { width: taken.width, height: taken.height, upright: upright / taken.data.length,
             flipped: flipped / taken.data.length };
  }, base64, before);
  if (result.width !== size.width || result.height !== size.height)
    throw new Error(`the picture is ${result.width}x${result.height}, the canvas ${size.width}x${size.height}`);
  console.log(`screenshot: ${result.width}x${result.height}, off the canvas by ${result.upright?.toFixed(2)} ` +
              `a channel on average (${result.flipped?.toFixed(2)} upside down)`);
  if (!(result.upright < 1 && result.upright < result.flipped / 4)) throw new Error('the picture does not show the canvas');
}

export const cases = [
  {
    name: 'offline after the first visit',
    async run({ quandelle, webDir, browser, harness }) {
      // A copy of the player served on its own, so that a next build can
      // replace it, beside a copy of the demo's site, whose book the player
      // fetches and keeps.
      const scratch = mkdtempSync(join(tmpdir(), 'quandelle-offline-'));
      cpSync(join(webDir, 'site'), scratch, { recursive: true });
      const web = join(scratch, 'web');
      cpSync(webDir, web, { recursive: true, filter: (path) => !path.includes('CMakeFiles') });
      const server = await harness.startServer(quandelle, scratch, web);
      let player;
      try {
        player = await harness.openPlayer(browser, `${server.origin}/index.html`);
        const { page, lines } = player;
        await player.waitFor('scene Start active');
        // The book fetched and kept before the page is loaded again.
        await linesSeen(lines, 'scene ARTarget active', 1, 90000);
        await page.waitForFunction(() => !quandelleSaving && !quandelleSaveAgain);
        const first = await keptCaches(page);
        if (first.length !== 1) throw new Error(`the first visit kept ${JSON.stringify(first)}`);
        // The browser would add it to the home screen.
        const devtools = await page.createCDPSession();
        const manifest = await devtools.send('Page.getAppManifest');
        if (manifest.errors.length) throw new Error(`the manifest: ${JSON.stringify(manifest.errors)}`);
        const { installabilityErrors } = await devtools.send('Page.getInstallabilityErrors');
        if (installabilityErrors.length) throw new Error(`not installable: ${JSON.stringify(installabilityErrors)}`);

        // The next build: its service worker keeps its own files, drops
        // the first build's, and the page it serves is the new one.
        const sw = join(web, 'sw.js');
        writeFileSync(sw, readFileSync(sw, 'utf8').replace(/const kVersion = '[^']*'/, "const kVersion = 'next'"));
        writeFileSync(join(web, 'index.html'), `${readFileSync(join(web, 'index.html'), 'utf8')}<!-- the next build -->\n`);
        await page.reload();
        for (const start = Date.now(); ; await new Promise((resolve) => setTimeout(resolve, 100))) {
          const kept = await keptCaches(page);
          if (kept.length === 1 && kept[0] === 'quandelle-player-next') break;
          if (Date.now() - start > 30000) throw new Error(`after the next build the caches are ${JSON.stringify(kept)}`);
        }
        // Its check of the book has ended (nothing to fetch) before the
        // server goes.
        await linesSeen(lines, 'scene ARTarget active', 2);

        // No server: the page, its program and its threads come from the
        // service worker, still cross-origin isolated, and the player starts.
        server.stop();
        await new Promise((resolve) => setTimeout(resolve, 200));
        const response = await page.reload();
        if (!response.fromServiceWorker()) throw new Error('the page did not come from the service worker');
        await linesSeen(lines, 'scene Start active', 3);
        await linesSeen(lines, 'scene ARTarget active', 3);
        const offline = await served(page);
        if (!offline.isolated || !offline.controlled || !offline.marker)
          throw new Error(`offline, the page is ${JSON.stringify(offline)}`);
        // What is not the player's own goes to the network, which is gone.
        const answers = await page.evaluate(() => Promise.all(
          [fetch('pellowa/jsp/ltf/ltf.jsp', { method: 'POST', body: 'book_id=1' }), fetch('books/demo.zip'),
           fetch('quandelle.wasm', { headers: { Range: 'bytes=0-3' } })]
            .map((answer) => answer.then(() => 'answered', () => 'no network'))));
        if (answers.some((answer) => answer !== 'no network'))
          throw new Error(`offline, the manifest check, a download and a range got ${answers}`);
        // The loading scene said that the server cannot be reached, and went
        // on with the book kept: the one error line offline.
        const unreachable = (line) => /^ERROR: checkNetwork: .*: no answer/.test(line);
        if (!player.lines.some(unreachable)) throw new Error('offline, the update reached a server');
        player.lines.splice(0, player.lines.length, ...player.lines.filter((line) => !unreachable(line)));
        return player;
      } finally {
        server.stop();
        rmSync(scratch, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'screenshot download',
    async run({ open, browser }) {
      const folder = mkdtempSync(join(tmpdir(), 'quandelle-download-'));
      const devtools = await browser.target().createCDPSession();
      try {
        await devtools.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
        const player = await open('?camera=none');
        const taken = await takeScreenshot(player);
        let files = [];
        for (const start = Date.now(); !files.length; await new Promise((resolve) => setTimeout(resolve, 100))) {
          files = readdirSync(folder).filter((name) => /^\d{14}\.jpg$/.test(name));
          if (Date.now() - start > 10000) throw new Error(`no picture downloaded: ${readdirSync(folder)}`);
        }
        await expectCanvasPicture(player.page, readFileSync(join(folder, files[0])).toString('base64'), taken);
        return player;
      } finally {
        await devtools.send('Browser.setDownloadBehavior', { behavior: 'default' });
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'screenshot share',
    async run({ open }) {
      // A browser with a share sheet for files: the picture goes there.
      const player = await open('?camera=none');
      await linesSeen(player.lines, 'scene ARTarget active', 1);
      await player.page.evaluateOnNewDocument(() => {
        navigator.canShare = (data) => Array.isArray(data.files);
        navigator.share = async (data) => {
          const [file] = data.files;
          const bytes = new Uint8Array(await file.arrayBuffer());
          let text = '';
          for (const byte of bytes) text += String.fromCharCode(byte);
          window.shared = { name: file.name, type: file.type, count: data.files.length, base64: btoa(text) };
        };
      });
      await player.page.reload();
      const taken = await takeScreenshot(player, 2);
      await player.page.waitForFunction(() => window.shared, { timeout: 10000 });
      const shared = await player.page.evaluate(() => window.shared);
      if (shared.count !== 1 || shared.type !== 'image/jpeg' || !/^\d{14}\.jpg$/.test(shared.name))
        throw new Error(`shared ${shared.count} files, ${shared.name} of type ${shared.type}`);
      await expectCanvasPicture(player.page, shared.base64, taken);
      return player;
    },
  },
  {
    name: 'back and escape open the exit dialog',
    async run({ open }) {
      const player = await open('?camera=none');
      const { page, lines } = player;
      const address = page.url();
      const kDialog = 'exit dialog: Quandelle', kCancelled = 'exit dialog cancelled', kAr = 'scene ARTarget active';
      await linesSeen(lines, kAr, 1);

      await page.keyboard.press('Escape');
      await linesSeen(lines, kDialog, 1);
      await page.keyboard.press('Escape');
      await linesSeen(lines, kCancelled, 1);

      // The browser's back button: the dialog again, and the page stays;
      // back once more closes it.
      for (let n = 2; n <= 3; ++n) {
        await page.evaluate(() => history.back());
        await linesSeen(lines, n === 2 ? kDialog : kCancelled, 2);
        if (page.url() !== address) throw new Error(`back left the player for ${page.url()}`);
      }

      // Confirmed, the exit leaves the player for the page before it.
      await page.goto('about:blank');
      await page.goto(address);
      await linesSeen(lines, kAr, 2);
      await page.keyboard.press('Escape');
      await linesSeen(lines, kDialog, 3);
      const box = await (await page.$('#canvas')).boundingBox();
      await Promise.all([page.waitForNavigation(),
                         page.mouse.click(box.x + kConfirmButton.x * box.width / 1280,
                                          box.y + kConfirmButton.y * box.height / 720)]);
      if (page.url() !== 'about:blank') throw new Error(`the confirmed exit went to ${page.url()}, not back`);
      return player;
    },
  },
];
