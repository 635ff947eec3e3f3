// The browser player's tests in headless Chromium: every module of cases/
// exports `cases`, a list of { name, run(context) }; a case returns the
// player it opened (its page is closed and its log checked for errors
// afterwards) or nothing. The context holds the native binary, the player's
// folder, the shared browser and content server (`books`: a copy of the
// demo's served tree that make web writes beside the player, site/, whose
// book the player fetches; the player beside it) and the harness.
//
// Usage: node run.mjs QUANDELLE WEB_DIR [CASE_NAME_PART]
// Exits 0 when every case passed, 1 with what failed otherwise.
import { cpSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as harness from './harness.mjs';

const [quandelle, webDir, only] = process.argv.slice(2);
if (!quandelle || !webDir) {
  console.error('usage: node run.mjs QUANDELLE WEB_DIR [CASE_NAME_PART]');
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const modules = readdirSync(join(here, 'cases')).filter((f) => f.endsWith('.mjs')).sort();
const cases = [];
for (const file of modules)
  for (const c of (await import(pathToFileURL(join(here, 'cases', file)))).cases)
    if (!only || c.name.includes(only)) cases.push(c);

// The player fetches its book from there on its first use.
const books = mkdtempSync(join(tmpdir(), 'quandelle-web-'));
cpSync(join(webDir, 'site'), books, { recursive: true });
const server = await harness.startServer(quandelle, books, webDir);
const browser = await harness.launchBrowser();
const context = { quandelle, webDir, books, origin: server.origin, browser, harness,
                  // Each case's page begins with the preferences of a first
                  // visit; the books fetched by an earlier case stay.
                  open: async (query = '') => {
                    await harness.forgetPreferences(browser, server.origin);
                    return harness.openPlayer(browser, `${server.origin}/index.html${query}`);
                  } };

let failed = false;
for (const { name, run } of cases) {
  let player;
  try {
    player = await run(context);
    if (player) harness.expectNoErrors(player);
    console.log(`ok: ${name}`);
  } catch (error) {
    console.error(`FAILED: ${name}: ${error.message}`);
    failed = true;
  } finally {
    if (player) await player.page.close();
  }
}
await browser.close();
server.stop();
rmSync(books, { recursive: true });
process.exit(failed ? 1 : 0);
