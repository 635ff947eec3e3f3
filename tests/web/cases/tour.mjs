// The tour that `make run` plays (demo/tour.scn) played in the page
// (?script=) on the native headless player's virtual clock: the canvas at
// frames of the tour matches the native run's frames of the same numbers
// (recorded every 100 frames by make web-test under reference/tour/). The
// player holds each frame asked for (?record=) until the case lets it go.
const kBookTimeoutMs = 120000;
// The frames compared: every one the native run recorded, from the start
// scene's progress bar through Rex, the story and the truck to the
// aeroplane.
const kFrames = Array.from({ length: 21 }, (_, i) => (i + 1) * 100);
const reference = (frame) => `reference/tour/frame-${String(frame).padStart(6, '0')}.png`;

export const cases = [
  {
    name: 'tour',
    async run({ open, harness }) {
      // The book, fetched through the update as on a first use and kept.
      const first = await open('?camera=none');
      await first.waitFor('scene ARTarget active', kBookTimeoutMs);
      await first.waitFor('...................加载开始....................', kBookTimeoutMs);
      await first.page.waitForFunction(() => !quandelleSaving && !quandelleSaveAgain);
      await first.page.close();
      // Then the tour on what the page keeps, from the first-use preferences
      // (the manual shown) as the native run starts.
      const player = await open(`?camera=none&update=0&script=tour.scn&record=${kFrames.join(',')}`);
      const unlike = [];
      for (const frame of kFrames) {
        await player.waitFor(`scenario: frame ${frame} shown`, kBookTimeoutMs);
        const share = await harness.differentShare(player.page, reference(frame));
        console.log(`frame ${frame} of the tour: ${(share * 100).toFixed(2)}% of the pixels differ from the native frame`);
        if (share > harness.kDifferentShare) unlike.push(frame);
        await player.page.evaluate(() => Module._quandelle_scenario_go_on());
      }
      if (unlike.length) throw new Error(`the canvas does not show the native frames ${unlike.join(', ')}`);
      await player.waitFor('scenario: done', kBookTimeoutMs);
      return player;
    },
  },
];
