// Object handles, the hierarchy and the transform.
#include "platform/core/scene_object.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/view/camera.h"
#include "platform/core/math.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;
using testing::Trace;

// Each coordinate is checked on its own, so the tolerance bounds the error per axis and not the
// distance. The checks are non-fatal: one wrong axis does not hide the other two.
void ExpectNear(const Vec3& got, const Vec3& want, float tolerance = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// Two rotations are the same when they turn the axes alike.
void ExpectSameRotation(const Quat& got, const Quat& want, float tolerance = 1e-3f) {
  // The components are not compared, because a quaternion and its negation turn every vector
  // alike; equal rotations could then look different. Three turned axes fix a rotation completely.
  for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "axis " << axis.x << axis.y << axis.z);
    ExpectNear(got * axis, want * axis, tolerance);
  }
}

class SceneObjectTest : public EngineTest {
 protected:
  // A reference member must be bound in the initializer list, so the scene is started here, before
  // any test body runs.
  SceneObjectTest() : scene(StartScene("Main")) {}
  Scene& scene;
};

TEST_F(SceneObjectTest, HandleEmptiesOnDestructionAndIsNotRevivedBySlotReuse) {
  ObjectRef none;
  EXPECT_FALSE(none);
  EXPECT_EQ(ObjectRef(nullptr).Get(), nullptr);

  SceneObject& a = scene.CreateObject("a");
  // The copy is taken before the object is destroyed, to show that every handle to it empties and
  // not just the one first made.
  ObjectRef ref = &a, copy = ref;
  EXPECT_EQ(ref.Get(), &a);
  EXPECT_EQ(copy, ref);
  // Destroy takes effect on handles at once. The checks before Frame() cover the marked object,
  // the one after it the object once the frame has dealt with it.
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
    // Fatal, because comparing an empty fresh handle with the empty old one would say nothing
    // about reuse.
    ASSERT_TRUE(f);
    EXPECT_NE(f, ref);
  }

  // A scene's end empties the handles of its objects too.
  engine->RegisterScene("Other", [](Scene&) {});
  // The load is asynchronous: the scene changes during the next Frame(), after which the objects
  // of the first scene are gone and `scene` must not be used.
  engine->LoadSceneAsync("Other");
  Frame();
  for (auto& f : fresh) EXPECT_FALSE(f);
}

TEST_F(SceneObjectTest, WorldPoseComposesParentsWithRotationAndScale) {
  SceneObject& root = scene.CreateObject("root");
  root.SetLocalPosition({10, 0, 0});
  root.SetLocalEuler({0, 90, 0});  // +X turns to -Z, +Z to +X (Y up, left-handed)
  root.SetLocalScale({2, 2, 2});
  SceneObject& child = root.AddChild("child");
  child.SetLocalPosition({1, 0, 0});
  child.SetLocalEuler({90, 0, 0});  // +Z turns to -Y
  SceneObject& leaf = child.AddChild("leaf");
  leaf.SetLocalPosition({0, 0, 3});
  leaf.SetLocalScale({0.5f, 0.5f, 0.5f});

  // The root scales (1, 0, 0) to (2, 0, 0), turns it to (0, 0, -2), then adds (10, 0, 0). Scale
  // comes before rotation, and rotation before translation.
  ExpectNear(child.WorldPosition(), {10, 0, -2});
  // In the child's parent space the leaf is at (1, 0, 0) + (0, -3, 0) = (1, -3, 0). The root
  // doubles this to (2, -6, 0), turns it to (0, -6, -2) and moves it by 10 along X.
  ExpectNear(leaf.WorldPosition(), {10, -6, -2});
  // The scales multiply down the chain: 2 * 1 * 0.5 = 1.
  ExpectNear(leaf.LossyScale(), {1, 1, 1});
  ExpectNear(root.WorldRotation() * Vec3{0, 0, 1}, {1, 0, 0});
  ExpectSameRotation(leaf.WorldRotation(), Quat::Euler(0, 90, 0) * Quat::Euler(90, 0, 0));
  // The leaf's own scale applies first: (0, 0, 2) becomes (0, 0, 1), which makes (0, 0, 4) in the
  // child's space. From there it goes as above: (1, -4, 0), (2, -8, 0), (0, -8, -2), (10, -8, -2).
  ExpectNear(leaf.TransformPoint({0, 0, 2}), {10, -8, -2});

  // A parent's inverse must undo translation, rotation and scale in the reverse order, which gives
  // back the local position that was set.
  ExpectNear(root.InverseTransformPoint(child.WorldPosition()), child.LocalPosition());
  ExpectNear(child.InverseTransformPoint(leaf.WorldPosition()), leaf.LocalPosition());
  // The setters take world values but have to store local ones, so they must work back through
  // both the turned and the scaled ancestors.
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
  // Pitches beyond 90 have a second reading: (120, 30, 40) is the same rotation as (60, 210, 220).
  // At a pitch of exactly 90 or 270, yaw and roll turn about one axis, so only the cases with zero
  // roll are expected to return unchanged.
  const Case cases[] = {
      {{0, 0, 0}, true},      {{10, 20, 30}, true},    {{-30, -45, -60}, true}, {{350, 200, 10}, true},
      {{0, 360, 720}, true},  {{45, 0, 0}, true},      {{0, 0, 180}, true},     {{89, 10, 20}, true},
      {{120, 30, 40}, false}, {{180, 0, 0}, false},    {{90, 30, 0}, true},     {{270, 45, 0}, true},
      {{90, 30, 10}, false},  {{-90, 200, 15}, false}, {{90, 0, 0}, true},
  };
  // std::fmod keeps the sign of its first argument: -30 stays -30 and needs the added 360 to
  // become 330, while 720 becomes 0.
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
    // Stricter than the range check for angles near zero: 359.9 read back for 0 is in range and
    // nearly the same rotation, but fails here.
    if (c.unique) ExpectNear(e, {wrap(c.in.x), wrap(c.in.y), wrap(c.in.z)}, 0.05f);
  }
}

TEST(LookRotation, TurnsPlusZOntoTheForwardDirection) {
  // The directions need not have unit length, as (0, -600, 600) shows. None is exactly vertical:
  // up would then be horizontal, and the check that up.y is above zero could not hold.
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
    parent.SetLocalPosition({10, 0, 0});
    parent.SetLocalEuler({0, 90, 0});
    parent.SetLocalScale({2, 2, 2});
    SceneObject& o = scene.CreateObject("o");
    o.SetLocalPosition({1, 2, 3});
    o.SetLocalEuler({0, 0, 45});
    // Copied before the parent changes. The object is still a root here, so its local rotation is
    // its world rotation too and serves both cases.
    Quat rotation = o.LocalRotation();

    o.SetParent(&parent, stays);
    ASSERT_EQ(o.Parent(), &parent);
    ASSERT_EQ(parent.Children().size(), 1u);
    EXPECT_EQ(scene.Roots().size(), 1u);
    if (stays) {
      ExpectNear(o.WorldPosition(), {1, 2, 3});
      ExpectSameRotation(o.WorldRotation(), rotation);
      // The parent's scale is 2, so keeping the world pose means that the local scale has to
      // become 0.5.
      ExpectNear(o.LossyScale(), {1, 1, 1});
    } else {
      ExpectNear(o.LocalPosition(), {1, 2, 3});
      // With the local pose kept, the object moves: (1, 2, 3) is doubled to (2, 4, 6), turned to
      // (6, 4, -2) and lands at (16, 4, -2).
      ExpectNear(o.WorldPosition(), parent.TransformPoint({1, 2, 3}));
      ExpectSameRotation(o.LocalRotation(), rotation);
    }
    Vec3 world = o.WorldPosition();
    o.SetParent(nullptr, true);
    EXPECT_EQ(o.Parent(), nullptr);
    ExpectNear(o.WorldPosition(), world);
    // The object is a root again, so destroying the parent does not take it along. Both must be
    // gone before the next pass, which expects a single root.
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
  // The moved object has no recorder itself; the callback has to reach a behaviour further down
  // the moved branch.
  o.SetParent(&hidden);
  EXPECT_EQ(trace, (Trace{"kid.disabled"}));
  EXPECT_FALSE(kid.ActiveInHierarchy());
  o.SetParent(nullptr);
  EXPECT_EQ(trace, (Trace{"kid.disabled", "kid.enabled"}));
  // A parent taken from the object's own descendants would close a loop. The call throws and
  // leaves the hierarchy as it was.
  EXPECT_THROW(o.SetParent(&kid), std::invalid_argument);
  EXPECT_EQ(kid.Parent(), &o);
}

TEST_F(SceneObjectTest, ChildrenAndComponentsAreFoundByNameAndType) {
  SceneObject& root = scene.CreateObject("root");
  SceneObject& a = root.AddChild("a");
  SceneObject& b = a.AddChild("b");
  b.AddChild("c");
  // This makes b and c inactive in the hierarchy as well. The searches by name find them all the
  // same.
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
  // Without inactive objects only the root's recorder is left, since b sits below the inactive a.
  EXPECT_EQ(root.GetComponentsInChildren<Recorder>(false).size(), 1u);
}

// The cached world matrix follows every change that moves an object: its
// own pose, an ancestor's pose, a new parent; and it agrees with the
// quaternion path of TransformPoint.
TEST_F(SceneObjectTest, TheCachedWorldMatrixFollowsPosesAndParents) {
  SceneObject& a = scene.CreateObject("a");
  SceneObject& b = a.AddChild("b");
  SceneObject& c = b.AddChild("c");
  SceneObject& other = scene.CreateObject("other");
  a.SetLocalPose({1, 2, 3}, Quat::Euler(0, 90, 0), {2, 2, 2});
  b.SetLocalPose({0, 1, 0}, Quat::Euler(30, 0, 0), {1, 3, 1});
  c.SetLocalPosition({0, 0, 5});
  other.SetLocalPose({-4, 0, 0}, Quat::Euler(0, 0, 45), {1, 1, 0.5f});
  const Vec3 point{0.5f, -1, 2};
  auto expectAgrees = [&](const char* when) {
    SCOPED_TRACE(when);
    // All three levels are read, which also fills their caches, so that the next change meets
    // matrices that are already computed.
    for (SceneObject* o : {&a, &b, &c}) ExpectNear(o->LocalToWorld().MultiplyPoint(point), o->TransformPoint(point));
  };
  expectAgrees("first read");
  const Mat4 before = c.LocalToWorld();
  a.SetLocalPosition({10, 0, 0});
  expectAgrees("after the root moved");
  // Guards against both paths being stale together: they would agree with each other, but the
  // matrix would not have changed.
  EXPECT_NE(c.LocalToWorld(), before);
  b.SetLocalEuler({0, 0, 90});
  expectAgrees("after the middle turned");
  // The local pose is kept, so the world pose of b changes, and with it that of c, whose own
  // parent stays the same.
  b.SetParent(&other, false);
  expectAgrees("after a new parent");
  b.SetParent(nullptr, true);
  expectAgrees("as a root keeping its world pose");
  ExpectNear(c.LocalToWorld().Inverse().MultiplyPoint(c.TransformPoint(point)), point);
}

TEST_F(SceneObjectTest, AComponentHandleEmptiesWithItsObject) {
  SceneObject& o = scene.CreateObject("o");
  Recorder& r = o.AddComponent<Recorder>(trace, "r");
  ComponentRef<Recorder> ref(&r);
  ComponentRef<Recorder> none;
  EXPECT_EQ(ref.Get(), &r);
  EXPECT_FALSE(none);
  SceneObject::Destroy(&o);
  EXPECT_FALSE(ref) << "empty as soon as its object is marked";
  // After this frame `r` may no longer be used; the handle alone is still valid to ask.
  Frame();
  EXPECT_EQ(ref.Get(), nullptr);
  // A component made later, wherever it lands, is not the one the handle named.
  SceneObject& again = scene.CreateObject("again");
  again.AddComponent<Recorder>(trace, "again");
  EXPECT_EQ(ref.Get(), nullptr);
}

// Components of a kind are listed per engine, in creation order, and only
// while their object is in one of the engine's scenes.
TEST_F(SceneObjectTest, EachEngineListsItsOwnComponentsOfAKind) {
  SceneObject& first = scene.CreateObject("first");
  first.AddComponent<Camera>();
  SceneObject& held = engine->PersistentScene().CreateObject("held");
  held.AddComponent<Camera>();
  SceneObject& last = scene.CreateObject("last").AddChild("child");
  last.AddComponent<Camera>();
  auto names = [&] {
    std::vector<std::string> out;
    for (Camera* cam : engine->ComponentsOf<Camera>()) out.push_back(cam->Object().Name());
    return out;
  };
  // Creation order runs across scenes: the persistent scene's camera stands between the two of the
  // active scene.
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "held", "child"}));
  std::vector<std::string> ordered;
  for (Camera* cam : engine->ComponentsInSceneOrder<Camera>()) ordered.push_back(cam->Object().Name());
  EXPECT_EQ(ordered, (std::vector<std::string>{"first", "child", "held"})) << "the active scene first";
  SceneObject::Destroy(&first);
  EXPECT_EQ(names(), (std::vector<std::string>{"held", "child"})) << "a marked object is no longer listed";
  Frame();
  // The scene and object references above belong to the old engine and end here; the new engine
  // starts with a list of its own.
  RestartEngine();
  EXPECT_TRUE(engine->ComponentsOf<Camera>().empty());
}

}  // namespace
}  // namespace quandelle
