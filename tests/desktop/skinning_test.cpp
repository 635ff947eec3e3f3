// Skinned and morphed meshes as the renderer draws them: the joint
// matrices the engine computes every frame bend the mesh, the morph
// weights move its vertices.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop_fixture.h"
#include "platform/media/animation.h"
#include "reference_picture.h"

namespace quandelle::testing {
namespace {

class SkinningTest : public DesktopTest {
 protected:
  // The authored leg (a column bent at the knee by its WALK clip), from the
  // side, lit.
  SceneObject& ShowLeg() {
    std::ifstream in(std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/models/authored-leg.pak3d", std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    package = ModelPackage::FromBytes(bytes, "authored-leg.pak3d");
    SceneObject* leg = nullptr;
    Start([&](Scene& s) {
      AddCamera(s, {-2.2f, 0.5f, 0}, {0, 0.5f, 0}).GetComponent<Camera>()->nearClipPlane = 0.1f;
      AddLight(s, {30, 60, 0});
      leg = &package->Instantiate(s);
    });
    return *leg;
  }
  std::shared_ptr<ModelPackage> package;
};

TEST_F(SkinningTest, ASkinnedLimbBendsWithItsClip) {
  SceneObject& leg = ShowLeg();
  Animation* animation = nullptr;
  for (Animation* a : leg.GetComponentsInChildren<Animation>(true))
    if (a->Has("WALK")) animation = a;
  ASSERT_NE(animation, nullptr);
  animation->Play("WALK");
  engine->RunFrame(0.0f);
  RgbImage start = Draw();
  engine->RunFrame(0.5f);
  RgbImage bent = Draw();
  EXPECT_TRUE(MatchesReference(start, "skinned_leg_start"));
  EXPECT_TRUE(MatchesReference(bent, "skinned_leg_bent"));
  // Where the leg is: the thigh above the knee (the middle of the picture)
  // in both; the shin below the knee at the start, sticking out sideways at
  // knee height once bent.
  auto legPixels = [](const RgbImage& image, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(image, x, y).r > 140 ? 1 : 0;
    return n;
  };
  const int knee = kHeight / 2;
  EXPECT_GT(legPixels(start, 0, kWidth, knee + 8, kHeight), 50);
  EXPECT_GT(legPixels(bent, 0, kWidth, knee + 8, kHeight), 50);
  EXPECT_GT(legPixels(start, 0, kWidth, 0, knee - 8), 50);
  EXPECT_EQ(legPixels(bent, 0, kWidth, 0, knee - 8), 0);
  EXPECT_EQ(legPixels(start, kWidth / 2 + 12, kWidth, knee - 8, knee + 8), 0);
  EXPECT_GT(legPixels(bent, kWidth / 2 + 12, kWidth, knee - 8, knee + 8), 30);
}

TEST_F(SkinningTest, MorphWeightsMoveTheVertices) {
  SceneObject& leg = ShowLeg();
  ModelMesh* mesh = nullptr;
  for (ModelMesh* m : leg.GetComponentsInChildren<ModelMesh>(true))
    if (!m->mesh->Primitives().empty() && !m->mesh->Primitives()[0].targets.empty()) mesh = m;
  ASSERT_NE(mesh, nullptr);
  engine->RunFrame(0.0f);
  std::fill(mesh->weights.begin(), mesh->weights.end(), 0.0f);
  RgbImage rest = Draw();
  std::fill(mesh->weights.begin(), mesh->weights.end(), 1.0f);
  RgbImage bulged = Draw();
  EXPECT_GT(Compare(rest, bulged, 30).differing, 50);
  // Back to 0: the shared vertex buffer holds the rest shape again.
  std::fill(mesh->weights.begin(), mesh->weights.end(), 0.0f);
  EXPECT_EQ(Compare(rest, Draw(), 0).differing, 0);
}

}  // namespace
}  // namespace quandelle::testing
