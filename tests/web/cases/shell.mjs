// What a family meets around the player in the browser: the back button
// and Escape open the app's exit dialog and keep the page, a confirmed exit
// leaves it.

// The exit dialog's confirm button (WindowHost::Layout on the 1280 x 720
// screen), in pixels from the top left.
const kConfirmButton = { x: 526, y: 423 };

// Resolves once `count` lines of the log are `line`.
async function linesSeen(lines, line, count, timeoutMs = 30000) {
  for (const start = Date.now(); lines.filter((l) => l === line).length < count;) {
    if (Date.now() - start > timeoutMs) throw new Error(`no ${count} log lines "${line}" within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export const cases = [
  {
    name: 'back and escape open the exit dialog',
    async run({ open }) {
      const player = await open();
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
