// Tap interactions of the stage: body-zone rules, the walk of an animal to a
// tapped ground point, scene-zone step rules with their reset clips, the
// random actor's box, the tap gate, and the lock camera's forwarding. Taps
// go through the gesture package (delivered in the next frame's step 3) or
// straight to ARStage::OnTap.
#include "stage/ar_stage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../support/ar_scene_fixture.h"
#include "platform/media/animation.h"
#include "platform/media/audio.h"
#include "platform/view/camera.h"
#include "platform/core/layers.h"
#include "platform/media/model_package.h"
#include "platform/core/physics.h"
#include "stage/custom_camera_controller.h"

namespace quandelle {
namespace {

// The buffer holds seconds * 1000 zero samples to go with the 1000 passed before it, so
// Clip("song") has 1000 samples and lasts one second. The tests tell clips apart by name alone.
std::shared_ptr<AudioClip> Clip(const std::string& name, float seconds = 1) {
  return std::make_shared<AudioClip>(name, 1, 1000, std::vector<int16_t>(static_cast<size_t>(seconds * 1000)));
}

// The name matters as much as the collider: getPartName, getScenenName or the exact name "box"
// decides what a tap on the new child means.
SceneObject& Zone(SceneObject& parent, const std::string& name) {
  SceneObject& zone = parent.AddChild(name);
  zone.AddComponent<BoxCollider>();
  return zone;
}

// Each axis is checked on its own with a tolerance of 0.001. The checks are non-fatal, so a
// failing vector reports all its wrong axes, each labelled with `what`.
void ExpectNear(const Vec3& actual, const Vec3& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-3) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-3) << what;
}

// ---- names ----------------------------------------------------------------

TEST(TapNames, BodyZoneByTheFirstSubstringThatMatches) {
  // Names with two marks pin down which one wins: "\ttr_butt" is TAIL because a tab alone marks
  // the tail, and "tr_butt_tr_body" is BUTT. Matching is case-sensitive, and a space inside the
  // mark, as in "Rex_tr_ head", breaks it. NULL_ means no zone.
  const std::pair<const char*, PartOfBody> cases[] = {
      {"Rex_tr_head", PartOfBody::HEAD},    {"Rex\ttail", PartOfBody::TAIL},
      {"Rex_tr_butt", PartOfBody::BUTT},    {"Rex_tr_body", PartOfBody::BODY},
      {"Rex_tr_tail", PartOfBody::TAIL},    {"tr_head\ttr_body", PartOfBody::HEAD},
      {"\ttr_butt", PartOfBody::TAIL},      {"tr_butt_tr_body", PartOfBody::BUTT},
      {"Rex_TR_HEAD", PartOfBody::NULL_},   {"", PartOfBody::NULL_},
      {"Rex tr_body", PartOfBody::BODY},    {"Rex_tr_ head", PartOfBody::NULL_},
      {"Rex_tail", PartOfBody::NULL_},      {"Rex_TR_TAIL", PartOfBody::NULL_},
      {"tr_tail_tr_butt", PartOfBody::TAIL}, {"tr_head_tr_tail", PartOfBody::HEAD},
  };
  for (const auto& [name, zone] : cases) EXPECT_EQ(ARStage::getPartName(name), zone) << "\"" << name << "\"";
}

TEST(TapNames, SceneZoneByTheFirstNumberWordContained) {
  // Words match anywhere in the name, so "phone" and "stone" count as 1 through the "one" inside
  // them. They are tried in number order and not by position: "fivetwo" gives 2 although "five"
  // stands first. Case counts, and 0 means no zone.
  const std::pair<const char*, int32_t> cases[] = {
      {"phone", 1}, {"stone", 1}, {"two", 2},   {"three", 3}, {"four", 4},  {"five", 5},
      {"fivetwo", 2}, {"fourfive", 4}, {"Tree", 0}, {"ONE", 0}, {"", 0},    {"oneTwo", 1},
  };
  for (const auto& [name, zone] : cases) EXPECT_EQ(ARStage::getScenenName(name), zone) << name;
}

// An ancestor called "ROOT" stops the climb wherever it stands: for Outer/ROOT/Bird/wing the
// result is "Bird", not "Outer". An object without a parent yields its own name, even when that
// name is "ROOT".
TEST(TapNames, RootNameIsTheTopmostAncestorOrTheOneBelowRoot) {
  Engine engine;
  engine.RegisterScene("ARTarget", [](Scene&) {});
  engine.StartWith("ARTarget");
  Scene& scene = *engine.ActiveScene();
  SceneObject& target = scene.CreateObject("Rex_0");
  SceneObject& head = target.AddChild("Rex(Clone)").AddChild("Rex_tr_head");
  SceneObject& root = scene.CreateObject("ROOT");
  SceneObject& below = root.AddChild("Tri_1");
  SceneObject& deep = below.AddChild("Tri(Clone)").AddChild("Tri_tr_body");
  SceneObject& outer = scene.CreateObject("Outer");
  SceneObject& inner = outer.AddChild("ROOT").AddChild("Bird").AddChild("wing");
  EXPECT_EQ(ARStage::findRootName(head), "Rex_0");
  EXPECT_EQ(ARStage::findRootName(target), "Rex_0");
  EXPECT_EQ(ARStage::findRootName(deep), "Tri_1");
  EXPECT_EQ(ARStage::findRootName(below), "Tri_1");
  EXPECT_EQ(ARStage::findRootName(root), "ROOT");
  EXPECT_EQ(ARStage::findRootName(inner), "Bird");
}

// ---- the stage in a scene -------------------------------------------------

class TapTest : public testing::ArSceneTest {
 protected:
  // The scene has to be started first, since everything else is created in it. The ground box is
  // 4000 units wide and deep, far more than the tapped points need, none of which lies beyond 100
  // on an axis.
  TapTest() {
    Scene& scene = StartScene();
    scene.CreateObject("ARCamera").AddComponent<AudioListener>();
    stage = &scene.CreateObject("Main").AddComponent<ARStage>();
    ground = &scene.CreateObject("ARGround");
    ground->SetTag("ARGround");
    ground->SetLayer(Layers::kGround);
    ground->AddComponent<BoxCollider>().size = {4000, 1, 4000};
  }

  // The registry takes ownership and the returned reference points into it. Tests that call
  // ARStage::ResetForTests between passes therefore register their actors anew and use the new
  // reference.
  ARActor& AddActor(const std::string& name, INTERACT interact, KIND kind) {
    auto a = std::make_unique<ARActor>();
    a->name = name;
    a->interact = interact;
    a->kind = kind;
    return ARStage::Actors.Register(std::move(a));
  }

  // Places a dinosaur from the fixture package on a new target object, as
  // the presenter does, and makes its actor the main actor.
  SceneObject& PlaceRex(ARActor& actor, const std::string& targetName) {
    std::ifstream in(testing::FixturePath("models/rex.pak3d"), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto package = ModelPackage::FromBytes(bytes, "rex.pak3d");
    // The target has no parent, so findRootName gives `targetName` for each zone inside the model.
    // Actors are told apart by this name when a model is tapped.
    SceneObject& target = engine->ActiveScene()->CreateObject(targetName);
    SceneObject& model = package->Instantiate(target);
    package->Unload(false);
    // Turned 90 degrees about y, the model faces +X at the start. A walk towards +Z then has to
    // turn it, which makes the change of facing visible to a test.
    model.SetLocalEuler({0, 90, 0});
    actor.MainModel = &model;
    // This call makes the actor the main actor, so with several placed actors the last one added
    // wins. A test that needs an earlier one as main adds it again. `currentActor` is separate and
    // is set by hand.
    ARStage::addActorToStage(&actor);
    ARStage::currentActor = &actor;
    return model;
  }

  // The tap-rule dinosaur: HEAD -> EAT with a sound, HEAD,BODY -> ROLL,
  // TAIL -> SEAT; its model has the clips EAT, ROLL, SEAT, WALK, STANDBY.
  ARActor& Rex(bool withRoll = true, std::shared_ptr<AudioClip> rollSound = nullptr) {
    // The three rules carry different finger types, yet one plain tap fires all of them: the zone
    // list alone selects a rule here. HEAD stands in two rules, so a head tap runs EAT first and
    // ROLL second.
    ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL);
    rex.fingerEvents.push_back({FingerType::TOUCH, {PartOfBody::HEAD}, ACTION::EAT, Clip("eat"), "eat.mp3"});
    rex.fingerEvents.push_back({FingerType::DOUBLETOUCH, {PartOfBody::HEAD, PartOfBody::BODY}, ACTION::ROLL,
                                std::move(rollSound), std::nullopt});
    rex.fingerEvents.push_back({FingerType::SWIPE, {PartOfBody::TAIL}, ACTION::SEAT, nullptr, std::nullopt});
    SceneObject& model = PlaceRex(rex, "Rex_0");
    Animation& anim = *model.GetComponent<Animation>();
    // Leaving the clip out lets a test see a rule whose action has no animation.
    if (withRoll) anim.AddClip("ROLL", 1.0f);
    anim.AddClip("SEAT", 1.0f);
    Zone(model, "Rex_tr\ttail");
    return rex;
  }

  static Animation& AnimationOf(const ARActor& actor) { return *actor.MainModel->GetComponent<Animation>(); }
  static SceneObject& Child(const ARActor& actor, const std::string& name) {
    // Throwing names the absent object in the failure, where returning a reference through a null
    // pointer would be undefined behaviour.
    SceneObject* o = actor.MainModel->FindDescendant(name);
    if (!o) throw std::runtime_error("no " + name);
    return *o;
  }

  // Names of the clips that the sound player's sources are playing.
  std::vector<std::string> Sounds() const {
    // The list holds names of running sources only. Comparing it with a one-element vector
    // therefore also proves that no second sound is playing.
    std::vector<std::string> names;
    for (AudioSource* s : Audio::Of(*engine).Sources())
      if (s->IsPlaying()) names.push_back(s->Clip()->Name());
    return names;
  }

  // The gesture is only queued here and is delivered inside the following frame. That frame also
  // runs the stage's update, so after a ground tap the model has already walked one step when this
  // returns. The gate is left as it is.
  void Tap(SceneObject& object, std::optional<Vec3> point = std::nullopt) {
    Gestures::Of(*engine).TapObject(&object, point);
    Frame();
  }

  // Not owned: the object "Main" holds the component, and the pointer must not be used once that
  // object has been destroyed.
  ARStage* stage = nullptr;
  SceneObject* ground = nullptr;
};

// ---- body zones -----------------------------------------------------------

TEST_F(TapTest, EveryMatchingEntryOfEveryRuleFiresInListOrder) {
  struct Case {
    const char* name;
    const char* zone;
    bool withRoll;
    bool rollSound;
    const char* clip;    // playing afterwards
    const char* silent;  // not playing afterwards
    std::vector<std::string> sounds;
  };
  // `sounds` tells which clip is left at the end. ROLL without a sound leaves "eat" running, ROLL
  // with one replaces it, and a tap whose rules carry no sound leaves the "song" started before
  // it.
  const Case cases[] = {
      {"head: EAT, then ROLL replaces it; EAT's sound stays", "Rex_tr_head", true, false, "ROLL", "EAT", {"eat"}},
      {"head without a ROLL clip: EAT stays", "Rex_tr_head", false, false, "EAT", "ROLL", {"eat"}},
      {"head, both rules with sounds: the last is heard", "Rex_tr_head", true, true, "ROLL", "EAT", {"roll"}},
      // No sound of its own: the song goes on.
      {"body: only ROLL", "Rex_tr_body", true, false, "ROLL", "EAT", {"song"}},
      {"tab name: TAIL", "Rex_tr\ttail", true, false, "SEAT", "EAT", {"song"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARStage::ResetForTests();
    ARActor& rex = Rex(c.withRoll, c.rollSound ? Clip("roll") : nullptr);
    ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true);
    Tap(Child(rex, c.zone));
    EXPECT_TRUE(AnimationOf(rex).IsPlaying(c.clip));
    EXPECT_FALSE(AnimationOf(rex).IsPlaying(c.silent));
    // The action is recorded even when its clip is missing: in the second case EAT goes on
    // playing, but `acting` is already ROLL because that rule ran last.
    EXPECT_EQ(rex.acting, std::string(c.clip) == "SEAT" ? ACTION::SEAT : ACTION::ROLL);
    EXPECT_EQ(Sounds(), c.sounds);
    EXPECT_TRUE(ARStage::allowTouch);
    // Destroying the parent removes target and model together, and a frame runs before the next
    // pass places another "Rex_0".
    SceneObject::Destroy(rex.MainModel->Parent());
    Frame();
  }
}

TEST_F(TapTest, AColliderNamedWithTrTailIsTheTailZone) {
  ARActor& rex = Rex();
  // This name has no tab, so "tr_tail" is the only mark that can make it the tail zone.
  Tap(Zone(*rex.MainModel, "Tail_tr_tail"));
  EXPECT_TRUE(AnimationOf(rex).IsPlaying("SEAT"));
  EXPECT_EQ(rex.acting, ACTION::SEAT);
}

TEST_F(TapTest, ANameWithTailButNeitherTabNorTrTailIsNoZoneAndEndsAWalk) {
  ARActor& rex = Rex();
  SceneObject& a1 = Child(rex, "A1");
  a1.SetActive(true);
  Tap(*ground, Vec3{100, 0, 0});
  ASSERT_TRUE(ARStage::hasTarget);
  ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true);
  // "Rex_tail" holds neither a tab nor "tr_tail", so the zone is NULL_. Such a tap runs no rule
  // but still cancels the walk target.
  Tap(Zone(*rex.MainModel, "Rex_tail"));
  EXPECT_FALSE(ARStage::hasTarget);
  // Taken after the frame that handled the tap. Had the target survived, the next three frames
  // would move the model away from here.
  const Vec3 stopped = rex.MainModel->WorldPosition();
  Frames(3);
  ExpectNear(rex.MainModel->WorldPosition(), stopped, "after the walk ended");
  EXPECT_TRUE(AnimationOf(rex).IsPlaying("WALK")) << "the walk clip runs on until replaced";
  EXPECT_EQ(rex.acting, ACTION::STANDBY);
  EXPECT_EQ(Sounds(), std::vector<std::string>{"song"});
}

TEST_F(TapTest, WhileLockedTheMainActorsRulesRunWhateverTheTopObject) {
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    ARStage::ResetForTests();
    ARActor& rex = Rex();
    // The lock moves the model under the lock camera's rig.
    SceneObject& rig = engine->ActiveScene()->CreateObject("LockGameObj");
    // Remembered before the move, because afterwards MainModel->Parent() is the rig. The target is
    // then empty and has to be destroyed separately at the end of the pass.
    SceneObject* target = rex.MainModel->Parent();
    rex.MainModel->SetParent(&rig);
    ARStage::islockScreen = locked;
    Tap(Child(rex, "Rex_tr_head"));
    // Below the rig the head's root name is "LockGameObj", which belongs to no actor. Unlocked,
    // the tap therefore finds no rules; locked, the main actor's rules run without regard to that
    // name.
    EXPECT_EQ(AnimationOf(rex).IsPlaying("ROLL"), locked);
    EXPECT_EQ(rex.acting, locked ? ACTION::ROLL : ACTION::STANDBY);
    SceneObject::Destroy(&rig);
    SceneObject::Destroy(target);
    Frame();
  }
}

TEST_F(TapTest, AModelOfAnotherActorRunsThatActorsRules) {
  ARActor& rex = Rex();
  ARActor& tri = AddActor("Tri", INTERACT::AND, KIND::ANIMAL);
  tri.fingerEvents.push_back({FingerType::TOUCH, {PartOfBody::HEAD}, ACTION::EAT, nullptr, std::nullopt});
  PlaceRex(tri, "Tri_1");
  // PlaceRex made Tri the main actor, so Rex is added again to put him back. Tri's model comes
  // from the same package and its head is also called "Rex_tr_head"; only the root name "Tri_1"
  // leads to Tri's rules.
  ARStage::addActorToStage(&rex);  // Rex is the main actor, Tri's model is tapped
  Tap(Child(tri, "Rex_tr_head"));
  EXPECT_EQ(tri.acting, ACTION::EAT);
  EXPECT_TRUE(AnimationOf(tri).IsPlaying("EAT"));
  EXPECT_EQ(rex.acting, ACTION::STANDBY);
  EXPECT_FALSE(AnimationOf(rex).IsPlaying());
}

// ---- the walk -------------------------------------------------------------

TEST_F(TapTest, GroundTapsOfANonAnimalChangeNothing) {
  for (bool walking : {false, true}) {
    SCOPED_TRACE(walking ? "a walk flag left set" : "no walk");
    ARStage::ResetForTests();
    ARActor& truck = AddActor("Truck", INTERACT::AND, KIND::VEHICLE);
    SceneObject& model = PlaceRex(truck, "Truck");
    // Set by hand to stand for a walk already under way. The tap must neither clear the flag nor
    // give it a new point.
    ARStage::hasTarget = walking;
    stage->targetPoint = {1, 2, 3};
    const Quat turn = model.WorldRotation();
    Tap(*ground, Vec3{100, 0, 50});
    EXPECT_EQ(ARStage::hasTarget, walking);
    ExpectNear(stage->targetPoint, {1, 2, 3}, "target point");
    // The rotated forward vectors are compared instead of the quaternions, since q and -q describe
    // the same rotation.
    ExpectNear(model.WorldRotation() * Vec3{0, 0, 1}, turn * Vec3{0, 0, 1}, "facing");
    EXPECT_FALSE(AnimationOf(truck).IsPlaying());
    SceneObject::Destroy(model.Parent());
    Frame();
  }
}

TEST_F(TapTest, AnAnimalWalksToTheLastGroundPointAtItsSpeedAndStandsOnArrival) {
  ARActor& rex = Rex();
  rex.WALK_SPEED = 40;  // 4 units per 0.1 s frame
  SceneObject& model = *rex.MainModel;

  // The model starts out facing +X; the first point is straight ahead on +Z.
  Tap(*ground, Vec3{0, 7, 100});
  EXPECT_TRUE(ARStage::hasTarget);
  // The height 7 of the tapped point is dropped: the target lies at y 0, where the model stands,
  // so it walks level.
  ExpectNear(stage->targetPoint, {0, 0, 100}, "first point");
  ExpectNear(model.WorldRotation() * Vec3{0, 0, 1}, {0, 0, 1}, "facing the first point");
  EXPECT_TRUE(AnimationOf(rex).IsPlaying("WALK"));
  EXPECT_EQ(AnimationOf(rex).Find("WALK")->wrapMode, WrapMode::Loop);
  // One step is already done, because the frame that delivers the tap also moves the model: 40
  // units/s * 0.1 s = 4. Four more frames then give 4 + 4 * 4 = 20.
  ExpectNear(model.WorldPosition(), {0, 0, 4}, "after the tap's frame");
  Frames(4);
  ExpectNear(model.WorldPosition(), {0, 0, 20}, "on the way");

  // The second tap replaces the first point.
  Tap(*ground, Vec3{30, 3, 20});
  ExpectNear(stage->targetPoint, {30, 0, 20}, "second point");
  // From (0, 0, 20) the point (30, 0, 20) lies straight along +X, so the model has to turn again
  // in the middle of its walk.
  ExpectNear(model.WorldRotation() * Vec3{0, 0, 1}, {1, 0, 0}, "facing the second point");
  // Step 1 was walked in the tap's own frame. After seven steps the model is at 28, and the eighth
  // covers only the remaining 2 units, because a full step would overshoot to 32.
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ExpectNear(model.WorldPosition(), {std::min(4.0f * k, 30.0f), 0, 20}, "walking");
    EXPECT_TRUE(ARStage::hasTarget);
    // No frame follows the eighth check. The model is then on the point with `hasTarget` still
    // set, and the frame after the loop is the one that notices the arrival.
    if (k < 8) Frame();
  }
  EXPECT_FALSE(AnimationOf(rex).IsPlaying("STANDBY"));
  // Arrival is noticed in the frame after reaching the point.
  Frame();
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_TRUE(AnimationOf(rex).IsPlaying("STANDBY"));
  EXPECT_FALSE(AnimationOf(rex).IsPlaying("WALK"));
  Frames(3);
  ExpectNear(model.WorldPosition(), {30, 0, 20}, "standing");
}

TEST_F(TapTest, AWalkEndsWithTheMissNotification) {
  ARActor& rex = Rex();
  Tap(*ground, Vec3{100, 0, 0});
  ASSERT_TRUE(ARStage::hasTarget);
  StaticHelper::MissTarget();
  // Read before any further frame, so this is the place reached in the tap's frame. The two frames
  // that follow would show a walk that had not stopped.
  const Vec3 at = rex.MainModel->WorldPosition();
  Frames(2);
  EXPECT_FALSE(ARStage::hasTarget);
  ExpectNear(rex.MainModel->WorldPosition(), at, "stopped");
}

// ---- the tap gate ---------------------------------------------------------

TEST_F(TapTest, AClosedGateIgnoresOneTapAndReopens) {
  ARActor& rex = Rex();
  ARStage::allowTouch = false;
  Tap(Child(rex, "Rex_tr_head"));
  // The ignored tap itself opens the gate again, so the same tap repeated below works without
  // anything else being reset.
  EXPECT_TRUE(ARStage::allowTouch);
  EXPECT_FALSE(AnimationOf(rex).IsPlaying());
  EXPECT_EQ(rex.acting, ACTION::STANDBY);
  EXPECT_TRUE(Sounds().empty());
  Tap(Child(rex, "Rex_tr_head"));
  EXPECT_TRUE(AnimationOf(rex).IsPlaying("ROLL"));
  EXPECT_EQ(Sounds(), std::vector<std::string>{"eat"});
}

TEST_F(TapTest, ATapOnNothingOnlyReopensTheGate) {
  ARActor& rex = Rex();
  ARStage::hasTarget = true;  // walking far away
  // Far enough away that the walk does not arrive during the two frames, which would clear
  // `hasTarget` for another reason.
  stage->targetPoint = {0, 0, 1000};
  ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true);
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "gate open" : "gate closed");
    ARStage::allowTouch = open;
    Gestures::Of(*engine).TapNothing();
    Frame();
    EXPECT_TRUE(ARStage::allowTouch);
    // A tap on nothing keeps the walk going, unlike a tap on a collider whose name is no zone,
    // which ends it.
    EXPECT_TRUE(ARStage::hasTarget);
    EXPECT_EQ(Sounds(), std::vector<std::string>{"song"});
    EXPECT_EQ(rex.acting, ACTION::STANDBY);
  }
}

TEST_F(TapTest, WithoutAMainActorOrForAnAloneActorATapDoesNothing) {
  ARActor& rex = Rex();
  ARActor& stone = AddActor("Stone", INTERACT::ALONE, KIND::ANIMAL);
  stone.fingerEvents = rex.fingerEvents;
  // The cast is needed because the elements of a braced list in a range-for must share one type,
  // and a bare nullptr is not an ARActor*.
  for (ARActor* main : {static_cast<ARActor*>(nullptr), &stone}) {
    SCOPED_TRACE(main ? "alone actor" : "no main actor");
    ARStage::MainActor = main;
    ARStage::allowTouch = false;
    stage->OnTap(TapGesture{&Child(rex, "Rex_tr_head"), {}});
    EXPECT_TRUE(ARStage::allowTouch);
    EXPECT_EQ(rex.acting, ACTION::STANDBY);
    EXPECT_EQ(stone.acting, ACTION::STANDBY);
    EXPECT_FALSE(AnimationOf(rex).IsPlaying());
  }
}

// ---- scene zones ----------------------------------------------------------

class SceneZoneTest : public TapTest {
 protected:
  // A garden: "Tree" plays A1, "Tree/Branch" plays A3 (reset clip A3R
  // when `withReset`); the zone objects "phone" and "two" are taps.
  ARActor& Garden(bool withReset) {
    ARActor& garden = AddActor("Garden", INTERACT::OTHER, KIND::OTHEROBJECT);
    // Stands first on purpose: it also answers to zone ONE, but its object path leads nowhere, so
    // the rules after it are reached only if the stage passes over it.
    ScenenStepFinerEvent missing{FingerType::TOUCH, {PartOfScene::ONE}, ScenenStateStep::A2, nullptr, "NoSuchObject",
                                 std::nullopt, false};
    ScenenStepFinerEvent tree{FingerType::TOUCH, {PartOfScene::ONE}, ScenenStateStep::A1, Clip("tree"), "Tree",
                              "tree.mp3", false};
    // One rule serves two zones, FIVE and TWO. The final `true` asks for the reset clip, whose
    // name is the step's clip name followed by "R".
    ScenenStepFinerEvent branch{FingerType::TOUCH, {PartOfScene::FIVE, PartOfScene::TWO}, ScenenStateStep::A3,
                                nullptr, "Tree/Branch", std::nullopt, true};
    garden.stepFineerEvents = {missing, tree, branch};
    SceneObject& target = engine->ActiveScene()->CreateObject("Garden");
    SceneObject& model = target.AddChild("Garden(Clone)");
    SceneObject& treeObject = model.AddChild("Tree");
    treeObject.AddComponent<Animation>().AddClip("A1", 2);
    Animation& branchAnim = treeObject.AddChild("Branch").AddComponent<Animation>();
    branchAnim.AddClip("A3", 1);
    if (withReset) branchAnim.AddClip("A3R", 1);
    garden.MainModel = &model;
    ARStage::addActorToStage(&garden);
    ARStage::currentActor = &garden;
    // The zones hang below the stage's object, not below the garden's model. Destroying the
    // garden's target leaves them in place, so a test that builds a second garden destroys them
    // itself.
    phone = &Zone(*engine->ActiveScene()->Find("Main"), "phone");
    two = &Zone(*engine->ActiveScene()->Find("Main"), "two");
    return garden;
  }
  static Animation& Anim(const ARActor& a, const char* path) {
    // The path starts below MainModel ("Tree/Branch"). Both the object and its Animation must
    // exist, since neither pointer is tested.
    return *a.MainModel->FindPath(path)->GetComponent<Animation>();
  }
  SceneObject* phone = nullptr;
  SceneObject* two = nullptr;
};

TEST_F(SceneZoneTest, PhoneCountsAsZoneOneAndAMissingObjectIsSkipped) {
  ARActor& garden = Garden(false);
  Tap(*phone);
  EXPECT_TRUE(Anim(garden, "Tree").IsPlaying("A1"));
  EXPECT_EQ(garden.step, ScenenStateStep::A1);
  EXPECT_EQ(Sounds(), std::vector<std::string>{"tree"});
  EXPECT_FALSE(Anim(garden, "Tree/Branch").IsPlaying());
}

TEST_F(SceneZoneTest, AResetRulePlaysTheResetClipFiveSecondsLater) {
  for (bool withReset : {true, false}) {
    SCOPED_TRACE(withReset ? "with A3R" : "without A3R");
    ARStage::ResetForTests();
    ARActor& garden = Garden(withReset);
    Tap(*two);
    // The clock is read after the frame that handled the tap. Checks at 4.9 s and 5.1 s then
    // bracket the five seconds by one frame of 0.1 s on either side, and the 1e-4 in the loops
    // keeps rounding in the summed time from adding a frame.
    const double tapped = engine->Time();
    Animation& branch = Anim(garden, "Tree/Branch");
    EXPECT_TRUE(branch.IsPlaying("A3"));
    EXPECT_EQ(garden.step, ScenenStateStep::A3);
    while (engine->Time() < tapped + 4.9 - 1e-4) Frame();
    EXPECT_FALSE(branch.IsPlaying("A3R"));
    while (engine->Time() < tapped + 5.1 - 1e-4) Frame();
    // A3 lasts 1 s and is long over by now. Without an A3R clip the delayed reset finds nothing to
    // play and has to pass quietly.
    EXPECT_EQ(branch.IsPlaying("A3R"), withReset);
    SceneObject::Destroy(garden.MainModel->Parent());
    SceneObject::Destroy(phone);
    SceneObject::Destroy(two);
    Frame();
  }
}

TEST_F(SceneZoneTest, NothingHappensBeforeAnyPageWasRecognised) {
  ARActor& garden = Garden(true);
  // The garden stays the main actor, so this shows that scene zones depend on `currentActor` as
  // well.
  ARStage::currentActor = nullptr;
  Tap(*phone);
  EXPECT_FALSE(Anim(garden, "Tree").IsPlaying());
  EXPECT_TRUE(Sounds().empty());
}

// ---- the random actor's box -----------------------------------------------

TEST_F(TapTest, TheBoxPlaysActionWithTheMachineSoundUnlessActionIsPlaying) {
  ARActor& box = AddActor("Box", INTERACT::RADOM, KIND::OTHEROBJECT);
  box.function.MachineSound = Clip("machine");
  SceneObject& target = engine->ActiveScene()->CreateObject("Box");
  SceneObject& model = target.AddChild("Cube(Clone)");
  model.AddComponent<Animation>().AddClip("Action", 2);
  // Two zones whose names differ only in case: "box" starts the machine, "Box" has to be ignored.
  SceneObject& lid = Zone(model, "box");
  SceneObject& other = Zone(model, "Box");
  box.MainModel = &model;
  ARStage::addActorToStage(&box);
  Animation& anim = *model.GetComponent<Animation>();

  ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true);
  Tap(other);  // the name must be exactly "box"
  EXPECT_FALSE(anim.IsPlaying());
  EXPECT_EQ(Sounds(), std::vector<std::string>{"song"});

  Tap(lid);
  EXPECT_TRUE(anim.IsPlaying("Action"));
  EXPECT_EQ(Sounds(), std::vector<std::string>{"machine"});

  // While Action plays a tap on the box does not even stop the sound.
  ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true);
  Tap(lid);
  EXPECT_EQ(Sounds(), std::vector<std::string>{"song"});
  // Action lasts 2 s, so after 2.1 s the box accepts taps again.
  RunFor(2.1);
  ASSERT_FALSE(anim.IsPlaying());
  Tap(lid);
  EXPECT_TRUE(anim.IsPlaying("Action"));
  EXPECT_EQ(Sounds(), std::vector<std::string>{"machine"});
}

// ---- the lock camera's controller -----------------------------------------

TEST_F(TapTest, TheLockCameraForwardsItsTapsToTheStage) {
  ARActor& rex = Rex();
  Scene& scene = *engine->ActiveScene();
  // The AR camera no longer draws models; the lock camera draws only them.
  SceneObject& arCamera = scene.CreateObject("ARCameraView");
  arCamera.SetTag("MainCamera");
  arCamera.AddComponent<Camera>().cullingMask = ~Layers::Bit(Layers::kModel);
  SceneObject& lockCamera = scene.CreateObject("CustomCamera");
  lockCamera.AddComponent<Camera>().cullingMask = Layers::Bit(Layers::kModel);
  auto& controller = lockCamera.AddComponent<CustomCameraController>();
  // The controller is given the object that carries the stage. One frame has to pass before
  // `arStage` is filled in from it.
  controller.ARCamera = &stage->Object();
  Frame();
  ASSERT_EQ(controller.arStage.Get(), stage);

  SceneObject& head = Child(rex, "Rex_tr_head");
  // Moves the head to the layer that only the lock camera draws, so the tap reaches the stage
  // through the controller and not through the AR camera.
  head.SetLayer(Layers::kModel);
  ARStage::islockScreen = true;
  Tap(head);
  EXPECT_TRUE(AnimationOf(rex).IsPlaying("ROLL"));
  EXPECT_EQ(rex.acting, ACTION::ROLL);
  EXPECT_EQ(Sounds(), std::vector<std::string>{"eat"});

  // Once the stage's object is gone the controller lets go of it.
  SceneObject::Destroy(&stage->Object());
  // From here on the fixture's `stage` pointer is dead. The controller's own reference reads as
  // null instead, and a tap that still arrives must be dropped without an exception.
  Frames(2);
  EXPECT_EQ(controller.arStage.Get(), nullptr);
  EXPECT_NO_THROW(controller.OnTap(TapGesture{&head, {}}));
}

}  // namespace
}  // namespace quandelle
