// The README's picture of the browser player: the demo book's page Story
// taken as found through the address, 6 s later, as headless Chromium draws
// the canvas (WebGL2 on SwiftShader), served by `quandelle serve --web`.
//
// Usage: node tools/make-web-picture.mjs QUANDELLE WEB_DIR OUT.png
// (after make web; the packages of tests/web, which make web-test installs).
import { join } from 'node:path';
import * as harness from '../tests/web/harness.mjs';

const [quandelle, webDir, out] = process.argv.slice(2);
if (!quandelle || !webDir || !out) {
  console.error('usage: node tools/make-web-picture.mjs QUANDELLE WEB_DIR OUT.png');
  process.exit(2);
}
const server = await harness.startServer(quandelle, join(webDir, 'site'), webDir);
const browser = await harness.launchBrowser();
try {
  const player = await harness.openPlayer(browser, `${server.origin}/index.html?camera=none&manual=no&found=Story`);
  await player.waitFor('Trackable------ Story found');
  await new Promise((resolve) => setTimeout(resolve, 6000));
  harness.expectNoErrors(player);
  await (await player.page.$('#canvas')).screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  server.stop();
}
