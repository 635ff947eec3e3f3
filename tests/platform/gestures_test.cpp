// Gestures: taps with their selection and hit point through each receiver's
// camera, pinch and drag phases, delivery in frame step 3 to the behaviours
// that are active and enabled, in order.
#include "platform/view/gestures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/core/physics.h"

namespace quandelle {
namespace {

using testing::Recorder;

// Every test here follows one route: receivers register handlers on the engine's Gestures, the
// test queues gestures, Frame() delivers them, and the handlers write lines such as
// "stage.tap:none" into the shared trace, which is then compared with the expected list. Queueing
// alone delivers nothing, so a frame has to run before the trace is read. Taps become text here,
// without reading the selection when there is none; pinches and drags are formatted where their
// handlers are registered. Reading the trace through Taken() also empties it, so each comparison
// covers only what came since the one before.
std::string Describe(const TapGesture& tap) {
  if (!tap.HasSelection()) return "tap:none";
  char point[64];
  std::snprintf(point, sizeof point, "(%.2f,%.2f,%.2f)", tap.hitPoint.x, tap.hitPoint.y, tap.hitPoint.z);
  return "tap:" + tap.selection->Name() + point;
}

class GesturesTest : public testing::EngineTest {
 protected:
  GesturesTest() : scene(&StartScene("gestures")) {
  }

  // The name goes both to the object and to its Recorder, whose lines start with it, so distinct
  // names tell the receivers apart in the trace.
  Recorder& Receiver(const std::string& name) {
    return scene->CreateObject(name).AddComponent<Recorder>(trace, name);
  }

  // Registers tap, pinch and drag handlers that write into the trace.
  void Listen(Recorder& r, ObjectRef camera = {}) {
    // The handlers keep a reference to the receiver, so it must exist for as long as they can be
    // called. With the default empty camera, the receiver's taps go through the main camera.
    Gestures::Of(*engine).OnTap(r, [&r](const TapGesture& t) { r.Write(Describe(t)); }, camera);
    Gestures::Of(*engine).OnPinch(r, [&r](const PinchGesture& p) {
      // The casts drop any fraction, so tests use whole values: an update of 100 reads
      // "pinch:Updated:100".
      r.Write(std::string("pinch:") + GesturePhaseName(p.phase) + ":" + std::to_string(static_cast<int>(p.delta)));
    });
    Gestures::Of(*engine).OnDrag(r, [&r](const DragGesture& d) {
      r.Write(std::string("drag:") + GesturePhaseName(d.phase) + ":" + std::to_string(static_cast<int>(d.movement.x)) +
              "," + std::to_string(static_cast<int>(d.movement.y)));
    });
  }

  // The gesture lines of the trace since the last call.
  std::vector<std::string> Taken() {
    std::vector<std::string> out;
    // Only lines with a gesture marker and its colon are kept; "ui", "tracker" and "stage.frame"
    // are dropped.
    for (auto& line : trace)
      if (line.find(".tap:") != std::string::npos || line.find(".pinch:") != std::string::npos ||
          line.find(".drag:") != std::string::npos)
        out.push_back(line);
    // This clears the dropped lines too, so a test that needs the full order must copy the trace
    // before calling Taken().
    trace.clear();
    return out;
  }

  // The collider keeps its default size, one unit along z: a box centred at z = 10 is hit on its
  // near face at 9.50, the depth the ray tests expect.
  SceneObject& Box(const std::string& name, Vec3 position, int layer = Layers::kDefault) {
    SceneObject& o = scene->CreateObject(name);
    o.SetLocalPosition(position);
    o.SetLayer(layer);
    o.AddComponent<BoxCollider>();
    return o;
  }

  // Receivers registered without a camera see screen taps through this one. Until a test calls it
  // the scene has no such camera, which some tests rely on.
  Camera& MainCamera() {
    SceneObject& o = scene->CreateObject("ARCamera");
    o.SetTag("MainCamera");
    return o.AddComponent<Camera>();
  }

  // A pointer, not a reference, because the test that replaces the engine has to point it at a new
  // scene.
  Scene* scene;
};

TEST_F(GesturesTest, DeliveredInStepThreeAfterTheUiAndBeforeTheTracker) {
  // Step handlers first, so that the order seen is the order of the steps,
  // not that of the registrations.
  engine->AddPhaseHandler(FramePhase::UiDispatch, [this] { trace.push_back("ui"); });
  engine->AddPhaseHandler(FramePhase::Tracker, [this] { trace.push_back("tracker"); });
  Recorder& stage = Receiver("stage");
  Listen(stage);
  // Registered after the receiver, yet expected before its gestures: delivery waits for all
  // handlers of the UI step, whatever the order of registration.
  engine->AddPhaseHandler(FramePhase::UiDispatch, [this] { trace.push_back("ui, later"); });
  // Runs off the start-up frame, whose lines are then cleared so that the exact comparison below
  // sees one frame only.
  Frame();
  trace.clear();

  Gestures::Of(*engine).TapNothing();
  Gestures::Of(*engine).PinchBegin();
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 2u);
  EXPECT_TRUE(Taken().empty()) << "nothing is delivered between frames";
  Frame();
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 0u);
  // Copied whole, since Taken() would filter out the step markers that this comparison is about.
  std::vector<std::string> all = trace;
  EXPECT_EQ(all, (std::vector<std::string>{"ui", "ui, later", "stage.tap:none", "stage.pinch:Began:0", "tracker",
                                      "stage.frame"}));
  trace.clear();
  Frame();
  EXPECT_TRUE(Taken().empty()) << "each gesture is delivered once";
}

TEST_F(GesturesTest, TapRaysPickTheNearestColliderThroughTheMainCamera) {
  Recorder& stage = Receiver("stage");
  Listen(stage);
  // This screen point looks straight ahead from the camera: once there is one at the origin, the
  // hit lies at x = 0, y = 0.
  Gestures::Of(*engine).QueueTapAt({640, 360});
  Frame();
  EXPECT_EQ(Taken(), std::vector<std::string>{"stage.tap:none"}) << "no camera: no selection";

  Camera& cam = MainCamera();
  Box("far", {0, 0, 20});
  Box("near", {0, 0, 10});
  // Five units off the axis, so the centre ray misses it until the camera itself moves to x = 5.
  Box("aside", {5, 0, 10});
  Gestures::Of(*engine).QueueTapAt({640, 360});
  Gestures::Of(*engine).QueueTapAt({0, 0});  // bottom-left corner: nothing there
  Frame();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"stage.tap:near(0.00,0.00,9.50)", "stage.tap:none"}));

  // What the camera does not draw it cannot tap.
  cam.cullingMask = ~Layers::Bit(Layers::kDefault);
  // Behind both "near" and "far" on the same ray. It is hit only because boxes on layers outside
  // the mask are passed through instead of blocking the ray.
  Box("model", {0, 0, 30}, Layers::kModel);
  Gestures::Of(*engine).QueueTapAt({640, 360});
  Frame();
  EXPECT_EQ(Taken(), std::vector<std::string>{"stage.tap:model(0.00,0.00,29.50)"});

  // Through a camera placed elsewhere.
  cam.cullingMask = Layers::kEverything;
  // The mask was widened again first, because "aside" is on the default layer, which the previous
  // step had masked out.
  cam.Object().SetLocalPosition({5, 0, 0});
  Gestures::Of(*engine).QueueTapAt({640, 360});
  Frame();
  EXPECT_EQ(Taken(), std::vector<std::string>{"stage.tap:aside(5.00,0.00,9.50)"});
}

TEST_F(GesturesTest, EachReceiverSeesTheTapThroughItsOwnCamera) {
  MainCamera();
  SceneObject& lockCamera = scene->CreateObject("LockCamera");
  // The cameras stand 100 units apart, so the same screen point leads to a different box through
  // each of them.
  lockCamera.SetLocalPosition({100, 0, 0});
  lockCamera.AddComponent<Camera>().cullingMask = Layers::Bit(Layers::kLock);
  Box("page", {0, 0, 10});
  Box("locked", {100, 0, 10}, Layers::kLock);
  Box("unseen", {100, 0, 5}, Layers::kModel);  // nearer, but the lock camera does not draw it

  Recorder& stage = Receiver("stage");
  Recorder& controller = Receiver("controller");
  Listen(stage);
  Listen(controller, ObjectRef(&lockCamera));
  Gestures::Of(*engine).QueueTapAt({640, 360});
  Frame();
  // One queued tap reaches both receivers, and its selection is worked out for each of them
  // separately.
  EXPECT_EQ(Taken(), (std::vector<std::string>{"stage.tap:page(0.00,0.00,9.50)",
                                               "controller.tap:locked(100.00,0.00,9.50)"}));

  lockCamera.SetActive(false);
  // The controller is still called, only without a selection; losing its camera does not end its
  // registration.
  Gestures::Of(*engine).QueueTapAt({640, 360});
  Frame();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"stage.tap:page(0.00,0.00,9.50)", "controller.tap:none"}))
      << "an inactive camera of its own gives no selection, never the main camera's";
}

TEST_F(GesturesTest, ScriptedObjectTaps) {
  Recorder& stage = Receiver("stage");
  Listen(stage);
  SceneObject& head = Box("Rex_tr_head", {1, 2, 3});
  SceneObject& ground = Box("ground", {0, -1, 0}, Layers::kGround);
  SceneObject& bare = scene->CreateObject("bare");

  // Without a point the hit point is the object's own position. No camera exists yet, and unlike a
  // screen tap this one still finds its object.
  Gestures::Of(*engine).TapObject(&head);
  // A given point is passed on unchanged, even though (4, 0, 5) lies well away from the object's
  // position.
  Gestures::Of(*engine).TapObject(&ground, Vec3{4, 0, 5});
  Gestures::Of(*engine).TapObject(&bare);
  Frame();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"stage.tap:Rex_tr_head(1.00,2.00,3.00)",
                                               "stage.tap:ground(4.00,0.00,5.00)", "stage.tap:none"}))
      << "an object without a collider is not hit";

  // Each case makes the head impossible to tap and then puts it back, so the next case starts from
  // a head that can be tapped.
  struct Case {
    const char* name;
    std::function<void()> change, undo;
  };
  // Declared outside the table because the last case creates the camera in one function and
  // destroys it in the other.
  Camera* cam = nullptr;
  const std::vector<Case> cases{
      {"collider disabled", [&] { head.GetComponent<BoxCollider>()->enabled = false; },
       [&] { head.GetComponent<BoxCollider>()->enabled = true; }},
      {"object inactive", [&] { head.SetActive(false); }, [&] { head.SetActive(true); }},
      {"on IgnoreRaycast", [&] { head.SetLayer(Layers::kIgnoreRaycast); }, [&] { head.SetLayer(Layers::kDefault); }},
      {"on a layer the main camera does not draw",
       [&] {
         cam = &MainCamera();
         // Mask 1 holds only layer 0, so the head moved to the Model layer, number 8, falls
         // outside it.
         cam->cullingMask = 1;
         head.SetLayer(Layers::kModel);
       },
       [&] {
         head.SetLayer(Layers::kDefault);
         SceneObject::Destroy(&cam->Object());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gestures::Of(*engine).TapObject(&head);
    c.change();  // at delivery, not at queueing, is what counts
    Frame();
    EXPECT_EQ(Taken(), std::vector<std::string>{"stage.tap:none"});
    c.undo();
    Frame();
    // The same tap must succeed again after the undo, which shows that the change alone caused the
    // miss.
    Gestures::Of(*engine).TapObject(&head);
    Frame();
    EXPECT_EQ(Taken(), std::vector<std::string>{"stage.tap:Rex_tr_head(1.00,2.00,3.00)"});
  }

  Gestures::Of(*engine).TapObject(&head);
  SceneObject::Destroy(&head);
  Frame();  // queued before, delivered after the object is marked destroyed
  // The tap is not discarded with its target; it arrives without a selection.
  EXPECT_EQ(Taken(), std::vector<std::string>{"stage.tap:none"});
}

// Pinch and drag may overlap, and all seven gestures arrive in one frame in the order queued, with
// neither update merged. Began and Ended carry zero values.
TEST_F(GesturesTest, PinchAndDragPhasesAndValuesInOrder) {
  Recorder& stage = Receiver("stage");
  Listen(stage);
  Gestures::Of(*engine).PinchBegin();
  Gestures::Of(*engine).PinchUpdate(100);
  Gestures::Of(*engine).DragBegin();
  Gestures::Of(*engine).PinchUpdate(-50);
  Gestures::Of(*engine).DragUpdate({50, -3});
  EXPECT_TRUE(Gestures::Of(*engine).PinchInProgress());
  EXPECT_TRUE(Gestures::Of(*engine).DragInProgress());
  Gestures::Of(*engine).PinchEnd();
  Gestures::Of(*engine).DragEnd();
  // The state follows the calls, not the delivery: the pinch counts as ended although no frame has
  // run yet.
  EXPECT_FALSE(Gestures::Of(*engine).PinchInProgress());
  Frame();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"stage.pinch:Began:0", "stage.pinch:Updated:100",
                                               "stage.drag:Began:0,0", "stage.pinch:Updated:-50",
                                               "stage.drag:Updated:50,-3", "stage.pinch:Ended:0",
                                               "stage.drag:Ended:0,0"}));
}

TEST_F(GesturesTest, PhasesOutOfOrderAreRefused) {
  EXPECT_THROW(Gestures::Of(*engine).PinchUpdate(1), std::logic_error);
  EXPECT_THROW(Gestures::Of(*engine).PinchEnd(), std::logic_error);
  EXPECT_THROW(Gestures::Of(*engine).DragUpdate({1, 0}), std::logic_error);
  EXPECT_THROW(Gestures::Of(*engine).DragEnd(), std::logic_error);
  Gestures::Of(*engine).PinchBegin();
  EXPECT_THROW(Gestures::Of(*engine).PinchBegin(), std::logic_error);
  Gestures::Of(*engine).DragBegin();
  EXPECT_THROW(Gestures::Of(*engine).DragBegin(), std::logic_error);
  // The two are the accepted begins of pinch and drag; the six refused calls above left nothing in
  // the queue.
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 2u) << "a refused phase queues nothing";
  try {
    Gestures::Of(*engine).DragEnd();
    Gestures::Of(*engine).DragEnd();
    FAIL() << "second end accepted";
  } catch (const std::logic_error& e) {
    // The message has to name the gesture, so that a caller can tell a refused drag from a refused
    // pinch.
    EXPECT_NE(std::string(e.what()).find("drag"), std::string::npos) << e.what();
  }
}

TEST_F(GesturesTest, OnlyActiveEnabledReceiversGetGestures) {
  Recorder& a = Receiver("a");
  Recorder& b = Receiver("b");
  Recorder& c = Receiver("c");
  Listen(a);
  Listen(b);
  Listen(c);
  // The two ways to silence a receiver: b through its component, c through its object. Both keep
  // their registrations, so they hear taps again below without a new Listen().
  b.SetEnabled(false);
  c.Object().SetActive(false);
  Gestures::Of(*engine).TapNothing();
  Frame();
  EXPECT_EQ(Taken(), std::vector<std::string>{"a.tap:none"});

  b.SetEnabled(true);
  c.Object().SetActive(true);
  Gestures::Of(*engine).TapNothing();
  Frame();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"a.tap:none", "b.tap:none", "c.tap:none"}))
      << "registration order";

  SceneObject::Destroy(&b.Object());
  // Unlike b, c stays alive and active, so only the removal can silence it. The pinch queued below
  // shows that this covers more than taps.
  Gestures::Of(*engine).RemoveAll(c);
  Gestures::Of(*engine).TapNothing();
  Gestures::Of(*engine).PinchBegin();
  Frame();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"a.tap:none", "a.pinch:Began:0"}));
}

TEST_F(GesturesTest, HandlersChangingRegistrationsDuringDelivery) {
  Recorder& a = Receiver("a");
  Recorder& b = Receiver("b");
  Recorder& late = Receiver("late");
  Gestures::Of(*engine).OnTap(a, [&](const TapGesture&) {
    a.Write("tap");
    // b registered before this delivery and is next in order, but a removal takes effect at once,
    // even for the tap being delivered.
    Gestures::Of(*engine).RemoveAll(b);
    Gestures::Of(*engine).OnTap(late, [&](const TapGesture&) { late.Write("tap"); });
    Gestures::Of(*engine).TapNothing();  // for the next frame
  });
  Gestures::Of(*engine).OnTap(b, [&](const TapGesture&) { b.Write("tap"); });
  Gestures::Of(*engine).TapNothing();
  Frame();
  // These handlers write "tap" without a colon, which Taken() does not match, so the lines are
  // picked by their ending.
  auto taps = [&] {
    std::vector<std::string> out;
    for (auto& line : trace)
      if (line.ends_with(".tap")) out.push_back(line);
    trace.clear();
    return out;
  };
  EXPECT_EQ(taps(), std::vector<std::string>{"a.tap"}) << "b was removed, late came during the delivery";
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 1u);
  // Otherwise a's handler would run again in the next frame, registering late a second time and
  // queueing yet another tap.
  Gestures::Of(*engine).RemoveAll(a);
  Frame();
  EXPECT_EQ(taps(), std::vector<std::string>{"late.tap"});
}

// Registrations, queued gestures and gestures in progress belong to their
// engine: the next engine starts without them and delivers once per gesture.
TEST_F(GesturesTest, ANewEngineStartsWithNoneOfTheOldOnesGestures) {
  Listen(Receiver("old"));
  Gestures::Of(*engine).TapNothing();
  Gestures::Of(*engine).PinchBegin();
  // The old engine is destroyed before the new one is built; assigning directly would construct
  // the new one while the old still existed.
  engine.reset();
  engine = std::make_unique<Engine>();
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 0u);
  EXPECT_FALSE(Gestures::Of(*engine).PinchInProgress());
  // The pointer still refers to the old engine's scene, so it must be replaced before Receiver()
  // creates an object.
  scene = &StartScene("again");
  Listen(Receiver("a"));
  Gestures::Of(*engine).TapNothing();
  Frame();
  EXPECT_EQ(Taken(), std::vector<std::string>{"a.tap:none"}) << "delivered once, and not to the old receiver";
}

}  // namespace
}  // namespace quandelle
