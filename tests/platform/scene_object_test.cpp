// Object handles, the hierarchy and the transform.
#include "platform/scene_object.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/math.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;
using testing::Trace;

void ExpectNear(const Vec3& got, const Vec3& want, float tolerance = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// Two rotations are the same when they turn the axes alike.
void ExpectSameRotation(const Quat& got, const Quat& want, float tolerance = 1e-3f) {
  for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "axis " << axis.x << axis.y << axis.z);
    ExpectNear(got * axis, want * axis, tolerance);
  }
}

class SceneObjectTest : public EngineTest {
 protected:
  SceneObjectTest() : scene(StartScene("Main")) {}
  Scene& scene;
};

TEST_F(SceneObjectTest, HandleEmptiesOnDestructionAndIsNotRevivedBySlotReuse) {
  ObjectRef none;
  EXPECT_FALSE(none);
  EXPECT_EQ(ObjectRef(nullptr).Get(), nullptr);

  SceneObject& a = scene.CreateObject("a");
  ObjectRef ref = &a, copy = ref;
  EXPECT_EQ(ref.Get(), &a);
  EXPECT_EQ(copy, ref);
  SceneObject::Destroy(&a);
  EXPECT_FALSE(ref);
  EXPECT_FALSE(copy);
  Frame();
  EXPECT_FALSE(ref);

  // New objects take the freed slots; the old handles stay empty.
  std::vector<ObjectRef> fresh;
  for (int i = 0; i < 8; ++i) fresh.emplace_back(&scene.CreateObject("b" + std::to_string(i)));
  EXPECT_FALSE(ref);
  EXPECT_EQ(ref.Get(), nullptr);
  for (auto& f : fresh) {
    ASSERT_TRUE(f);
    EXPECT_NE(f, ref);
  }

  // A scene's end empties the handles of its objects too.
  engine->RegisterScene("Other", [](Scene&) {});
  engine->LoadSceneAsync("Other");
  Frame();
  for (auto& f : fresh) EXPECT_FALSE(f);
}

TEST_F(SceneObjectTest, WorldPoseComposesParentsWithRotationAndScale) {
  SceneObject& root = scene.CreateObject("root");
  root.localPosition = {10, 0, 0};
  root.SetLocalEuler({0, 90, 0});  // +X turns to -Z, +Z to +X (Y up, left-handed)
  root.localScale = {2, 2, 2};
  SceneObject& child = root.AddChild("child");
  child.localPosition = {1, 0, 0};
  child.SetLocalEuler({90, 0, 0});  // +Z turns to -Y
  SceneObject& leaf = child.AddChild("leaf");
  leaf.localPosition = {0, 0, 3};
  leaf.localScale = {0.5f, 0.5f, 0.5f};

  ExpectNear(child.WorldPosition(), {10, 0, -2});
  ExpectNear(leaf.WorldPosition(), {10, -6, -2});
  ExpectNear(leaf.LossyScale(), {1, 1, 1});
  ExpectNear(root.WorldRotation() * Vec3{0, 0, 1}, {1, 0, 0});
  ExpectSameRotation(leaf.WorldRotation(), Quat::Euler(0, 90, 0) * Quat::Euler(90, 0, 0));
  ExpectNear(leaf.TransformPoint({0, 0, 2}), {10, -8, -2});

  ExpectNear(root.InverseTransformPoint(child.WorldPosition()), child.localPosition);
  ExpectNear(child.InverseTransformPoint(leaf.WorldPosition()), leaf.localPosition);
  leaf.SetWorldPosition({4, 5, 6});
  ExpectNear(leaf.WorldPosition(), {4, 5, 6});
  leaf.SetWorldRotation(Quat::Euler(0, 0, 30));
  ExpectSameRotation(leaf.WorldRotation(), Quat::Euler(0, 0, 30));
}

TEST(Euler, ReadsBackInZeroTo360AndRoundTrips) {
  struct Case {
    Vec3 in;
    bool unique;  // the angles read back are the ones put in (mod 360)
  };
  const Case cases[] = {
      {{0, 0, 0}, true},      {{10, 20, 30}, true},    {{-30, -45, -60}, true}, {{350, 200, 10}, true},
      {{0, 360, 720}, true},  {{45, 0, 0}, true},      {{0, 0, 180}, true},     {{89, 10, 20}, true},
      {{120, 30, 40}, false}, {{180, 0, 0}, false},    {{90, 30, 0}, true},     {{270, 45, 0}, true},
      {{90, 30, 10}, false},  {{-90, 200, 15}, false}, {{90, 0, 0}, true},
  };
  auto wrap = [](float a) {
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360.0f : a;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Euler(" << c.in.x << ", " << c.in.y << ", " << c.in.z << ")");
    Quat q = Quat::Euler(c.in);
    Vec3 e = q.EulerAngles();
    for (float a : {e.x, e.y, e.z}) {
      EXPECT_GE(a, 0.0f);
      EXPECT_LT(a, 360.0f);
    }
    ExpectSameRotation(Quat::Euler(e), q);
    if (c.unique) ExpectNear(e, {wrap(c.in.x), wrap(c.in.y), wrap(c.in.z)}, 0.05f);
  }
}

TEST(LookRotation, TurnsPlusZOntoTheForwardDirection) {
  const Vec3 forwards[] = {{0, 0, 1}, {1, 0, 0}, {0, -600, 600}, {0, 0, -1}, {-3, 2, -1}, {0.1f, -1, 0}};
  for (const Vec3& f : forwards) {
    SCOPED_TRACE(::testing::Message() << "forward " << f.x << " " << f.y << " " << f.z);
    Quat q = Quat::LookRotation(f);
    ExpectNear(q * Vec3{0, 0, 1}, f.Normalized());
    Vec3 up = q * Vec3{0, 1, 0};
    EXPECT_NEAR(Vec3::Dot(up, f.Normalized()), 0.0f, 1e-4f);
    EXPECT_GT(up.y, 0.0f) << "up stays on the side of +Y";
    EXPECT_NEAR(Vec3::Dot(q * Vec3{1, 0, 0}, Vec3{0, 1, 0}), 0.0f, 1e-4f) << "no roll";
  }
}

TEST_F(SceneObjectTest, SetParentKeepsTheWorldOrTheLocalPose) {
  for (bool stays : {true, false}) {
    SCOPED_TRACE(stays ? "world position stays" : "local position stays");
    SceneObject& parent = scene.CreateObject("parent");
    parent.localPosition = {10, 0, 0};
    parent.SetLocalEuler({0, 90, 0});
    parent.localScale = {2, 2, 2};
    SceneObject& o = scene.CreateObject("o");
    o.localPosition = {1, 2, 3};
    o.SetLocalEuler({0, 0, 45});
    Quat rotation = o.localRotation;

    o.SetParent(&parent, stays);
    ASSERT_EQ(o.Parent(), &parent);
    ASSERT_EQ(parent.Children().size(), 1u);
    EXPECT_EQ(scene.Roots().size(), 1u);
    if (stays) {
      ExpectNear(o.WorldPosition(), {1, 2, 3});
      ExpectSameRotation(o.WorldRotation(), rotation);
      ExpectNear(o.LossyScale(), {1, 1, 1});
    } else {
      ExpectNear(o.localPosition, {1, 2, 3});
      ExpectNear(o.WorldPosition(), parent.TransformPoint({1, 2, 3}));
      ExpectSameRotation(o.localRotation, rotation);
    }
    Vec3 world = o.WorldPosition();
    o.SetParent(nullptr, true);
    EXPECT_EQ(o.Parent(), nullptr);
    ExpectNear(o.WorldPosition(), world);
    SceneObject::Destroy(&parent);
    SceneObject::Destroy(&o);
    Frame();
  }
  EXPECT_TRUE(scene.Roots().empty());
}

TEST_F(SceneObjectTest, SetParentMovesBehavioursBetweenActiveAndInactive) {
  SceneObject& hidden = scene.CreateObject("hidden");
  hidden.SetActive(false);
  SceneObject& o = scene.CreateObject("o");
  SceneObject& kid = o.AddChild("kid");
  kid.AddComponent<Recorder>(trace, "kid");
  trace.clear();
  o.SetParent(&hidden);
  EXPECT_EQ(trace, (Trace{"kid.disabled"}));
  EXPECT_FALSE(kid.ActiveInHierarchy());
  o.SetParent(nullptr);
  EXPECT_EQ(trace, (Trace{"kid.disabled", "kid.enabled"}));
  EXPECT_THROW(o.SetParent(&kid), std::invalid_argument);
  EXPECT_EQ(kid.Parent(), &o);
}

TEST_F(SceneObjectTest, ChildrenAndComponentsAreFoundByNameAndType) {
  SceneObject& root = scene.CreateObject("root");
  SceneObject& a = root.AddChild("a");
  SceneObject& b = a.AddChild("b");
  b.AddChild("c");
  a.SetActive(false);
  root.AddComponent<Recorder>(trace, "root");
  b.AddComponent<Recorder>(trace, "b");

  EXPECT_EQ(root.FindChild("a"), &a);
  EXPECT_EQ(root.FindChild("b"), nullptr) << "direct children only";
  EXPECT_EQ(root.FindPath("a/b/c")->Name(), "c");
  EXPECT_EQ(root.FindPath("a/x/c"), nullptr);
  EXPECT_EQ(root.FindDescendant("c")->Name(), "c");
  EXPECT_EQ(root.GetComponent<Recorder>()->Name(), "root");
  EXPECT_EQ(root.GetComponentsInChildren<Recorder>(true).size(), 2u);
  EXPECT_EQ(root.GetComponentsInChildren<Recorder>(false).size(), 1u);
}

}  // namespace
}  // namespace quandelle
