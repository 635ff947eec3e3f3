// The camera and the feature tracker in the browser: the synthetic camera
// films the book's pages, or the device's camera (Chromium's fake one,
// playing a demo page seen at an angle, with noise) films one; the tracker
// (on a worker) finds them in its pictures, and the page's actor is drawn
// standing on the page. Without a camera, or without the permission to use
// it, one line says so over the canvas and the synthetic camera films.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
//
// The actor is seen by its plate's colour, which no page picture of the
// demo has (the flat light green under every actor's feet).
const kPlate = [179, 224, 155];
const kPlateTolerance = 6;
// The share of the canvas the plate covers when an actor stands on a page
// in view (measured: 0.7 % to 3 %, with the manual over part of it).
const kActorShare = 0.003;

// The share of the canvas's pixels that have the plate's colour.
export async function plateShare(page) {
  const shot = await (await page.$('#canvas')).screenshot({ encoding: 'base64' });
  return page.evaluate(async (shot, plate, tolerance) => {
    const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob());
    const scratch = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
    scratch.drawImage(picture, 0, 0);
    const { data } = scratch.getImageData(0, 0, picture.width, picture.height);
    let plated = 0;
    for (let i = 0; i < data.length; i += 4)
      if (Math.abs(data[i] - plate[0]) <= tolerance && Math.abs(data[i + 1] - plate[1]) <= tolerance &&
          Math.abs(data[i + 2] - plate[2]) <= tolerance) ++plated;
    return plated / (picture.width * picture.height);
  }, shot, kPlate, kPlateTolerance);
}

// Resolves once an actor stands on a page in view (the plate covers
// kActorShare of the canvas), looking every half second for `seconds`;
// throws when none did.
export async function expectActorDrawn(player, what, seconds = 20) {
  let best = 0;
  for (const until = Date.now() + seconds * 1000; Date.now() < until;) {
    best = Math.max(best, await plateShare(player.page));
    if (best >= kActorShare) {
      console.log(`${what}: an actor is drawn on the page (${(best * 100).toFixed(2)}% of the canvas)`);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  throw new Error(`${what}: no actor drawn on a page (at most ${(best * 100).toFixed(2)}% of the canvas)`);
}

// The demo page the fake camera films, and the manual's button that turns
// its pages (three), in screen pixels.
const kFilmedPage = 'demo/Data/Datasets/Akonglong/Pages/Story.png';
const kManualButton = { x: 640, y: 470 };

// A y4m video of `page` lying on a grey table, seen at an angle, with
// sensor noise: a second of 640 x 480 frames, which Chromium plays in a loop.
export function filmPage(page, folder) {
  const file = join(folder, 'page.y4m');
  const drawn = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x6e6a64:s=640x480:r=30',
    '-loop', '1', '-i', page, '-filter_complex',
    '[1:v]scale=-2:330,format=rgb24[page];[0:v][page]overlay=(W-w)/2:(H-h)/2,' +
    'perspective=x0=60:y0=20:x1=600:y1=50:x2=20:y2=470:x3=630:y3=420:sense=destination,' +
    'noise=alls=8:allf=t,format=yuv420p', '-frames:v', '30', file], { encoding: 'utf8' });
  if (drawn.status !== 0) throw new Error(`ffmpeg could not film ${page}: ${drawn.stderr || drawn.error}`);
  return file;
}

// Turns the manual's three pages, which cover the middle of the screen.
async function closeManual(player, harness) {
  for (let i = 0; i < 3; ++i) {
    await harness.frames(player.page, 10);
    await player.page.mouse.click(kManualButton.x, kManualButton.y);
  }
}

// The player at `query` in a browser of its own, started with `flags`;
// `check(player)` runs on it, then the browser ends.
async function inOwnBrowser({ origin, harness }, flags, query, check) {
  const browser = await harness.launchBrowser(flags);
  try {
    const player = await harness.openPlayer(browser, `${origin}/index.html${query}`);
    await check(player);
    harness.expectNoErrors(player);
  } finally {
    await browser.close();
  }
}

// What the synthetic camera films: the demo book's pages at once when the
// page's origin keeps the book, else once the content update brought them.
const kDemoPages = '(9 pages of Akonglong|pages of Akonglong, once they are here)';

// The one line that says why there is no camera, and that it is the page's
// status line.
async function expectNoCameraLine(player, wanted) {
  await player.waitFor(wanted);
  const said = player.lines.filter((l) => /^(No camera found|The camera was not allowed)/.test(l));
  if (said.length !== 1) throw new Error(`${said.length} lines about the camera: ${said.join(' | ')}`);
  const shown = await player.page.evaluate(() => document.getElementById('status').textContent);
  if (shown !== said[0]) throw new Error(`the page shows "${shown}", not "${said[0]}"`);
  console.log(`no camera: "${said[0]}" over the canvas`);
}

export const cases = [
  {
    name: 'synthetic camera',
    async run({ open, harness }) {
      const player = await open('?camera=synthetic&book=Akonglong');
      await player.waitFor(
        new RegExp(`^camera: synthetic, ${kDemoPages}; the feature tracker runs on its own thread$`));
      await player.waitFor('scene Start active');
      // Before a page is found nothing of an actor is on the canvas.
      if (await plateShare(player.page) >= kActorShare / 10) throw new Error('an actor before any page was found');
      const foundMs = await player.waitFor(/^Trackable------ \S+ found$/);
      console.log(`synthetic camera: the first page found ${foundMs} ms after the page was opened`);
      await closeManual(player, harness);
      await expectActorDrawn(player, 'synthetic camera');
      return player;
    },
  },
  {
    name: 'device camera',
    async run(context) {
      const folder = mkdtempSync(join(tmpdir(), 'quandelle-camera-'));
      try {
        const film = filmPage(kFilmedPage, folder);
        // A lens calibrated at 1280 x 960, scaled to the frames' size, among the
        // content server's pictures.
        mkdirSync(join(context.books, 'pictures'), { recursive: true });
        writeFileSync(join(context.books, 'pictures', 'lens.yml'), '%YAML:1.0\nimage_width: 1280\nimage_height: 960\n' +
          'camera_matrix: !!opencv-matrix\n  rows: 3\n  cols: 3\n  dt: d\n  data: [ 1100., 0., 640., 0., 1080., 480., 0., 0., 1. ]\n');
        await inOwnBrowser(context, ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
          `--use-file-for-fake-video-capture=${film}`], '?camera=device&calibration=/pellowa/jsp/pictures/lens.yml', async (player) => {
          await player.waitFor(/^camera: device, the device's camera asked for 640 x 480;/);
          await player.waitFor(`camera: the calibration ${context.origin}/pellowa/jsp/pictures/lens.yml gives fx 550.0, fy 540.0 for 640 x 480`);
          const foundMs = await player.waitFor('Trackable------ Story found');
          console.log(`device camera: the page found ${foundMs} ms after the page was opened`);
          await closeManual(player, context.harness);
          await expectActorDrawn(player, 'device camera');
          // The camera taken away: its track ends, and the page says so.
          await player.page.evaluate(() => Object.values(Module.quandelleCameras).forEach((camera) =>
            camera.stream.getVideoTracks().forEach((track) => track.dispatchEvent(new Event('ended')))));
          await expectNoCameraLine(player, 'No camera found (the camera stopped): no page will be found');
        });
      } finally {
        rmSync(folder, { recursive: true });
      }
    },
  },
  {
    name: 'camera refused',
    async run(context) {
      await inOwnBrowser(context, ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream=deny'], '',
        async (player) => {
          await expectNoCameraLine(player, new RegExp('^The camera was not allowed \\(NotAllowedError: Permission ' +
                                                      `denied\\): a virtual camera films the ${kDemoPages}$`));
          await player.waitFor(/^Trackable------ \S+ found$/);
          await closeManual(player, context.harness);
          await expectActorDrawn(player, 'camera refused');
        });
    },
  },
  {
    name: 'no camera',
    async run({ open }) {
      // The shared browser has no camera at all.
      const player = await open('?camera=auto');
      await expectNoCameraLine(player, new RegExp('^No camera found \\(NotFoundError: Requested device not ' +
                                                  `found\\): a virtual camera films the ${kDemoPages}$`));
      await player.waitFor(/^Trackable------ \S+ found$/);
      return player;
    },
  },
];
