// Box colliders and ray casts: nearest first, only enabled colliders of
// active objects, boxes turned and scaled with their objects, layer masks.
#include "platform/core/physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace quandelle {
namespace {

// Each test gets its own engine from the base fixture. Tests that loop over cases share that
// engine between cases, so they destroy their boxes and call Frame() before the next round.
class PhysicsTest : public testing::EngineTest {
 protected:
  PhysicsTest() : scene(&StartScene("physics")) {}

  // A root object at `position` carrying a box of `size`.
  SceneObject& Box(const std::string& name, Vec3 position, Vec3 size = {1, 1, 1}) {
    // The reference stays usable because the scene holds the object; a test removes a box through
    // SceneObject::Destroy, not by deleting it.
    SceneObject& o = scene->CreateObject(name);
    o.SetLocalPosition(position);
    // Size is the full edge length around the object's position: a default box at z 5 spans 4.5 to
    // 5.5, which is where the 4.5 in later expectations comes from.
    o.AddComponent<BoxCollider>().size = size;
    return o;
  }

  // The direction has unit length, so from the origin the distance of a hit equals its z.
  static Ray Forward(Vec3 origin = {}) { return {origin, {0, 0, 1}}; }

  // Names of every hit, nearest first.
  std::vector<std::string> HitNames(const Ray& ray, float maxDistance = Physics::kInfinity,
                                           int32_t mask = Layers::kDefaultRaycastMask) {
    std::vector<std::string> names;
    // The object in a hit is a reference that can turn up empty. "(gone)" makes that show as a
    // wrong name instead of a null dereference.
    for (const RaycastHit& h : Physics::RaycastAll(*engine, ray, maxDistance, mask))
      names.push_back(h.object ? h.object->Name() : "(gone)");
    return names;
  }

  std::string NearestName(const Ray& ray, int32_t mask = Layers::kDefaultRaycastMask) {
    RaycastHit hit;
    // A miss gives an empty name, so a test can compare one string for both outcomes. This goes
    // through Raycast while HitNames goes through RaycastAll, so tests that use the two helpers
    // check both entry points.
    if (!Physics::Raycast(*engine, ray, hit, Physics::kInfinity, mask)) return "";
    return hit.object->Name();
  }

  Scene* scene;
};

TEST_F(PhysicsTest, NearestHitWinsWhateverTheCreationOrder) {
  // The nearest box is created first in one order and last in the other two, so an answer that
  // merely followed creation order would fail.
  const std::vector<std::vector<float>> orders{{5, 10, 15}, {15, 10, 5}, {10, 15, 5}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::vector<SceneObject*> made;
    for (float z : order) made.push_back(&Box("z" + std::to_string(static_cast<int>(z)), {0, 0, z}));

    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast(*engine, Forward(), hit));
    EXPECT_EQ(hit.object->Name(), "z5");
    // The front face lies at 5 - 0.5 = 4.5, half an edge before the box's centre.
    EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.point.z, 4.5f, 1e-4f);
    EXPECT_EQ(hit.collider, hit.object->GetComponent<BoxCollider>());
    EXPECT_EQ(HitNames(Forward()), (std::vector<std::string>{"z5", "z10", "z15"}));

    for (SceneObject* o : made) SceneObject::Destroy(o);
    // The frame follows the destruction so that boxes named z5, z10 and z15 from this round do not
    // mix with those of the next order.
    Frame();
  }
}

TEST_F(PhysicsTest, MissLeavesTheHitAlone) {
  // The box covers x from 2.5 to 3.5, well off a ray running along x 0.
  Box("aside", {3, 0, 5});
  RaycastHit hit;
  // No box here could give 123, so a cast that resets or fills the hit before it knows the outcome
  // would be noticed.
  hit.distance = 123;
  EXPECT_FALSE(Physics::Raycast(*engine, Forward(), hit));
  EXPECT_EQ(hit.distance, 123);
  EXPECT_FALSE(hit.object);
}

TEST_F(PhysicsTest, OnlyEnabledCollidersOfActiveObjectsAreHit) {
  struct Case {
    const char* name;
    std::function<void(SceneObject& front)> change;
  };
  const std::vector<Case> cases{
      {"inactive object", [](SceneObject& o) { o.SetActive(false); }},
      {"inactive parent",
       [this](SceneObject& o) {
         // Only the parent is switched off; the box itself stays active with its collider enabled.
         // The case passes only if a cast takes the activity of ancestors into account.
         SceneObject& parent = scene->CreateObject("parent");
         o.SetParent(&parent, true);
         parent.SetActive(false);
       }},
      {"disabled collider", [](SceneObject& o) { o.GetComponent<BoxCollider>()->enabled = false; }},
      {"destroyed this frame", [](SceneObject& o) { SceneObject::Destroy(&o); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneObject& front = Box("front", {0, 0, 5});
    SceneObject& back = Box("back", {0, 0, 10});
    // Proves that the front box is hit before the change; without this, a box that could never be
    // hit would pass the case.
    ASSERT_EQ(NearestName(Forward()), "front");
    c.change(front);
    EXPECT_EQ(NearestName(Forward()), "back");
    EXPECT_EQ(HitNames(Forward()), std::vector<std::string>{"back"});
    // In the "destroyed this frame" case this is the second Destroy on the same object before a
    // frame has run, so Destroy has to accept the repeat.
    SceneObject::Destroy(&front);
    SceneObject::Destroy(&back);
    if (auto* parent = scene->Find("parent")) SceneObject::Destroy(parent);
    Frame();
  }
}

TEST_F(PhysicsTest, ObjectsOfThePersistentSceneAreHitToo) {
  // This object lives in a different scene from the fixture's, so the expected list needs hits
  // from both scenes put into one order by distance.
  SceneObject& kept = engine->PersistentScene().CreateObject("kept");
  kept.SetLocalPosition({0, 0, 7});
  kept.AddComponent<BoxCollider>();
  Box("far", {0, 0, 20});
  EXPECT_EQ(HitNames(Forward()), (std::vector<std::string>{"kept", "far"}));
}

TEST_F(PhysicsTest, BoxesTurnMoveAndScaleWithTheirObjects) {
  struct Case {
    const char* name;
    Ray ray;
    std::function<void(SceneObject& box, Scene& scene)> place;  // the box starts at the origin, size 1
    bool hits;
    Vec3 point;
  };
  // About 0.707. A unit box turned 45 degrees reaches that far along x, so a ray at x 0.6, beyond
  // the unturned half width of 0.5, enters it at z 10 - (0.707 - 0.6) = 9.893.
  const float diag = std::sqrt(0.5f);  // half diagonal of a unit square
  const std::vector<Case> cases{
      {"unit box misses off its edge", Forward({0.6f, 0, 0}),
       [](SceneObject& b, Scene&) { b.SetLocalPosition({0, 0, 10}); }, false, {}},
      {"turned 45 degrees about y reaches its corner", Forward({0.6f, 0, 0}),
       [](SceneObject& b, Scene&) {
         b.SetLocalPosition({0, 0, 10});
         b.SetLocalEuler({0, 45, 0});
       },
       true, {0.6f, 0, 10 - (diag - 0.6f)}},
      {"scaled along x", Forward({1.8f, 0, 0}),
       [](SceneObject& b, Scene&) {
         b.SetLocalPosition({0, 0, 10});
         // The half width becomes 4 * 0.5 = 2, so a ray at x 1.8 hits; the next case uses the same
         // box with a ray at 2.1, which misses.
         b.SetLocalScale({4, 1, 1});
       },
       true, {1.8f, 0, 9.5f}},
      {"scaled along x, ray beyond its end", Forward({2.1f, 0, 0}),
       [](SceneObject& b, Scene&) {
         b.SetLocalPosition({0, 0, 10});
         b.SetLocalScale({4, 1, 1});
       },
       false, {}},
      {"collider center and size in local units", Forward({0, 0, 0}),
       [](SceneObject& b, Scene&) {
         b.SetLocalScale({2, 2, 2});
         auto* box = b.GetComponent<BoxCollider>();
         // The object's scale applies to both centre and size: the centre moves to 5 * 2 = 10, the
         // depth grows to 2 * 2 = 4, and the front face is at 10 - 2 = 8.
         box->center = {0, 0, 5};
         box->size = {1, 1, 2};
       },
       true, {0, 0, 8}},
      {"parent scale applies", Forward({0, 0.9f, 0}),
       [](SceneObject& b, Scene& s) {
         SceneObject& parent = s.CreateObject("parent");
         parent.SetLocalScale({2, 2, 2});
         // The box must keep its local scale of 1 here to be doubled by the parent. Its centre
         // then lies at 5 * 2 = 10 and its half size is 1, so y 0.9 is inside and the front face
         // is at 9.
         b.SetParent(&parent);
         b.SetLocalPosition({0, 0, 5});
       },
       true, {0, 0.9f, 9}},
      {"long axis turned by the parent", Ray{{-20, 0, 11.8f}, {1, 0, 0}},
       [](SceneObject& b, Scene& s) {
         SceneObject& parent = s.CreateObject("parent");
         parent.SetLocalPosition({0, 0, 10});
         parent.SetLocalEuler({0, 90, 0});
         b.SetParent(&parent);
         // The turned box spans z 8 to 12 and x -0.5 to 0.5, so a ray along x at z 11.8 enters at
         // x -0.5. Without the parent's turn it would span only z 9.5 to 10.5 and be missed.
         b.SetLocalScale({4, 1, 1});  // along the parent's x, which is world -z/+z
       },
       true, {-0.5f, 0, 11.8f}},
      {"flat box is never hit", Forward(),
       [](SceneObject& b, Scene&) {
         b.SetLocalPosition({0, 0, 10});
         // A zero scale leaves the box no thickness and its transform no inverse. The ray runs
         // exactly within the flat plane and must still report nothing.
         b.SetLocalScale({1, 0, 1});
       },
       false, {}},
      {"box behind the ray", Forward(), [](SceneObject& b, Scene&) { b.SetLocalPosition({0, 0, -10}); }, false, {}},
      {"ray starting inside the box", Forward({0, 0, 10}),
       [](SceneObject& b, Scene&) { b.SetLocalPosition({0, 0, 10}); }, false, {}},
      {"direction not of unit length", Ray{{0, 0, 0}, {0, 0, 5}},
       [](SceneObject& b, Scene&) { b.SetLocalPosition({0, 0, 10}); }, true, {0, 0, 9.5f}},
      {"zero direction", Ray{{0, 0, 0}, {0, 0, 0}},
       [](SceneObject& b, Scene&) { b.SetLocalPosition({0, 0, 10}); }, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneObject& box = Box("box", {});
    c.place(box, *scene);
    RaycastHit hit;
    bool hits = Physics::Raycast(*engine, c.ray, hit);
    EXPECT_EQ(hits, c.hits);
    // A wrong outcome was reported just above; the details are compared only when a hit was both
    // expected and found, since otherwise the object or the point means nothing.
    if (hits && c.hits) {
      EXPECT_EQ(hit.object.Get(), &box);
      EXPECT_NEAR(hit.point.x, c.point.x, 1e-3f);
      EXPECT_NEAR(hit.point.y, c.point.y, 1e-3f);
      EXPECT_NEAR(hit.point.z, c.point.z, 1e-3f);
      // Distance is measured in world units, not in multiples of the direction: the ray with
      // direction (0, 0, 5) must give 9.5, not 1.9.
      EXPECT_NEAR(hit.distance, Vec3::Distance(c.ray.origin, c.point), 1e-3f);
    }
    SceneObject::Destroy(&box);
    if (auto* parent = scene->Find("parent")) SceneObject::Destroy(parent);
    Frame();
  }
}

TEST_F(PhysicsTest, RayFromInsideOneBoxHitsTheNextOne) {
  // The box spans -2 to 2 on each axis and so encloses the ray's origin. Its far side at z 2 must
  // not count as a hit.
  Box("around", {0, 0, 0}, {4, 4, 4});
  Box("ahead", {0, 0, 10});
  EXPECT_EQ(HitNames(Forward()), std::vector<std::string>{"ahead"});
}

TEST_F(PhysicsTest, MaxDistanceLimitsTheCast) {
  Box("near", {0, 0, 5});
  Box("far", {0, 0, 20});
  // The front faces are at 4.5 and 19.5, so a limit of 10 keeps only the first and a limit of 4
  // ends before both.
  EXPECT_EQ(HitNames(Forward(), 10), std::vector<std::string>{"near"});
  EXPECT_TRUE(HitNames(Forward(), 4).empty());
  RaycastHit hit;
  EXPECT_TRUE(Physics::Raycast(*engine, Forward(), hit, 4.5f)) << "a hit exactly at the limit counts";
}

TEST_F(PhysicsTest, LayerMaskChoosesWhatIsTested) {
  SceneObject& model = Box("model", {0, 0, 5});
  model.SetLayer(Layers::kModel);
  // This box is the nearest of the three, so getting "model" by default shows that it was skipped
  // rather than hidden. Layers are set after the colliders were added, so a cast must see the
  // later value.
  SceneObject& ignored = Box("ignored", {0, 0, 3});
  ignored.SetLayer(Layers::kIgnoreRaycast);
  Box("ground", {0, 0, 10}).SetLayer(Layers::kGround);

  EXPECT_EQ(NearestName(Forward()), "model") << "IgnoreRaycast is left out by default";
  EXPECT_EQ(NearestName(Forward(), Layers::kEverything), "ignored");
  EXPECT_EQ(NearestName(Forward(), Layers::Bit(Layers::kGround)), "ground");
  // Clearing one bit of the default mask removes the model, while IgnoreRaycast stays excluded,
  // which leaves the ground as the nearest.
  EXPECT_EQ(NearestName(Forward(), Layers::kDefaultRaycastMask & ~Layers::Bit(Layers::kModel)), "ground");
  EXPECT_EQ(NearestName(Forward(), Layers::kNothing), "");
}

TEST_F(PhysicsTest, EqualDistancesKeepSceneOrder) {
  // The boxes cover x -0.75 to 0.25 and -0.25 to 0.75, so the ray at x 0 crosses both front faces
  // at 4.5 and only the creation order can decide.
  SceneObject& first = Box("first", {-0.25f, 0, 5});
  Box("second", {0.25f, 0, 5});
  EXPECT_EQ(NearestName(Forward()), "first");
  EXPECT_EQ(HitNames(Forward()), (std::vector<std::string>{"first", "second"}));
  first.SetActive(false);
  EXPECT_EQ(NearestName(Forward()), "second");
}

TEST_F(PhysicsTest, CollidersOfASceneNoEngineRunsAreUnlistedAndNeverHit) {
  // This scene is built directly and never handed to the engine. One collider sits on a root
  // object and one on a child, so both ways of attaching are covered.
  Scene loose("loose");
  loose.CreateObject("box").AddComponent<BoxCollider>();
  loose.CreateObject("parent").AddChild("child").AddComponent<BoxCollider>();
  EXPECT_TRUE(engine->ListOf(typeid(BoxCollider))->empty());
  // Starting at z -5 matters: a ray from the origin would begin inside these boxes and miss them
  // anyway.
  EXPECT_TRUE(HitNames({{0, 0, -5}, {0, 0, 1}}).empty());

  Box("listed", {0, 0, 5});
  EXPECT_EQ(engine->ListOf(typeid(BoxCollider))->size(), 1u) << "listed when its object takes it";
  EXPECT_EQ(HitNames({{0, 0, -5}, {0, 0, 1}}), (std::vector<std::string>{"listed"}));
}

}  // namespace
}  // namespace quandelle
