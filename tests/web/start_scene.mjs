// The browser player's first test: headless Chromium opens the served page,
// the player starts, and the canvas shows the demo's start scene as the
// native player draws it (a frame the native headless run recorded).
//
// Usage: node start_scene.mjs WEB_DIR REFERENCE_PNG
// Exits 0 when the canvas matches, 1 with what differed otherwise.
import puppeteer from 'puppeteer-core';
import { serve } from './serve.mjs';

const [webDir, reference] = process.argv.slice(2);
if (!webDir || !reference) {
  console.error('usage: node start_scene.mjs WEB_DIR REFERENCE_PNG');
  process.exit(2);
}

// A pixel differs when a channel is off by more than this (both pictures
// come from the same renderer); the picture matches when at most this share
// of its pixels differ (the progress bar moves with the browser's clock, the
// native run's with a virtual one). A canvas left in the clear colour differs
// everywhere.
const kChannelTolerance = 8;
const kDifferentShare = 0.02;
const kStartTimeoutMs = 30000;

const server = await serve(webDir, { '/reference.png': reference });
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
let failed = false;
try {
  const page = await browser.newPage();
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  page.on('pageerror', (error) => lines.push(`page error: ${error.message}`));
  const opened = Date.now();
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the start scene did not become active')), kStartTimeoutMs);
    page.on('console', (message) => {
      if (message.text() === 'scene Start active') {
        clearTimeout(timer);
        resolve(Date.now() - opened);
      }
    });
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  const startMs = await started;
  // A few animation frames, so that the scene has been laid out and drawn.
  await page.evaluate(() => new Promise((resolve) => {
    let left = 5;
    const next = () => (--left ? requestAnimationFrame(next) : resolve());
    requestAnimationFrame(next);
  }));
  const result = await page.evaluate(async (channelTolerance) => {
    const canvas = document.getElementById('canvas');
    const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const picture = await createImageBitmap(await (await fetch('reference.png')).blob());
    const scratch = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
    scratch.drawImage(picture, 0, 0);
    const expected = scratch.getImageData(0, 0, picture.width, picture.height);
    if (shown.width !== expected.width || shown.height !== expected.height)
      return { size: `${shown.width}x${shown.height}, expected ${expected.width}x${expected.height}` };
    let different = 0;
    for (let i = 0; i < shown.data.length; i += 4) {
      const d = Math.max(Math.abs(shown.data[i] - expected.data[i]), Math.abs(shown.data[i + 1] - expected.data[i + 1]),
                         Math.abs(shown.data[i + 2] - expected.data[i + 2]));
      if (d > channelTolerance) ++different;
    }
    return { pixels: shown.width * shown.height, different };
  }, kChannelTolerance);
  if (result.size) {
    console.error(`web start scene: the canvas is ${result.size}`);
    failed = true;
  } else {
    const share = result.different / result.pixels;
    console.log(`web start scene: active ${startMs} ms after the page was opened; ` +
                `${(share * 100).toFixed(2)}% of the pixels differ from the native frame`);
    if (share > kDifferentShare) {
      console.error(`web start scene: the canvas does not show the start scene ` +
                    `(${result.different} of ${result.pixels} pixels differ)`);
      failed = true;
    }
  }
  const errors = lines.filter((line) => line.startsWith('ERROR') || line.startsWith('page error'));
  if (failed || errors.length) console.error(`the page's log:\n  ${lines.join('\n  ')}`);
} catch (error) {
  console.error(`web start scene: ${error.message}`);
  failed = true;
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
