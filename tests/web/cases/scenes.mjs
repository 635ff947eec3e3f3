// The start scene and the category menu look as the native player draws
// them (frames the native headless run recorded with the same renderer, on
// OpenGL there and WebGL2 here, under reference/ in the player's folder),
// and a click or a tap on the canvas reaches the app as the desktop
// window's does: the dinosaur button opens the loading scene.
const kStartReference = 'reference/start/frame-000005.png';
const kMenuReference = 'reference/menu/frame-000120.png';
// The dinosaur button of the category menu, in screen pixels from the top
// left of the 1280 x 720 screen.
const kMenuButton = { x: 235, y: 250 };

async function pressMenuButton(page, press) {
  const box = await (await page.$('#canvas')).boundingBox();
  await press(box.x + kMenuButton.x * box.width / 1280, box.y + kMenuButton.y * box.height / 720);
}

export const cases = [
  {
    name: 'start scene',
    async run({ open, harness }) {
      const player = await open('?camera=none');
      const startMs = await player.waitFor('scene Start active');
      console.log(`start scene: active ${startMs} ms after the page was opened`);
      await harness.frames(player.page, 5);
      await harness.expectPicture(player.page, 'the start scene', kStartReference);
      return player;
    },
  },
  {
    name: 'menu click',
    async run({ open, harness }) {
      const player = await open('?menu=1&camera=none');
      await player.waitFor('scene UIScene active');
      await harness.frames(player.page, 5);
      await harness.expectPicture(player.page, 'the category menu', kMenuReference);
      // A smaller page: the canvas is scaled down, and the point clicked is
      // scaled back to the screen's.
      await player.page.setViewport({ width: 800, height: 600 });
      await harness.frames(player.page, 2);
      await pressMenuButton(player.page, (x, y) => player.page.mouse.click(x, y));
      await player.waitFor('scene LoadingScene active');
      return player;
    },
  },
  {
    name: 'menu tap',
    async run({ open, harness }) {
      const player = await open('?menu=1&camera=none');
      await player.page.setViewport({ width: 800, height: 600, hasTouch: true });
      await player.waitFor('scene UIScene active');
      await harness.frames(player.page, 5);
      await pressMenuButton(player.page, (x, y) => player.page.touchscreen.tap(x, y));
      await player.waitFor('scene LoadingScene active');
      return player;
    },
  },
];
