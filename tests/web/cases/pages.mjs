// A page taken as found through the address (?found=, as a scenario's
// `found` word) is drawn with its printed picture and its actor on it, as
// the native player draws the same page at the same time after it was found
// (tests/web/story.scn, recorded by make web-test).
const kStoryReference = 'reference/story.png';

export const cases = [
  {
    name: 'found page',
    async run({ open, harness }) {
      const player = await open('?camera=none&manual=no&found=Story');
      await player.waitFor('Trackable------ Story found');
      await new Promise((resolve) => setTimeout(resolve, 6000));
      await harness.expectPicture(player.page, 'the page Story and its actor', kStoryReference);
      return player;
    },
  },
];
