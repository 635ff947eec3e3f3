// Sound in the browser: every source is mixed by the player's mixer into
// SDL's Web Audio output, which the browser starts only after the page's
// first touch; until then the manual's first page asks for it. A touch on
// the actor plays its sound: the mixer's output is no longer silent.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { filmPage } from './camera.mjs';

// The line that asks for the touch, under the manual's first page's text,
// in pixels from the top left of the screen: its band and its colour.
const kPromptBand = { top: 385, bottom: 415 };
const kPromptColour = [191, 77, 26];
const kPromptTolerance = 40;

// The canvas's pixels of the prompt's colour in its band.
async function promptPixels(page) {
  const shot = await (await page.$('#canvas')).screenshot({ encoding: 'base64' });
  return page.evaluate(async (shot, band, colour, tolerance) => {
    const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob());
    const scratch = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
    scratch.drawImage(picture, 0, 0);
    const { data } = scratch.getImageData(0, band.top, picture.width, band.bottom - band.top);
    let count = 0;
    for (let i = 0; i < data.length; i += 4)
      if (Math.abs(data[i] - colour[0]) + Math.abs(data[i + 1] - colour[1]) + Math.abs(data[i + 2] - colour[2]) <
          tolerance) ++count;
    return count;
  }, shot, kPromptBand, kPromptColour, kPromptTolerance);
}

const audioState = (page) => page.evaluate(() => Module.SDL2?.audioContext?.state ?? 'none');

// Counts what the mixer hands to Web Audio from now on: the output
// buffers SDL's script processor fills, their samples above silence and the
// loudest one. Read it with soundOut(page).
const listen = (page) => page.evaluate(() => {
  const node = Module.SDL2.audio.scriptProcessorNode;
  const fill = node.onaudioprocess;
  window.quandelleSound = { blocks: 0, loud: 0, peak: 0 };
  node.onaudioprocess = (event) => {
    fill(event);
    const out = event.outputBuffer;
    ++window.quandelleSound.blocks;
    for (let c = 0; c < out.numberOfChannels; ++c)
      for (const sample of out.getChannelData(c)) {
        const level = Math.abs(sample);
        if (level > 1e-3) ++window.quandelleSound.loud;
        if (level > window.quandelleSound.peak) window.quandelleSound.peak = level;
      }
  };
});
const soundOut = (page) => page.evaluate(() => ({ ...window.quandelleSound }));

// The fake camera films the tyrannosaur's page; the manual's button (its
// three pages), the lock button, and the locked actor's body, which the
// lock camera shows at the same place of the screen whatever the camera
// sees, in screen pixels from the top left.
const kRexPage = 'demo/Data/Datasets/Akonglong/Pages/Rex_0.png';
const kManualButton = { x: 640, y: 470 };
const kLockButton = { x: 1030, y: 50 };
const kLockedBody = { x: 600, y: 290 };
// Loud enough: a tenth of a second of the mixer's stereo output above
// silence, and a peak well above its noise.
const kLoudSamples = 9600;
const kLoudPeak = 0.05;

export const cases = [
  {
    name: 'touch starts the sound',
    async run({ open, harness }) {
      const player = await open('?camera=none');
      const { page } = player;
      await page.setViewport({ width: 1280, height: 720, hasTouch: true });
      await player.waitFor('scene ARTarget active');
      await harness.frames(page, 10);
      const before = await promptPixels(page);
      const stateBefore = await audioState(page);
      console.log(`before a touch: the sound is ${stateBefore}, the prompt ${before} pixels`);
      if (stateBefore !== 'suspended') throw new Error(`before a touch the sound is ${stateBefore}`);
      if (before < 200) throw new Error('the manual does not ask for a touch');

      // A finger's tap beside the manual.
      await page.touchscreen.tap(900, 600);
      await page.waitForFunction(() => Module.SDL2.audioContext.state === 'running', { timeout: 5000 });
      await harness.frames(page, 5);
      const after = await promptPixels(page);
      if (after > before / 20) throw new Error(`the prompt stays after the touch (${after} pixels)`);

      // Running, the output is fed (silence: nothing plays yet).
      await listen(page);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const out = await soundOut(page);
      console.log(`after a touch: ${out.blocks} blocks mixed, ${out.loud} samples above silence`);
      if (out.blocks === 0) throw new Error('the running sound is not fed by the mixer');
      return player;
    },
  },
  {
    name: 'a touch on the actor plays its sound',
    async run({ harness, origin }) {
      // A browser of its own, with the fake camera.
      const folder = mkdtempSync(join(tmpdir(), 'quandelle-sound-'));
      const browser = await harness.launchBrowser(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-video-capture=${filmPage(kRexPage, folder)}`]);
      try {
        const player = await harness.openPlayer(browser, `${origin}/index.html?camera=device`);
        const { page } = player;
        await page.setViewport({ width: 1280, height: 720, hasTouch: true });
        await player.waitFor('Trackable------ Rex_0 found');
        // The manual's taps start the sound; the lock holds the actor still.
        for (let i = 0; i < 3; ++i) {
          await harness.frames(page, 10);
          await page.touchscreen.tap(kManualButton.x, kManualButton.y);
        }
        await page.waitForFunction(() => Module.SDL2.audioContext.state === 'running', { timeout: 5000 });
        await page.touchscreen.tap(kLockButton.x, kLockButton.y);
        await harness.frames(page, 30);
        await listen(page);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        const quiet = await soundOut(page);
        if (quiet.blocks === 0 || quiet.loud > 0) throw new Error(`before the touch: ${JSON.stringify(quiet)}`);

        await page.touchscreen.tap(kLockedBody.x, kLockedBody.y);
        let out = quiet;
        for (const until = Date.now() + 5000; Date.now() < until && out.loud < kLoudSamples;) {
          await new Promise((resolve) => setTimeout(resolve, 100));
          out = await soundOut(page);
        }
        console.log(`a touch on the actor: ${out.loud} samples above silence, peak ${out.peak.toFixed(2)}`);
        if (out.loud < kLoudSamples || out.peak < kLoudPeak) throw new Error('the touch on the actor played nothing');
        harness.expectNoErrors(player);
      } finally {
        await browser.close();
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
];
