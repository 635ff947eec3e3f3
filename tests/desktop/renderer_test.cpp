// The desktop renderer drawing offscreen: background, cameras, layers and
// culling masks, lights, node transforms, materials and blending, compared
// with reference pictures or checked pixel by pixel where a picture would
// hide the point.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop_fixture.h"
#include "platform/core/layers.h"
#include "platform/track/tracker.h"
#include "reference_picture.h"

namespace quandelle::testing {
namespace {

class RendererTest : public DesktopTest {};

TEST_F(RendererTest, AnEmptySceneIsTheBackgroundColourEverywhere) {
  Start([](Scene&) {});
  renderer->SetBackgroundColor({10, 200, 30});
  RgbImage image = Draw();
  EXPECT_EQ(Compare(image, [] {
              RgbImage plain(kWidth, kHeight);
              plain.Fill({10, 200, 30});
              return plain;
            }(), 0).differing, 0);
}

TEST_F(RendererTest, TheCameraPictureCoversTheScreenRightSideUp) {
  Start([](Scene&) {});
  // 4 x 2 picture: top row red, bottom row blue; as wide as the screen's
  // shape, so nothing is cut.
  ScreenPicture frame;
  frame.width = 32;
  frame.height = 18;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 32; ++x) {
      bool top = y < 9;
      frame.pixels.insert(frame.pixels.end(), {uint8_t(top ? 220 : 20), 20, uint8_t(top ? 20 : 220)});
    }
  ScreenBuffer::Of(*engine).SetBackground(frame);
  RgbImage image = Draw();
  Rgb8 top = At(image, kWidth / 2, kHeight - 5), bottom = At(image, kWidth / 2, 5);
  EXPECT_GT(top.r, 200);
  EXPECT_LT(top.b, 40);
  EXPECT_GT(bottom.b, 200);
  EXPECT_LT(bottom.r, 40);
  // An empty frame goes back to the colour.
  ScreenBuffer::Of(*engine).SetBackground({});
  renderer->SetBackgroundColor({0, 0, 0});
  EXPECT_EQ(At(Draw(), kWidth / 2, 5), (Rgb8{0, 0, 0}));
}

TEST_F(RendererTest, ABadCameraPictureIsRefused) {
  ScreenPicture frame;
  frame.width = 4;
  frame.height = 4;
  frame.pixels.assign(10, 0);
  EXPECT_THROW(ScreenBuffer::Of(*engine).SetBackground(frame), std::invalid_argument);
  frame.channels = 4;
  frame.pixels.assign(64, 0);
  EXPECT_THROW(ScreenBuffer::Of(*engine).SetBackground(frame), std::invalid_argument);
}

TEST_F(RendererTest, TheReadBackPictureIsWhatWasDrawnAtTheTargetSize) {
  Start([](Scene& s) {
    AddCamera(s, {0, 0, -10}, {0, 0, 0});
    AddMesh(s.CreateObject("Box"), {BoxPrimitive({-1, -1, -1}, {1, 1, 1}, Plain(1, 1, 1))});
  });
  renderer->SetBackgroundColor({0, 0, 0});
  RgbImage small = Draw(64, 36), large = Draw(640, 360);
  EXPECT_EQ(small.Width(), 64);
  EXPECT_EQ(large.Height(), 360);
  // The box is centred at both sizes.
  EXPECT_GT(At(small, 32, 18).r, 30);
  EXPECT_GT(At(large, 320, 180).r, 30);
  EXPECT_EQ(At(large, 5, 5), (Rgb8{0, 0, 0}));
}

// A camera with a lens shift draws its optical axis at the shifted screen
// point, where the camera's own WorldToScreenPoint puts it.
TEST_F(RendererTest, TheLensShiftMovesTheOpticalAxisOnTheScreen) {
  Camera* camera = nullptr;
  Start([&](Scene& s) {
    camera = AddCamera(s, {0, 0, -10}, {0, 0, 0}).GetComponent<Camera>();
    AddMesh(s.CreateObject("Box"), {BoxPrimitive({-1, -1, -1}, {1, 1, 1}, Plain(1, 1, 1))});
  });
  renderer->SetBackgroundColor({0, 0, 0});
  struct Case {
    const char* name;
    Camera::LensShift shift;
    float x, y;  // where the axis is drawn, in picture pixels from the bottom left
  };
  const Case cases[] = {
      {"none", {0, 0}, kWidth / 2.f, kHeight / 2.f},
      {"right and down", {0.5f, -0.4f}, kWidth * 0.75f, kHeight * 0.3f},
      {"left and up", {-0.25f, 0.5f}, kWidth * 0.375f, kHeight * 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera->lensShift = c.shift;
    // The box's face toward the camera is centred on the axis: the middle
    // of what is drawn.
    RgbImage image = Draw();
    double sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (At(image, x, y).r > 30) {
          sumX += x + 0.5;
          sumY += y + 0.5;
          ++count;
        }
    ASSERT_GT(count, 100);
    EXPECT_NEAR(sumX / count, c.x, 0.5);
    EXPECT_NEAR(sumY / count, c.y, 0.5);
    Vec3 axis = camera->WorldToScreenPoint({0, 0, -1});
    EXPECT_NEAR(axis.x * kWidth / Screen::Of(*engine).Width(), c.x, 1e-3);
    EXPECT_NEAR(axis.y * kHeight / Screen::Of(*engine).Height(), c.y, 1e-3);
  }
}

TEST_F(RendererTest, NodeTransformsCamerasMasksAndLightsInOnePicture) {
  Start([](Scene& s) {
    AddCamera(s, {0, 300, -700}, {0, 0, 0}, ~Layers::Bit(Layers::kLock));
    AddLight(s, {40, 30, 0});
    // A turned, scaled parent moves its children with it.
    SceneObject& parent = s.CreateObject("Parent");
    parent.SetLocalPosition({-150, 0, 0});
    parent.SetLocalEuler({0, 30, 0});
    parent.SetLocalScale({1.5f, 1.5f, 1.5f});
    AddMesh(parent, {BoxPrimitive({-40, 0, -40}, {40, 80, 40}, Plain(0.8f, 0.2f, 0.15f))});
    SceneObject& child = parent.AddChild("Child");
    child.SetLocalPosition({0, 80, 0});
    child.SetLocalEuler({0, 45, 0});
    AddMesh(child, {BoxPrimitive({-20, 0, -20}, {20, 40, 20}, Plain(0.95f, 0.8f, 0.2f))});
    // A green box, and a grey floor under everything.
    AddMesh(s.CreateObject("Green"), {BoxPrimitive({100, 0, -60}, {220, 60, 60}, Plain(0.2f, 0.7f, 0.3f))});
    AddMesh(s.CreateObject("Floor"), {BoxPrimitive({-400, -10, -300}, {400, 0, 300}, Plain(0.5f, 0.5f, 0.55f))});
    // On the lock layer: the first camera leaves it out, the second camera,
    // drawn later, shows only it (small, in the middle of the picture).
    AddMesh(s.CreateObject("LockOnly"), {BoxPrimitive({-30, 5000, -30}, {30, 5060, 30}, Plain(0.8f, 0.2f, 0.9f))},
            Layers::kLock);
    AddCamera(s, {0, 5030, -600}, {0, 5030, 0}, Layers::Bit(Layers::kLock), 1);
  });
  RgbImage image = Draw();
  EXPECT_TRUE(MatchesReference(image, "transforms_cameras_masks_lights"));
  // The lock-layer box is magenta in the middle, over the first camera's
  // picture.
  Rgb8 centre = At(image, kWidth / 2, kHeight / 2);
  EXPECT_GT(centre.r, 180);
  EXPECT_GT(centre.b, 180);
  EXPECT_LT(centre.g, 150);
}

TEST_F(RendererTest, TheFaceTurnedToTheLightIsLitAndTheFarSideIsNotDrawn) {
  // A white box in front of the camera; the light first travels along +Z,
  // from the camera's side onto the face the camera sees.
  SceneObject* light = nullptr;
  Start([&](Scene& s) {
    AddCamera(s, {0, 0, -500}, {0, 0, 0});
    light = &AddLight(s, {0, 0, 0});
    AddMesh(s.CreateObject("Box"), {BoxPrimitive({-100, -100, -100}, {100, 100, 100}, Plain(1, 1, 1))});
  });
  renderer->SetBackgroundColor({0, 0, 0});
  Rgb8 lit = At(Draw(), kWidth / 2, kHeight / 2);
  // From behind the box: had the far face been drawn instead of the near
  // one, it would now be the lit one.
  light->SetLocalEuler({0, 180, 0});
  Rgb8 behind = At(Draw(), kWidth / 2, kHeight / 2);
  light->GetComponent<Light>()->enabled = false;
  Rgb8 none = At(Draw(), kWidth / 2, kHeight / 2);
  EXPECT_GT(lit.r, 240);
  EXPECT_LT(behind.r, 160);
  EXPECT_GT(behind.r, 60);  // the ambient light still shows it
  EXPECT_EQ(behind, none);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(RendererTest, AnActorStandsOnItsPageInTheArView) {
  const std::string book = std::string(QUANDELLE_SOURCE_DIR) + "/demo/Data/Datasets/Akonglong/";
  Tracker::Of(*engine).Init();
  Start([&](Scene& s) {
    // The AR scene's view of a page at rest: from the reader's side, 45
    // degrees above the page, the page filling about half the picture.
    AddCamera(s, {0, 255, -255}, {0, 0, 0});
    AddLight(s, {50, -30, 0});
  });
  auto dataSet = Tracker::Of(*engine).GetImageTracker().CreateDataSet();
  ASSERT_TRUE(dataSet->Load(book + "konglong_170929_part.xml"));
  ASSERT_TRUE(Tracker::Of(*engine).GetImageTracker().ActivateDataSet(*dataSet));
  // Every page of the set lies at the origin; as in the AR scene, their
  // preview geometry is removed.
  SceneObject* page = nullptr;
  for (auto& t : Tracker::Of(*engine).KnownTargets()) {
    if (t.name == "Rex_0") page = t.object.Get();
    SceneObject::Destroy(t.object->FindChild(Tracker::kPreviewObjectName));
  }
  ASSERT_NE(page, nullptr);
  auto rex = ModelPackage::FromBytes(ReadFile(book + "Rex/Rex.pak3d"), "Rex.pak3d");
  SceneObject& model = rex->Instantiate(*page);
  model.SetLocalEuler({0, 90, 0});
  engine->RunFrame(0.1f);
  ASSERT_EQ(page->FindChild(Tracker::kPreviewObjectName), nullptr);

  // Not found: no page, and the model is drawn over the background alone.
  renderer->SetBackgroundColor({0, 0, 0});
  EXPECT_EQ(At(Draw(), 12, kHeight / 2), (Rgb8{0, 0, 0}));

  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  engine->RunFrame(0.1f);
  renderer->SetBackgroundColor({46, 52, 64});

  // Found: the page's picture (Pages/Rex_0.png beside the data set) under
  // the actor.
  EXPECT_TRUE(MatchesReference(Draw(), "actor_on_page"));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace quandelle::testing
