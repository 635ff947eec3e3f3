// The feature tracker in the browser beside the native one, on the same
// frames: bench_web_tracker_bench makes them (and times the native tracker
// on them), the player's page at ?bench=tracker times the browser's in
// headless Chromium (SwiftShader, wasm SIMD, one thread) and both figures
// are printed side by side with the goals.
//
//   node bench/web-tracker.mjs QUANDELLE WEB_DIR NATIVE_BENCH
//
// e.g. node bench/web-tracker.mjs build/quandelle build/web build/bench_web_tracker_bench
// (make web and make build first; tests/web's packages installed).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as harness from '../tests/web/harness.mjs';

const [quandelle, webDir, nativeBench] = process.argv.slice(2);
if (!quandelle || !webDir || !nativeBench) {
  console.error('usage: node bench/web-tracker.mjs QUANDELLE WEB_DIR NATIVE_BENCH');
  process.exit(2);
}

// The set among a content server's pictures, which it serves at
// pellowa/jsp/pictures/.
const books = mkdtempSync(join(tmpdir(), 'quandelle-web-tracker-'));
const set = join(books, 'pictures', 'tracker-set');
mkdirSync(set, { recursive: true });
const native = execFileSync(nativeBench, ['--write', set], { encoding: 'utf8' });
process.stdout.write(native);

const server = await harness.startServer(quandelle, books, webDir);
const browser = await harness.launchBrowser();
let wasm;
try {
  const player = await harness.openPlayer(browser,
    `${server.origin}/index.html?bench=tracker&set=/pellowa/jsp/pictures/tracker-set/`);
  await Promise.race([player.waitFor('bench: done', 600000), player.waitFor(/^ERROR: bench: failed/, 600000)]);
  wasm = player.lines.filter((line) => line.startsWith('wasm: ') || line.startsWith('ERROR: bench'));
  console.log(wasm.join('\n'));
} finally {
  await browser.close();
  server.stop();
  rmSync(books, { recursive: true });
}

const figure = (text, pattern) => { const m = text.match(pattern); return m ? Number(m[1]) : NaN; };
const rows = [
  ['detection frame 640x480, 20 pages, median ms', '<= 40', /detection[^:]*: median ([\d.]+)/],
  ['detection frame 640x480, 20 pages, p90 ms', '', /detection[^:]*: median [\d.]+ ms, p90 ([\d.]+)/],
  ['followed frame 640x480, median ms', '<= 10', /followed frame 640x480: median ([\d.]+)/],
  ['followed frame 640x480, p90 ms', '', /followed frame 640x480: median [\d.]+ ms, p90 ([\d.]+)/],
  ['followed frame, detection beside it, median ms', '', /beside it: median ([\d.]+)/],
];
const wasmText = wasm.join('\n');
console.log(`\n${'figure'.padEnd(48)}${'goal'.padEnd(8)}${'native'.padStart(8)}${'wasm'.padStart(8)}`);
for (const [name, goal, pattern] of rows)
  console.log(`${name.padEnd(48)}${goal.padEnd(8)}${figure(native, pattern).toFixed(1).padStart(8)}` +
              `${figure(wasmText, pattern).toFixed(1).padStart(8)}`);
process.exit(wasmText.includes('ERROR') ? 1 : 0);
