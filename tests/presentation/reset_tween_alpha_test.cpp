// ResetTweenAlpha: the fade of an object replays each time it appears.
#include "presentation/reset_tween_alpha.h"

#include <gtest/gtest.h>

#include "../platform/engine_fixture.h"
#include "platform/view/tween.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

// The fixture for the replay tests. Each test starts in a new scene called "fade".
class ResetTweenAlphaTest : public testing::EngineTest {
 protected:
  ResetTweenAlphaTest() : scene(&StartScene("fade")) {}
  Scene* scene;
};

TEST_F(ResetTweenAlphaTest, EveryAppearanceReplaysTheFadeFromItsStart) {
  SceneObject& page = scene->CreateObject("page");
  // Hidden before the components are added, so that the first activation in the loop is an
  // appearance like the later ones.
  page.SetActive(false);
  auto& sprite = page.AddComponent<Sprite>();
  auto& fade = page.AddComponent<AlphaTween>();
  fade.from = 0;
  fade.to = 1;
  fade.duration = 1;
  auto& reset = page.AddComponent<ResetTweenAlpha>();

  for (int appearance = 1; appearance <= 3; ++appearance) {
    SCOPED_TRACE("appearance " + std::to_string(appearance));
    page.SetActive(true);
    // Checked before any frame runs: the reset has to happen inside SetActive, or the old alpha of
    // 1 would be visible for a frame.
    EXPECT_EQ(sprite.Alpha(), 0.0f) << "the start shows at once, not the old end";
    EXPECT_TRUE(fade.Enabled());
    Frame(0.5f);
    EXPECT_NEAR(sprite.Alpha(), 0.5f, 1e-5);
    Frame(0.5f);
    EXPECT_EQ(sprite.Alpha(), 1.0f);
    EXPECT_FALSE(fade.Enabled()) << "the fade ran once";
    page.SetActive(false);
    Frame(0.5f);
  }

  // Enabling the component itself counts as well.
  page.SetActive(true);
  // One step as long as the whole fade brings alpha to 1, so the 0 expected below can only come
  // from the component being enabled again.
  Frame(1);
  reset.SetEnabled(false);
  reset.SetEnabled(true);
  EXPECT_EQ(sprite.Alpha(), 0.0f);
  EXPECT_TRUE(fade.Enabled());
}

TEST_F(ResetTweenAlphaTest, AnObjectWithoutAnAlphaTweenIsLeftAlone) {
  SceneObject& page = scene->CreateObject("page");
  auto& sprite = page.AddComponent<Sprite>();
  // An alpha that is neither 0 nor 1, so a reset to either end would be noticed. The disabled
  // slide would likewise show a replay that took in other kinds of tween.
  sprite.SetAlpha(0.3f);
  auto& slide = page.AddComponent<PositionTween>();
  slide.SetEnabled(false);
  page.AddComponent<ResetTweenAlpha>();
  page.SetActive(false);
  page.SetActive(true);
  Frame();
  EXPECT_EQ(sprite.Alpha(), 0.3f);
  EXPECT_FALSE(slide.Enabled()) << "only the alpha tween is replayed";
}

}  // namespace
}  // namespace quandelle
