// The browser player's figures in headless Chromium (WebGL2 on SwiftShader),
// served by `quandelle serve --web`, each beside its native counterpart:
//
// - a frame of three actors and the panel at 1280 x 720 (the pages Rex_1,
//   Story and Truck taken as found through the address, as
//   desktop_frame_bench does natively): the mean time between the player's
//   animation frames, which the browser paces by what its GPU process
//   finishes, and the main thread's share of it (the engine's frame and the
//   renderer's calls). Goal: 33 ms (the mean). Native: bench_desktop_frame_bench on
//   llvmpipe.
// - the first frame after the page starts loading from a warm cache (the
//   browser's cache filled by a first visit): from the navigation's start to
//   the end of the player's first animation frame, the median of five
//   loads. Goal: 3 s. Native: `quandelle play --headless --frames 1
//   --record DIR` from its start to its end, its one frame drawn by the
//   OpenGL renderer on llvmpipe and written.
// - the player's .wasm and .js (runtime and worker) with brotli. Goal: 2.5 MB.
//
// Usage: node bench/web-player-bench.mjs QUANDELLE WEB_DIR [FRAMES]
// (make web-bench). The native figures need bench_desktop_frame_bench beside
// QUANDELLE; without it they are left out.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as harness from '../tests/web/harness.mjs';

const [quandelle, webDir, framesArg] = process.argv.slice(2);
if (!quandelle || !webDir) {
  console.error('usage: node bench/web-player-bench.mjs QUANDELLE WEB_DIR [FRAMES]');
  process.exit(2);
}
const kFrames = Number(framesArg ?? 300);
const kPages = ['Rex_1', 'Story', 'Truck'];
const kLoads = 5;

// Times every animation frame callback of the page: its start on the
// frame's clock, and how long it ran on the main thread. Installed before
// the page's own scripts run.
function timeAnimationFrames() {
  const frames = [];
  self.animationFrames = frames;
  const request = self.requestAnimationFrame.bind(self);
  self.requestAnimationFrame = (callback) => request((time) => {
    const start = performance.now();
    callback(time);
    frames.push({ time, start, ms: performance.now() - start });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function openTimed(browser, address) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 720 });
  await page.evaluateOnNewDocument(timeAnimationFrames);
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  page.on('pageerror', (error) => lines.push(`page error: ${error.message}`));
  await page.goto(address);
  return { page, lines };
}

async function until(what, test, timeoutMs = 60000) {
  for (const start = Date.now(); Date.now() - start < timeoutMs;) {
    if (await test()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what}: not within ${timeoutMs} ms`);
}

// The frame of three actors: the pages found one by one, their models
// loaded, then kFrames frames measured.
async function threeActorsFrame(browser, origin) {
  const { page, lines } = await openTimed(browser, `${origin}/index.html?camera=none&manual=no&found=${kPages.join(',')}`);
  await until('the three pages found', () => lines.includes(`web: the address finds page ${kPages.at(-1)}`));
  // Every actor's model loads on the workers; two seconds more let the last
  // one land and its first clips start.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const errors = lines.filter((line) => line.startsWith('ERROR') || line.startsWith('page error'));
  if (errors.length) throw new Error(`errors in the page's log:\n  ${errors.join('\n  ')}`);
  const from = await page.evaluate(() => self.animationFrames.length);
  await until('the frames measured', () => page.evaluate((n) => self.animationFrames.length >= n, from + kFrames + 1));
  const frames = (await page.evaluate(() => self.animationFrames)).slice(from, from + kFrames + 1);
  await page.screenshot({ path: join(tmpdir(), 'quandelle-web-bench-three-actors.png') });
  await page.close();
  const intervals = frames.slice(1).map((f, i) => f.time - frames[i].time);
  return {
    interval: intervals.reduce((a, b) => a + b, 0) / intervals.length,
    median: median(intervals),
    worst: Math.max(...intervals),
    mainThread: frames.reduce((a, f) => a + f.ms, 0) / frames.length,
  };
}

// From a navigation's start to the end of the player's first frame, with
// the browser's cache filled by a first load.
async function firstFrame(browser, origin) {
  const times = [];
  for (let load = 0; load <= kLoads; ++load) {
    const { page } = await openTimed(browser, `${origin}/index.html`);
    await until('the first frame', () => page.evaluate(() => self.animationFrames.length > 0));
    const frame = await page.evaluate(() => self.animationFrames[0]);
    times.push(frame.start + frame.ms);
    await page.close();
  }
  return { cold: times[0], warm: median(times.slice(1)) };
}

function brotliSizes() {
  const files = ['quandelle.wasm', 'quandelle.js', 'quandelle.worker.js'];
  const sizes = files.map((f) => [f, statSync(join(webDir, `${f}.br`)).size]);
  return { sizes, total: sizes.reduce((a, [, s]) => a + s, 0) };
}

// The native figures: desktop_frame_bench's frame, and a headless play of
// one recorded frame from start to end (the median of kLoads).
function native() {
  const bench = join(dirname(quandelle), 'bench_desktop_frame_bench');
  if (!existsSync(bench)) return null;
  const text = execFileSync(bench, ['120'], { encoding: 'utf8' });
  const frame = Number(text.match(/frame: ([\d.]+) ms mean/)?.[1]);
  const folder = mkdtempSync(join(tmpdir(), 'quandelle-web-bench-native-'));
  const demo = join(dirname(fileURLToPath(import.meta.url)), '..', 'demo');
  const times = [];
  for (let run = 0; run < kLoads; ++run) {
    const start = performance.now();
    execFileSync(quandelle, ['play', '--headless', '--content', demo, '--data', join(folder, 'data'), '--storage',
                             folder, '--frames', '1', '--record', join(folder, `frames-${run}`)], { stdio: 'ignore' });
    times.push(performance.now() - start);
  }
  rmSync(folder, { recursive: true });
  return { frame, first: median(times) };
}

const server = await harness.startServer(quandelle, join(webDir, 'site'), webDir);
const browser = await harness.launchBrowser();
try {
  const frame = await threeActorsFrame(browser, server.origin);
  const load = await firstFrame(browser, server.origin);
  const size = brotliSizes();
  const nativeFigures = native();
  const version = await browser.version();
  console.log(`browser player, ${version}, WebGL2 on SwiftShader, 1280x720`);
  console.log(`  frame of three actors and the panel: ${frame.interval.toFixed(1)} ms between frames (goal <= 33), ` +
              `median ${frame.median.toFixed(1)} ms, worst ${frame.worst.toFixed(1)} ms; main thread ${frame.mainThread.toFixed(1)} ms of it` +
              (nativeFigures ? `; native ${nativeFigures.frame.toFixed(2)} ms (desktop_frame_bench, llvmpipe)` : ''));
  console.log(`  first frame from a warm cache: ${(load.warm / 1000).toFixed(2)} s after the page starts loading ` +
              `(goal <= 3), median of ${kLoads}; first visit ${(load.cold / 1000).toFixed(2)} s` +
              (nativeFigures ? `; native ${(nativeFigures.first / 1000).toFixed(2)} s (play --headless, one frame recorded)` : ''));
  console.log(`  .wasm + .js with brotli: ${(size.total / 1e6).toFixed(2)} MB (goal <= 2.5): ` +
              size.sizes.map(([f, s]) => `${f} ${(s / 1e6).toFixed(2)} MB`).join(', '));
} finally {
  await browser.close();
  server.stop();
}
