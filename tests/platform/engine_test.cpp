// The frame order, behaviour callbacks, deferred destruction, scene loading
// and the searches of the engine.
#include "platform/core/engine.h"

#include <gtest/gtest.h>

#include <utility>

#include "engine_fixture.h"
#include "platform/media/audio.h"
#include "platform/view/camera.h"
#include "platform/track/camera_source.h"
#include "platform/core/clock.h"
#include "platform/view/input.h"
#include "platform/view/screen.h"
#include "platform/track/tracker.h"
#include "platform/view/ui_events.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;
using testing::Trace;

// Runs an engine frame by frame and compares the lines its callbacks leave in a shared trace with
// the exact list expected, so a missing call fails as surely as one too many. Recorder behaviours
// write the lines, and hooks on them create, hide or destroy objects in the middle of the engine's
// work. Clearing the trace before a step limits the comparison to that step. Scene loading,
// searches and per-engine services are also checked through the engine's own state.
struct Flag {
  bool done = false;
  bool IsDone() const { return done; }
};

// The arguments are pointers because the coroutine goes on in later frames, after this call has
// returned. The trace and the flag must last until its final line is written.
Sequence Traced(Trace* trace, Flag* work) {
  trace->push_back("seq.start");
  co_await NextFrame();
  trace->push_back("seq.nextframe");
  co_await EndOfFrame();
  trace->push_back("seq.endofframe");
  co_await Done(*work);
  trace->push_back("seq.done");
  co_await Seconds(0.5f);
  trace->push_back("seq.seconds");
}

// One trace across several frames: the phases, OnFrame in creation order, the
// three kinds of wait, render, end of frame, deferred destruction and the
// scene switch, each in its place.
TEST_F(EngineTest, FrameRunsItsStepsInTheDocumentedOrder) {
  constexpr float kDt = 0.25f;  // exact in binary, so the Seconds wait is exact
  Flag work;
  // Handlers are added out of order, Render first and Input last, so the expected order can come
  // only from the phases themselves.
  engine->AddPhaseHandler(FramePhase::Render, [&] { trace.push_back("render"); });
  engine->AddPhaseHandler(FramePhase::Tracker, [&] {
    trace.push_back("tracker");
    // The flag is set in the Tracker phase and the wait on it is looked at after the OnFrame
    // calls, so "seq.done" appears in this same frame 2.
    if (engine->FrameCount() == 2) work.done = true;
  });
  engine->AddPhaseHandler(FramePhase::Gestures, [&] { trace.push_back("gestures"); });
  engine->AddPhaseHandler(FramePhase::UiDispatch, [&] { trace.push_back("ui"); });
  engine->AddPhaseHandler(FramePhase::Input, [&] { trace.push_back("input"); });

  auto& p = engine->PersistentScene().CreateObject("P").AddComponent<Recorder>(trace, "P");
  engine->RegisterScene("Main", [&](Scene& scene) {
    trace.push_back("build Main");
    scene.CreateObject("A").AddComponent<Recorder>(trace, "A");
    auto& b = scene.CreateObject("B").AddComponent<Recorder>(trace, "B");
    scene.CreateObject("C").AddComponent<Recorder>(trace, "C");
    // B runs before C, so in frame 3 C is already marked when its turn comes. The load asked for
    // here, inside a frame, completes at the end of frame 4, while "Main", asked for between
    // frames, completes at the end of frame 1.
    b.onFrameHook = [&](Recorder&) {
      if (engine->FrameCount() != 3) return;
      SceneObject::Destroy(engine->Find("C"));
      engine->LoadSceneAsync("Other");
    };
  });
  engine->RegisterScene("Other", [&](Scene&) { trace.push_back("build Other"); });
  engine->LoadSceneAsync("Main");
  trace.clear();

  p.StartSequence(Traced(&trace, &work));
  EXPECT_EQ(trace, (Trace{"seq.start"})) << "a sequence runs at once to its first wait";

  // One list for each RunFrame. When a scene ends its roots go in reverse order of creation, B
  // before A, and the next scene is built only after them.
  const std::vector<Trace> frames = {
      {"input", "ui", "gestures", "tracker", "P.started", "P.frame", "seq.nextframe", "render",
       "seq.endofframe", "build Main", "A.created", "A.enabled", "B.created", "B.enabled",
       "C.created", "C.enabled"},
      {"input", "ui", "gestures", "tracker", "P.frame", "A.started", "A.frame", "B.started",
       "B.frame", "C.started", "C.frame", "seq.done", "render"},
      // B destroys C (C gets no OnFrame once marked) and asks for "Other".
      {"input", "ui", "gestures", "tracker", "P.frame", "A.frame", "B.frame", "render",
       "C.disabled", "C.destroyed"},
      // Time 1.0: the 0.5 s wait begun at 0.5 ends; "Other" replaces "Main".
      {"input", "ui", "gestures", "tracker", "P.frame", "A.frame", "B.frame", "seq.seconds",
       "render", "B.disabled", "B.destroyed", "A.disabled", "A.destroyed", "build Other"},
      {"input", "ui", "gestures", "tracker", "P.frame", "render"},
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    trace.clear();
    engine->RunFrame(kDt);
    EXPECT_EQ(trace, frames[i]);
  }
  EXPECT_EQ(engine->ActiveScene()->Name(), "Other");
  EXPECT_EQ(engine->LiveSequences(), 0u);
}

TEST_F(EngineTest, BehaviourAddedDuringOnFrameWaitsForTheNextFrame) {
  Scene& scene = StartScene("Main");
  auto& a = scene.CreateObject("A").AddComponent<Recorder>(trace, "A");
  bool added = false;
  a.onFrameHook = [&](Recorder&) {
    if (std::exchange(added, true)) return;
    scene.CreateObject("Late").AddComponent<Recorder>(trace, "Late");
  };
  trace.clear();
  Frame();
  // Creation and enabling happen inside AddComponent, hence within A's hook. The new behaviour
  // joins the frame pass only in the next frame, where OnStarted comes first.
  EXPECT_EQ(trace, (Trace{"A.started", "A.frame", "Late.created", "Late.enabled"}));
  trace.clear();
  Frame();
  EXPECT_EQ(trace, (Trace{"A.frame", "Late.started", "Late.frame"}));
}

// ---- behaviour callbacks --------------------------------------------------

struct LifecycleStep {
  std::string what;
  std::function<void(SceneObject& parent, SceneObject& child, Recorder& r)> act;
  // Lines from this step alone. The active and enabled states carry over from the steps before, so
  // the order of the steps matters.
  Trace expected;
};

TEST_F(EngineTest, EnabledAndDisabledFollowActiveAncestorsAndTheEnabledFlag) {
  Scene& scene = StartScene("Main");
  SceneObject& parent = scene.CreateObject("parent");
  SceneObject& child = parent.AddChild("child");
  auto& r = child.AddComponent<Recorder>(trace, "R");
  EXPECT_EQ(trace, (Trace{"R.created", "R.enabled"}));

  // A callback comes only when the combined state flips: parent active, child active and behaviour
  // enabled. With both objects hidden, showing the parent leaves it false and writes nothing;
  // showing the child then makes it true and writes "R.enabled".
  const std::vector<LifecycleStep> steps = {
      {"parent hidden", [](auto& p, auto&, auto&) { p.SetActive(false); }, {"R.disabled"}},
      {"parent hidden again", [](auto& p, auto&, auto&) { p.SetActive(false); }, {}},
      {"child hidden under a hidden parent", [](auto&, auto& c, auto&) { c.SetActive(false); }, {}},
      {"parent shown, child still hidden", [](auto& p, auto&, auto&) { p.SetActive(true); }, {}},
      {"child shown", [](auto&, auto& c, auto&) { c.SetActive(true); }, {"R.enabled"}},
      {"disabled", [](auto&, auto&, auto& b) { b.SetEnabled(false); }, {"R.disabled"}},
      {"parent hidden while disabled", [](auto& p, auto&, auto&) { p.SetActive(false); }, {}},
      {"enabled under a hidden parent", [](auto&, auto&, auto& b) { b.SetEnabled(true); }, {}},
      {"parent shown while enabled", [](auto& p, auto&, auto&) { p.SetActive(true); }, {"R.enabled"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    trace.clear();
    step.act(parent, child, r);
    EXPECT_EQ(trace, step.expected);
  }
}

TEST_F(EngineTest, OnCreatedWaitsForTheFirstActivation) {
  Scene& scene = StartScene("Main");
  SceneObject& hidden = scene.CreateObject("hidden");
  hidden.SetActive(false);
  hidden.AddComponent<Recorder>(trace, "R");
  Frames(2);
  EXPECT_TRUE(trace.empty()) << "nothing is called on a behaviour of an inactive object";
  hidden.SetActive(true);
  EXPECT_EQ(trace, (Trace{"R.created", "R.enabled"}));
  // No frame has run since the activation, so OnStarted is still due when the object is hidden and
  // shown again, and it comes in the first of the two frames below.
  hidden.SetActive(false);
  hidden.SetActive(true);
  trace.clear();
  Frames(2);
  EXPECT_EQ(trace, (Trace{"R.started", "R.frame", "R.frame"})) << "OnCreated and OnStarted run once";
}

TEST_F(EngineTest, ObjectHiddenByItsOwnOnCreatedGetsNoOnEnabled) {
  Scene& scene = StartScene("Main");
  SceneObject& o = scene.CreateObject("panel");
  // Activity is looked at again after OnCreated, so OnEnabled is skipped, and with no OnEnabled
  // there is no OnDisabled either. The later SetActive(true) brings OnEnabled without a second
  // OnCreated.
  o.AddComponent<Recorder>(trace, "R", [](Recorder& r) { r.Object().SetActive(false); });
  Frame();
  EXPECT_EQ(trace, (Trace{"R.created"}));
  trace.clear();
  o.SetActive(true);
  Frame();
  EXPECT_EQ(trace, (Trace{"R.enabled", "R.started", "R.frame"}));
}

TEST_F(EngineTest, OnStartedRunsOnceJustBeforeTheFirstOnFrameOfAnEnabledBehaviour) {
  Scene& scene = StartScene("Main");
  auto& r = scene.CreateObject("o").AddComponent<Recorder>(trace, "R");
  // Disabled before its first frame, so OnStarted stays due. Enabling writes only "R.enabled" at
  // once; the start waits for the next frame pass.
  r.SetEnabled(false);
  trace.clear();
  Frames(2);
  EXPECT_TRUE(trace.empty());
  r.SetEnabled(true);
  Frames(2);
  EXPECT_EQ(trace, (Trace{"R.enabled", "R.started", "R.frame", "R.frame"}));
}

TEST_F(EngineTest, DestroyIsDeferredButTheHandleEmptiesAtOnce) {
  Scene& scene = StartScene("Main");
  SceneObject& root = scene.CreateObject("root");
  SceneObject& kid = root.AddChild("kid");
  root.AddComponent<Recorder>(trace, "root");
  kid.AddComponent<Recorder>(trace, "kid");
  SceneObject& hidden = root.AddChild("hidden");
  hidden.SetActive(false);
  hidden.AddComponent<Recorder>(trace, "hidden");  // never created: no OnDestroyed
  auto& off = root.AddChild("off").AddComponent<Recorder>(trace, "off");
  off.SetEnabled(false);  // created but disabled: OnDestroyed without OnDisabled
  Frame();
  ObjectRef rootRef = &root, kidRef = &kid;
  trace.clear();

  // Only marks the tree. The objects stay in memory until the end of the next frame, so the
  // references can still be used here, as in the second Destroy below, but not after Frame().
  SceneObject::Destroy(&root);
  EXPECT_FALSE(rootRef);
  EXPECT_FALSE(kidRef) << "descendants go with their ancestor";
  EXPECT_EQ(engine->Find("root"), nullptr);
  EXPECT_EQ(engine->FindPath("root/kid"), nullptr);
  EXPECT_TRUE(trace.empty()) << "callbacks wait for the end of the frame";
  SceneObject::Destroy(&root);  // twice is harmless

  Frame();
  EXPECT_EQ(trace, (Trace{"root.disabled", "root.destroyed", "kid.disabled", "kid.destroyed",
                          "off.destroyed"}));
  EXPECT_TRUE(scene.Roots().empty());
}

// An object destroyed from a callback of an object that is being deleted
// itself must not stay behind in the queue of the next frame.
TEST_F(EngineTest, DestroyFromCallbacksOfObjectsBeingDeletedIsSafe) {
  Scene& scene = StartScene("Main");
  auto& y = scene.CreateObject("Y").AddComponent<Recorder>(trace, "Y");
  auto& x = scene.CreateObject("X").AddComponent<Recorder>(trace, "X");
  ObjectRef yRef = &y.Object();
  x.onDestroyedHook = [yRef](Recorder&) { SceneObject::Destroy(yRef.Get()); };
  engine->RegisterScene("Other", [](Scene&) {});
  engine->LoadSceneAsync("Other");
  Frame();  // "Main" ends: X (the later root) goes first and destroys Y
  // Y is reached twice, by X's hook and by the end of its scene, yet its disabled and destroyed
  // lines appear once.
  EXPECT_EQ(trace, (Trace{"Y.created", "Y.enabled", "X.created", "X.enabled", "Y.started", "Y.frame",
                          "X.started", "X.frame", "X.disabled", "X.destroyed", "Y.disabled", "Y.destroyed"}));
  trace.clear();
  Frames(2);
  EXPECT_TRUE(trace.empty());

  // A child added to an object already marked, then destroyed itself.
  Scene& other = *engine->ActiveScene();
  SceneObject& doomed = other.CreateObject("doomed");
  SceneObject::Destroy(&doomed);
  // Deletion has not happened yet, so the marked object still takes a child, whose recorder is
  // created and enabled as usual. The child is then due both through its parent and by itself, yet
  // its lines must appear once.
  SceneObject& late = doomed.AddChild("late");
  late.AddComponent<Recorder>(trace, "late");
  SceneObject::Destroy(&late);
  trace.clear();
  Frames(2);
  EXPECT_EQ(trace, (Trace{"late.disabled", "late.destroyed"}));
  EXPECT_TRUE(other.Roots().empty());
}

// ---- scenes ---------------------------------------------------------------

TEST_F(EngineTest, SceneLoadReportsProgressAndWaitsForActivation) {
  StartScene("Start", [&](Scene& s) { s.CreateObject("old").AddComponent<Recorder>(trace, "old"); });
  ObjectRef old = engine->Find("old");
  auto& keep = engine->PersistentScene().CreateObject("keep").AddComponent<Recorder>(trace, "keep");
  engine->RegisterScene("Next", [&](Scene& s) {
    trace.push_back("build Next");
    s.CreateObject("new");
  });

  // Asked for inside a frame, the load completes at the end of the next one.
  std::shared_ptr<SceneLoad> load;
  // The handler runs in each frame, so the check on load keeps it to one request. Activation is
  // turned off right after the request, before the load can complete.
  engine->AddPhaseHandler(FramePhase::Tracker, [&] {
    if (load) return;
    load = engine->LoadSceneAsync("Next");
    load->allowSceneActivation = false;
  });
  Frame();
  ASSERT_TRUE(load);
  EXPECT_EQ(load->progress, 0.0f);
  Frame();
  // Held back, the load stops at 0.9: the first frame after the request brings it there and five
  // more leave it unchanged.
  EXPECT_FLOAT_EQ(load->progress, 0.9f);
  Frames(5);
  EXPECT_FLOAT_EQ(load->progress, 0.9f);
  EXPECT_FALSE(load->IsDone());
  EXPECT_EQ(engine->ActiveScene()->Name(), "Start");
  EXPECT_TRUE(old);

  trace.clear();
  load->allowSceneActivation = true;
  Frame();
  EXPECT_TRUE(load->IsDone());
  EXPECT_FLOAT_EQ(load->progress, 1.0f);
  EXPECT_EQ(engine->ActiveScene()->Name(), "Next");
  EXPECT_FALSE(old) << "single mode ends the old scene's objects";
  // Both behaviours still get their frame before the switch. Here old runs before keep, because
  // the order follows creation and does not put the persistent scene first.
  EXPECT_EQ(trace, (Trace{"old.frame", "keep.frame", "old.disabled", "old.destroyed", "build Next"}));
  ASSERT_NE(engine->Find("keep"), nullptr) << "the persistent scene survives";
  trace.clear();
  Frame();
  EXPECT_EQ(trace, (Trace{"keep.frame"}));
  EXPECT_TRUE(keep.Enabled());
  EXPECT_NE(engine->Find("new"), nullptr);
  // An unknown name is refused by the call itself, not at the end of a later frame.
  EXPECT_THROW(engine->LoadSceneAsync("Nowhere"), std::invalid_argument);
}

TEST_F(EngineTest, FindSeesActiveObjectsOfTheActiveAndThePersistentScene) {
  Scene& scene = StartScene("Main", [](Scene& s) {
    SceneObject& stage = s.CreateObject("Stage");
    SceneObject& panel = stage.AddChild("Panel");
    panel.AddChild("Button").SetTag("Btn");
    SceneObject& off = stage.AddChild("Off");
    off.SetActive(false);
    // UnderOff is active itself; its inactive parent alone hides it from the searches, although it
    // shares its tag with Button.
    off.AddChild("UnderOff").SetTag("Btn");
    s.CreateObject("Hidden").SetActive(false);
    s.CreateObject("Stage").AddChild("Second");  // a second root of the same name
  });
  engine->PersistentScene().CreateObject("Target").SetTag("Tracked");
  SceneObject& doomed = scene.CreateObject("Doomed");
  // No frame runs after this, so the object still exists; the searches have to skip it because it
  // is marked.
  SceneObject::Destroy(&doomed);

  struct Case {
    const char* query;
    const char* kind;  // name, path or tag
    const char* found;  // name of the object found, or nullptr
  };
  // Paths start at a root, with or without a leading slash, so "Panel/Button" finds nothing.
  // "Stage/Second" lies under the second root named Stage, so the search has to go on when the
  // first one has no match.
  const Case cases[] = {
      {"Button", "name", "Button"},      {"Panel", "name", "Panel"},
      {"UnderOff", "name", nullptr},     {"Off", "name", nullptr},
      {"Hidden", "name", nullptr},       {"Doomed", "name", nullptr},
      {"Target", "name", "Target"},      {"Nobody", "name", nullptr},
      {"Stage/Panel/Button", "path", "Button"}, {"/Stage/Panel", "path", "Panel"},
      {"Stage/Off/UnderOff", "path", nullptr},  {"Stage/Second", "path", "Second"},
      {"Panel/Button", "path", nullptr},        {"Target", "path", "Target"},
      {"Btn", "tag", "Button"},          {"Tracked", "tag", "Target"},
      {"None", "tag", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.query);
    std::string kind = c.kind;
    SceneObject* got = kind == "name"   ? engine->Find(c.query)
                       : kind == "path" ? engine->FindPath(c.query)
                                        : engine->FindWithTag(c.query);
    if (c.found) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->Name(), c.found);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
  EXPECT_EQ(scene.FindAllWithTag("Btn").size(), 1u) << "inactive objects are not found by tag";
}

TEST_F(EngineTest, InvokeByNameReachesARegisteredHandler) {
  Scene& scene = StartScene("Main");
  auto& r = scene.CreateObject("o").AddComponent<Recorder>(trace, "R");
  std::string got;
  r.RegisterHandler("Hello", [&](const std::string& arg) { got = arg; });
  // The result tells whether a handler of that name was found. The argument may be left out, as in
  // the call below.
  EXPECT_TRUE(r.Object().InvokeByName("Hello", "world"));
  EXPECT_EQ(got, "world");
  EXPECT_FALSE(r.Object().InvokeByName("Goodbye"));
}

// An engine owns its backends and services: the headless ones by default,
// and nothing that one engine queued or set reaches the next.
TEST_F(EngineTest, EachEngineHasItsOwnBackendsAndServices) {
  const Backends& b = engine->GetBackends();
  EXPECT_NE(dynamic_cast<VirtualClock*>(b.clock.get()), nullptr);
  EXPECT_NE(dynamic_cast<HeadlessScreenRenderer*>(b.renderer.get()), nullptr);
  EXPECT_EQ(b.audio->Name(), "null");
  EXPECT_EQ(b.camera->Name(), "none");
  EXPECT_STREQ(b.tracker->Name(), "scripted");
  EXPECT_EQ(b.host, nullptr);
  EXPECT_NE(b.wallTime, nullptr);

  bool dispatched = false;
  // Input, UI events, screen and screen buffer are each left with something pending or changed. No
  // frame runs before the restart, so anything kept outside the engine would still be there for
  // the Frame() below.
  Input::Of(*engine).QueueKeyUp(Key::Escape);
  UiEvents::Of(*engine).Queue([&] { dispatched = true; });
  Screen::Of(*engine).SetResolution(64, 48);
  ScreenBuffer::Of(*engine).RequestFrame();
  auto clock = std::make_shared<VirtualClock>(0.5f);
  // Only the clock is given; the empty members fall back to the headless backends. The test keeps
  // its own share of the clock to compare with afterwards.
  RestartEngine(Backends{.clock = clock});
  EXPECT_EQ(engine->GetBackends().clock, clock) << "a backend given is the one used";
  EXPECT_EQ(Screen::Of(*engine).Width(), Screen::kDefaultWidth);
  Frame();
  EXPECT_FALSE(Input::Of(*engine).GetKeyUp(Key::Escape));
  EXPECT_FALSE(dispatched);
  EXPECT_FALSE(ScreenBuffer::Of(*engine).DrawnThisFrame());
}

}  // namespace
}  // namespace quandelle
