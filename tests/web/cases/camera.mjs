// The camera and the feature tracker in the browser: the synthetic camera
// films the book's pages, the tracker (on a worker) finds them in its
// pictures, and the page's actor is drawn standing on the page.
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

export const cases = [
  {
    name: 'synthetic camera',
    async run({ open }) {
      const player = await open('?camera=synthetic&book=Akonglong');
      await player.waitFor('camera: synthetic, 9 pages of Akonglong; the feature tracker runs on its own thread');
      await player.waitFor('scene Start active');
      // Before a page is found nothing of an actor is on the canvas.
      if (await plateShare(player.page) >= kActorShare / 10) throw new Error('an actor before any page was found');
      const foundMs = await player.waitFor(/^Trackable------ \S+ found$/);
      console.log(`synthetic camera: the first page found ${foundMs} ms after the page was opened`);
      await expectActorDrawn(player, 'synthetic camera');
      return player;
    },
  },
];
