// Cameras and the screen: rays through screen points from the camera's world
// pose, the way back to the screen, the main camera and the screen's size.
#include "platform/view/camera.h"
#include "platform/view/screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace quandelle {
namespace {

// Checks rays, projection and camera lookup against values worked out by hand on a headless
// engine. Rays are compared in the camera's own space first, then under a parent's pose, then by
// taking world points to the screen and back. Camera tests use a scene started by the fixture's
// constructor. The screen's size belongs to the engine, so a size set in one test does not reach
// the next.
void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class CameraTest : public testing::EngineTest {
 protected:
  // The base constructor has already made the engine, so a scene can start here. The pointer holds
  // while that scene stays loaded.
  CameraTest() : scene(&StartScene("camera")) {}

  Camera& MakeCamera(const std::string& name, const std::string& tag = "Untagged") {
    SceneObject& o = scene->CreateObject(name);
    o.SetTag(tag);
    return o.AddComponent<Camera>();
  }

  Scene* scene;
};

TEST(ScreenTest, DefaultsSizeAndOrientation) {
  Engine engine;
  Screen& screen = Screen::Of(engine);
  EXPECT_EQ(screen.Width(), 1280);
  EXPECT_EQ(screen.Height(), 720);
  EXPECT_EQ(screen.Orientation(), ScreenOrientation::LandscapeLeft);
  EXPECT_STREQ(Screen::OrientationName(screen.Orientation()), "LandscapeLeft");

  screen.SetResolution(720, 1280);
  screen.SetOrientation(ScreenOrientation::Portrait);
  EXPECT_EQ(screen.Width(), 720);
  EXPECT_EQ(screen.Height(), 1280);
  EXPECT_EQ(screen.Orientation(), ScreenOrientation::Portrait);

  // Each pair breaks one dimension, with zero or a negative. With 1280 x -1, a width stored before
  // the height is checked would show as 1280.
  for (auto [w, h] : {std::pair{0, 720}, std::pair{1280, -1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_THROW(screen.SetResolution(w, h), std::invalid_argument);
    EXPECT_EQ(screen.Width(), 720) << "a refused size changes nothing";
  }
}

TEST_F(CameraTest, RaysGoThroughTheScreenPointFromTheNearPlane) {
  Camera& cam = MakeCamera("cam");
  cam.fieldOfView = 60;
  cam.nearClipPlane = 0.5f;
  const float tanHalf = std::tan(30 * kDegToRad);
  const float aspect = 1280.0f / 720.0f;
  struct Case {
    const char* name;
    float x, y;
    // Also gives the ray's origin: z is 1, so times the near distance 0.5 it lies on the near
    // plane, for the top right at about (0.513, 0.289, 0.5).
    Vec3 localDirection;  // before normalising
    Camera::LensShift shift;
  };
  // A shift is a fraction of half the screen: 640 + 0.2 * 640 = 768 and 360 - 0.1 * 360 = 324.
  // Directions lose the shift, so the right edge goes from 1 to 0.8 and the top from 1 to 1.1.
  const std::vector<Case> cases{
      {"centre", 640, 360, {0, 0, 1}, {}},
      {"top right", 1280, 720, {tanHalf * aspect, tanHalf, 1}, {}},
      {"bottom left", 0, 0, {-tanHalf * aspect, -tanHalf, 1}, {}},
      {"middle of the top edge", 640, 720, {0, tanHalf, 1}, {}},
      // The optical axis a fifth of the way to the right edge and a tenth
      // of the way to the bottom.
      {"the shifted axis", 768, 324, {0, 0, 1}, {0.2f, -0.1f}},
      {"top right, shifted", 1280, 720, {0.8f * tanHalf * aspect, 1.1f * tanHalf, 1}, {0.2f, -0.1f}},
      {"centre, shifted", 640, 360, {-0.2f * tanHalf * aspect, 0.1f * tanHalf, 1}, {0.2f, -0.1f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cam.lensShift = c.shift;
    Ray ray = cam.ScreenPointToRay(c.x, c.y);
    ExpectNear(ray.direction, c.localDirection.Normalized());
    ExpectNear(ray.origin, c.localDirection * 0.5f);
    EXPECT_NEAR(ray.direction.Length(), 1, 1e-5f);
  }
}

TEST_F(CameraTest, RaysFollowTheCamerasWorldPose) {
  Camera& cam = MakeCamera("cam");
  SceneObject& rig = scene->CreateObject("rig");
  rig.SetLocalPosition({10, 0, 0});
  rig.SetLocalScale({3, 3, 3});  // scale does not change the view
  cam.Object().SetParent(&rig);
  cam.Object().SetLocalPosition({0, 2, 0});
  cam.Object().SetLocalEuler({0, 90, 0});  // +Z turns to world +X
  Ray ray = cam.ScreenPointToRay(640, 360);
  ExpectNear(ray.direction, {1, 0, 0});
  // The parent's scale moves the camera, 3 * 2 = 6 up, but the near distance along the ray stays
  // unscaled.
  ExpectNear(ray.origin, cam.Object().WorldPosition() + Vec3{cam.nearClipPlane, 0, 0});
  EXPECT_NEAR(cam.Object().WorldPosition().y, 6, 1e-4f);

  // Looking down from above: the top of the screen is toward world +Z.
  cam.Object().SetParent(nullptr);
  cam.Object().SetLocalPosition({0, 10, 0});
  cam.Object().SetLocalEuler({90, 0, 0});
  ExpectNear(cam.ScreenPointToRay(640, 360).direction, {0, -1, 0});
  EXPECT_GT(cam.ScreenPointToRay(640, 720).direction.z, 0.1f);
}

TEST_F(CameraTest, WorldToScreenPointIsTheWayBack) {
  Camera& cam = MakeCamera("cam");
  cam.Object().SetLocalPosition({1, 2, -3});
  cam.Object().SetLocalEuler({10, 20, 5});
  const std::vector<Vec3> points{{1, 2, 10}, {4, -1, 6}, {-3, 5, 20}};
  for (const Camera::LensShift shift : {Camera::LensShift{}, Camera::LensShift{0.3f, -0.2f}}) {
    cam.lensShift = shift;
    for (const Vec3& p : points) {
      SCOPED_TRACE(::testing::PrintToString(std::vector<float>{p.x, p.y, p.z, shift.x, shift.y}));
      Vec3 s = cam.WorldToScreenPoint(p);
      ASSERT_GT(s.z, 0);
      // The direction has unit length, so the dot product below is the distance along the ray to
      // the place nearest p, which must be p itself.
      Ray ray = cam.ScreenPointToRay(s.x, s.y);
      // The point lies on the ray.
      Vec3 along = ray.GetPoint(Vec3::Dot(p - ray.origin, ray.direction));
      ExpectNear(along, p, 1e-3f);
    }
  }
  EXPECT_LE(cam.WorldToScreenPoint(cam.Object().WorldPosition() - cam.Object().WorldRotation() * Vec3{0, 0, 5}).z,
            0)
      << "a point behind the camera";
}

TEST_F(CameraTest, ScreenSizeChangesTheRays) {
  Camera& cam = MakeCamera("cam");
  Screen::Of(*engine).SetResolution(720, 1280);
  const float tanHalf = std::tan(30 * kDegToRad);
  // (720, 640) is the middle of the right edge. The field of view is vertical, so x shrinks with
  // the aspect: 0.577 * 0.5625 = 0.325. A size kept from the camera's creation would fail here.
  ExpectNear(cam.ScreenPointToRay(720, 640).direction, Vec3{tanHalf * 720.0f / 1280.0f, 0, 1}.Normalized());
}

TEST_F(CameraTest, MainIsTheEnabledCameraOfAnActiveObjectTaggedMainCamera) {
  EXPECT_EQ(Camera::Main(*engine), nullptr);
  Camera& plain = MakeCamera("plain");
  EXPECT_EQ(Camera::Main(*engine), nullptr) << "untagged cameras are not the main one";
  Camera& first = MakeCamera("first", "MainCamera");
  Camera& second = MakeCamera("second", "MainCamera");
  // Among equals the camera created first wins.
  EXPECT_EQ(Camera::Main(*engine), &first);
  first.enabled = false;
  EXPECT_EQ(Camera::Main(*engine), &second);
  second.Object().SetActive(false);
  EXPECT_EQ(Camera::Main(*engine), nullptr);

  SceneObject& kept = engine->PersistentScene().CreateObject("kept");
  kept.SetTag("MainCamera");
  Camera& persistent = kept.AddComponent<Camera>();
  EXPECT_EQ(Camera::Main(*engine), &persistent) << "the persistent scene after the active one";
  // The answer is not kept from the last call: an enabled camera in the active scene again comes
  // before the persistent one.
  first.enabled = true;
  EXPECT_EQ(Camera::Main(*engine), &first);
  (void)plain;
}

TEST_F(CameraTest, AllCamerasByDepth) {
  Camera& a = MakeCamera("a");
  Camera& b = MakeCamera("b");
  Camera& c = MakeCamera("c");
  a.depth = 2;
  b.depth = -1;
  c.depth = 2;
  MakeCamera("off").enabled = false;
  // Lowest depth first, ties in creation order: b at -1, then a before c at 2. The disabled camera
  // is left out.
  EXPECT_EQ(Camera::AllCameras(*engine), (std::vector<Camera*>{&b, &a, &c}));
}

TEST_F(CameraTest, CullingMaskSaysWhichLayersAreDrawn) {
  Camera& cam = MakeCamera("cam");
  EXPECT_TRUE(cam.Draws(Layers::kModel));
  // Only the lowest bit is left, which covers kDefault but neither kModel nor kUI.
  cam.cullingMask = 1;
  EXPECT_TRUE(cam.Draws(Layers::kDefault));
  EXPECT_FALSE(cam.Draws(Layers::kModel));
  EXPECT_FALSE(cam.Draws(Layers::kUI));
}

}  // namespace
}  // namespace quandelle
