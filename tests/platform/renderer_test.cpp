// Renderers: visibility and the world bounds of a mesh as its object's
// transform places it.
#include "platform/media/renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"

namespace quandelle {
namespace {

// Compares component by component with a tolerance, since turned bounds pass through sines and
// square roots in float.
void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(BoundsTest, ContainsAndEncapsulate) {
  Bounds b{{1, 0, 0}, {2, 2, 2}};
  // Bounds hold a centre and a full size, so x runs from 1 - 1 = 0 to 1 + 1 = 2.
  ExpectNear(b.Min(), {0, -1, -1});
  ExpectNear(b.Max(), {2, 1, 1});
  // A corner point belongs to the bounds; the faces are inclusive.
  EXPECT_TRUE(b.Contains({2, 1, 1}));
  EXPECT_FALSE(b.Contains({2.01f, 0, 0}));
  b.Encapsulate({5, 0, -3});
  // Only the sides the point lies beyond move: max x goes from 2 to 5 and min z from -1 to -3.
  ExpectNear(b.Min(), {0, -1, -3});
  ExpectNear(b.Max(), {5, 1, 1});
  b.Encapsulate({1, 0, 0});  // inside: no change
  ExpectNear(b.Max(), {5, 1, 1});
  Bounds m = Bounds::FromMinMax({-1, -2, -3}, {1, 2, 3});
  ExpectNear(m.center, {0, 0, 0});
  ExpectNear(m.size, {2, 4, 6});
}

class RendererTest : public testing::EngineTest {
 protected:
  RendererTest() : scene(&StartScene("renderer")) {}
  Scene* scene;
};

TEST_F(RendererTest, VisibleWhenEnabledOnAnActiveObject) {
  SceneObject& parent = scene->CreateObject("parent");
  SceneObject& child = parent.AddChild("child");
  Renderer& r = child.AddComponent<Renderer>();
  EXPECT_TRUE(r.IsVisible());
  r.enabled = false;
  EXPECT_FALSE(r.IsVisible());
  r.enabled = true;
  parent.SetActive(false);
  EXPECT_FALSE(r.IsVisible());
  // Makes the renderer visible again, so that the destruction alone explains the last result.
  parent.SetActive(true);
  SceneObject::Destroy(&child);
  EXPECT_FALSE(r.IsVisible()) << "destroyed this frame";
}

TEST_F(RendererTest, WorldBoundsFollowTheTransform) {
  struct Case {
    const char* name;
    Vec3 position, euler, scale;
    Vec3 min, max;
  };
  const float d = std::sqrt(2.0f);  // half diagonal of a 2 x 2 square
  const std::vector<Case> cases{
      {"in place", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {-1, -0.5f, -1}, {1, 0.5f, 1}},
      {"moved", {10, 0, -5}, {0, 0, 0}, {1, 1, 1}, {9, -0.5f, -6}, {11, 0.5f, -4}},
      {"scaled", {0, 0, 0}, {0, 0, 0}, {2, 4, 1}, {-2, -2, -1}, {2, 2, 1}},
      {"turned 45 about y", {0, 0, 0}, {0, 45, 0}, {1, 1, 1}, {-d, -0.5f, -d}, {d, 0.5f, d}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneObject& o = scene->CreateObject("mesh");
    o.SetLocalPosition(c.position);
    o.SetLocalEuler(c.euler);
    o.SetLocalScale(c.scale);
    Renderer& r = o.AddComponent<Renderer>();
    // The half extents are 1, 0.5 and 1, so scaling by (2, 4, 1) gives 2, 2 and 1. Turned by 45
    // degrees, the world box must grow to about 1.414 in x and z to enclose the turned corners.
    r.localBounds = {{0, 0, 0}, {2, 1, 2}};
    Bounds w = r.WorldBounds();
    ExpectNear(w.Min(), c.min);
    ExpectNear(w.Max(), c.max);
    SceneObject::Destroy(&o);
  }
}

}  // namespace
}  // namespace quandelle
