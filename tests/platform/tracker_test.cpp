// The image tracker: data set files, activation and the target objects it
// makes, status changes and their handlers in frame step 4, stopping,
// destroying, the preview remover and the backend interface.
#include "platform/track/tracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine_fixture.h"
#include "platform/track/camera_source.h"
#include "platform/media/renderer.h"
#include "platform/view/camera.h"
#include "platform/view/page_sheet.h"
#include "platform/view/screen.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;

// Two pages of 0.21 by 0.297. The sizes are in metres: the activation test below expects 210 and
// 297 world units, which are millimetres.
constexpr const char* kRexSet =
    R"(<targets><target name="Rex_0" width="0.21" height="0.297"/><target name="Rex_1" width="0.21" height="0.297"/></targets>)";
// Width and height differ by a factor of two, so a swapped aspect would show: 0.25 / 0.5 is 0.5,
// the other way round 2.
constexpr const char* kBirdSet = R"(<targets><target name="Bird" width="0.5" height="0.25"/></targets>)";

// Fixture with a folder of its own and helpers that go from data set text to activated targets and
// their trace. The helpers ask Tracker::Of(*engine) on each call instead of keeping a reference,
// because RestartEngine puts another engine, with another tracker, in its place.
class TrackerTest : public testing::EngineTest {
 protected:
  TrackerTest() {
    // Process id, suite and test name together keep tests that run in parallel processes out of
    // each other's folders.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("quandelle_tracker_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TrackerTest() override {
    // The error_code overload does not throw for file system errors. An exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Writes or overwrites a file and returns its full path, the form Load requires. The stream is
  // closed before the return, so the file can be read at once. A subfolder in the name must
  // already exist.
  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // Init may be called repeatedly, so tests and helpers can use this without knowing whether the
  // tracker is already running.
  ImageTracker& Init() {
    Tracker::Of(*engine).Init();
    return Tracker::Of(*engine).GetImageTracker();
  }

  // A loaded and activated data set.
  std::shared_ptr<DataSet> Activate(const std::string& file, const std::string& content) {
    ImageTracker& tracker = Init();
    auto set = tracker.CreateDataSet();
    // EXPECT rather than ASSERT, since the fatal macros return without a value and so only compile
    // in functions returning void. After a failure the calling test therefore runs on.
    EXPECT_TRUE(set->Load(Write(file, content)));
    EXPECT_TRUE(tracker.ActivateDataSet(*set));
    return set;
  }

  // Looks the target up anew on each call. The reference belongs to the target's scene object, so
  // do not keep it past the destruction of that object. An unknown name throws, which fails the
  // test with a clear message.
  TargetBehaviour& Target(const std::string& name) {
    for (const auto& k : Tracker::Of(*engine).KnownTargets())
      if (k.name == name) return *k.object->GetComponent<TargetBehaviour>();
    throw std::runtime_error("no known target " + name);
  }

  // Registers a handler on `name` that writes "name:PREVIOUS>NOW" into the trace.
  int Listen(const std::string& name) {
    // The name is captured by value because the handler lives on after this call. The id returned
    // is what UnregisterStatusHandler takes.
    return Target(name).RegisterStatusHandler([this, name](TargetStatus previous, TargetStatus now) {
      trace.push_back(name + ":" + TargetStatusName(previous) + ">" + TargetStatusName(now));
    });
  }

  // Keeps the tracker's own order, which tests compare: targets appear in the order their objects
  // were made.
  std::vector<std::string> KnownNames() {
    std::vector<std::string> names;
    for (const auto& k : Tracker::Of(*engine).KnownTargets()) names.push_back(k.name);
    return names;
  }

  // Hands over the trace and leaves it empty, so each call returns only what happened since the
  // one before.
  std::vector<std::string> Take() { return std::exchange(trace, {}); }

  // Both texts must be in the same error line; two lines with one each do not count.
  bool ErrorMentions(const std::string& a, const std::string& b) {
    for (const auto& e : errors)
      if (e.find(a) != std::string::npos && e.find(b) != std::string::npos) return true;
    return false;
  }

  fs::path dir;
};

TEST(TargetStatusTest, NamesAndValues) {
  const std::vector<std::pair<TargetStatus, const char*>> table{{TargetStatus::NO_POSE, "NO_POSE"},
                                                                {TargetStatus::LIMITED, "LIMITED"},
                                                                {TargetStatus::DETECTED, "DETECTED"},
                                                                {TargetStatus::TRACKED, "TRACKED"},
                                                                {TargetStatus::EXTENDED_TRACKED, "EXTENDED_TRACKED"}};
  static_assert(sizeof(TargetStatus) == 4);
  // The position in the table is also the expected number, from NO_POSE = 0 to EXTENDED_TRACKED =
  // 4, so inserting or reordering a status fails here.
  for (size_t i = 0; i < table.size(); ++i) {
    auto [status, name] = table[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<int32_t>(status), static_cast<int32_t>(i));
    EXPECT_STREQ(TargetStatusName(status), name);
    EXPECT_EQ(TargetStatusFromName(name), status);
  }
  // Names match by exact case, and an unknown or empty one gives no value instead of falling back
  // to some status.
  EXPECT_FALSE(TargetStatusFromName("tracked").has_value());
  EXPECT_FALSE(TargetStatusFromName("").has_value());
}

// A target's object carries its page: the picture found when its data set
// was activated (beside the set first, then the screen's folders), its
// shape, and whether the camera sees it; the draw list takes the pages seen.
TEST_F(TrackerTest, ATargetsPageSheetHasItsPictureAndIsDrawnWhileFound) {
  fs::create_directories(dir / "Pages");
  fs::create_directories(dir / "more");
  // Rex_0 has a picture in both places, Rex_1 only in the screen's folder and Bird in neither.
  // That gives one case each for precedence, fallback and an empty path.
  for (const char* file : {"Pages/Rex_0.png", "more/Rex_0.png", "more/Rex_1.png"}) Write(file, "png");
  // Has to come before the activations, since that is when the pictures are looked up.
  Screen::Of(*engine).SetPagePictureFolders({(dir / "more").string()});
  Activate("rex.xml", kRexSet);
  Activate("bird.xml", kBirdSet);
  auto sheet = [&](const std::string& name) { return Target(name).Object().GetComponent<PageSheet>(); };
  EXPECT_EQ(sheet("Rex_0")->picture, (dir / "Pages/Rex_0.png").string());
  EXPECT_EQ(sheet("Rex_1")->picture, (dir / "more/Rex_1.png").string());
  EXPECT_EQ(sheet("Bird")->picture, "");
  // The aspect is height over width: 0.25 / 0.5.
  EXPECT_FLOAT_EQ(sheet("Bird")->aspect, 0.5f);

  ScreenBuffer& buffer = ScreenBuffer::Of(*engine);
  EXPECT_TRUE(buffer.CollectDrawList().pages.empty());
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  // LIMITED does not count as found, so of the two reported pages only Rex_0 reaches the draw
  // list.
  Tracker::Of(*engine).QueueStatus("Bird", TargetStatus::LIMITED);
  Frame();
  ASSERT_EQ(buffer.CollectDrawList().pages.size(), 1u);
  EXPECT_EQ(buffer.CollectDrawList().pages[0].picture, sheet("Rex_0")->picture);
  // Hides the page while its status stays TRACKED, so the draw list must look at the object as
  // well as at the status.
  Target("Rex_0").Object().SetActive(false);
  EXPECT_TRUE(buffer.CollectDrawList().pages.empty()) << "an inactive page is not drawn";
  // Active again before the loss is reported, so the empty list at the end is due to NO_POSE
  // alone.
  Target("Rex_0").Object().SetActive(true);
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::NO_POSE);
  Frame();
  EXPECT_TRUE(buffer.CollectDrawList().pages.empty());
}

TEST_F(TrackerTest, NothingBeforeInit) {
  EXPECT_FALSE(Tracker::Of(*engine).IsInitialised());
  EXPECT_THROW(Tracker::Of(*engine).GetImageTracker(), std::logic_error);
  EXPECT_THROW(Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED), std::logic_error);
  Tracker::Of(*engine).Init();
  // The second Init changes nothing: the log line below is counted once.
  Tracker::Of(*engine).Init();
  EXPECT_TRUE(Tracker::Of(*engine).IsInitialised());
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().IsStarted()) << "initialising starts the image tracker";
  EXPECT_EQ(&Tracker::Of(*engine).GetImageTracker(), &Tracker::Of(*engine).GetImageTracker());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tracker initialised"), 1);
}

TEST_F(TrackerTest, LoadReadsTheTargetList) {
  auto set = Init().CreateDataSet();
  EXPECT_FALSE(set->IsLoaded());
  // Covers an XML declaration, a comment between the targets and a number with an exponent, 1e-1,
  // which must read as 0.1.
  std::string path = Write("Rex.xml", R"(<?xml version="1.0"?>
<targets>
  <!-- two pages -->
  <target name="Rex_0" width="0.21" height="0.297"/>
  <target name="Rex_1" width="1e-1" height="2"/>
</targets>)");
  ASSERT_TRUE(set->Load(path));
  EXPECT_TRUE(set->IsLoaded());
  EXPECT_FALSE(set->IsActive());
  EXPECT_EQ(set->Path(), path);
  ASSERT_EQ(set->Targets().size(), 2u);
  EXPECT_EQ(set->Targets()[0].name, "Rex_0");
  EXPECT_FLOAT_EQ(set->Targets()[0].width, 0.21f);
  EXPECT_FLOAT_EQ(set->Targets()[0].height, 0.297f);
  EXPECT_EQ(set->Targets()[1].name, "Rex_1");
  EXPECT_FLOAT_EQ(set->Targets()[1].width, 0.1f);
  // Must stay ahead of the second Load below, which does log an error.
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(Tracker::Of(*engine).KnownTargets().empty()) << "loading creates no target yet";

  EXPECT_FALSE(set->Load(path)) << "a data set loads once";
  EXPECT_TRUE(ErrorMentions(path, "already loaded"));
}

// Each way a data set file can be bad must name the file and the cause in one error line, and
// leave a set that is empty and cannot be activated.
TEST_F(TrackerTest, LoadFailuresAreReportedWithTheirCause) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* cause;
  };
  const std::vector<Case> cases{
      {"missing file", nullptr, "no such file"},
      {"not XML", "<targets><target name=", "not well-formed XML"},
      {"empty file", "", "not well-formed XML"},
      {"wrong root", R"(<sets><target name="A" width="1" height="1"/></sets>)", "<sets>"},
      {"no targets", "<targets/>", "no targets"},
      {"unexpected element", R"(<targets><page name="A"/></targets>)", "<page>"},
      {"target without name", R"(<targets><target width="1" height="1"/></targets>)", "has no name"},
      {"empty name", R"(<targets><target name="" width="1" height="1"/></targets>)", "has no name"},
      {"width missing", R"(<targets><target name="A" height="1"/></targets>)", "width is missing"},
      {"height not a number", R"(<targets><target name="A" width="1" height="tall"/></targets>)",
       "height \"tall\" is not a positive number"},
      {"number with trailing text", R"(<targets><target name="A" width="1m" height="1"/></targets>)",
       "width \"1m\""},
      {"zero width", R"(<targets><target name="A" width="0" height="1"/></targets>)", "width \"0\""},
      {"negative height", R"(<targets><target name="A" width="1" height="-2"/></targets>)", "height \"-2\""},
      {"infinite width", R"(<targets><target name="A" width="inf" height="1"/></targets>)", "width \"inf\""},
      {"name twice",
       R"(<targets><target name="A" width="1" height="1"/><target name="A" width="1" height="1"/></targets>)",
       "\"A\" is listed twice"},
  };
  ImageTracker& tracker = Init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the case before, so a match below can only come from this one.
    errors.clear();
    std::string path = c.content ? Write("bad.xml", c.content) : (dir / "absent.xml").string();
    if (!c.content) fs::remove(path);
    // A new set for each case, so no case depends on what a failed load leaves behind.
    auto set = tracker.CreateDataSet();
    EXPECT_FALSE(set->Load(path));
    EXPECT_FALSE(set->IsLoaded());
    // Nothing is kept from a partly good file: in "name twice" the first A is valid, yet the list
    // stays empty.
    EXPECT_TRUE(set->Targets().empty());
    EXPECT_TRUE(ErrorMentions(path, c.cause)) << (errors.empty() ? "no error line" : errors.back());
    EXPECT_FALSE(tracker.ActivateDataSet(*set)) << "a set that did not load cannot be activated";
    EXPECT_TRUE(ErrorMentions("cannot activate", "not been loaded"));
  }
  EXPECT_TRUE(Tracker::Of(*engine).KnownTargets().empty());

  errors.clear();
  auto set = tracker.CreateDataSet();
  // A relative path is refused for being relative, whether or not such a file exists.
  EXPECT_FALSE(set->Load("Rex.xml"));
  EXPECT_TRUE(ErrorMentions("Rex.xml", "not an absolute path"));
}

TEST_F(TrackerTest, DataSetExistsAtAnAbsolutePath) {
  ImageTracker& tracker = Init();
  std::string path = Write("Rex.xml", kRexSet);
  EXPECT_TRUE(tracker.DataSetExists(path));
  EXPECT_FALSE(tracker.DataSetExists((dir / "Other.xml").string()));
  EXPECT_FALSE(tracker.DataSetExists(dir.string())) << "a folder is no data set";
  // Relative and empty paths are answered with false here, with no exception.
  EXPECT_FALSE(tracker.DataSetExists("Rex.xml"));
  EXPECT_FALSE(tracker.DataSetExists(""));
}

TEST_F(TrackerTest, ActivationCreatesOneObjectPerTargetInThePersistentScene) {
  auto rex = Activate("Rex.xml", kRexSet);
  EXPECT_TRUE(rex->IsActive());
  // ASSERT, since the loop and the index below rely on both targets being there.
  ASSERT_EQ(KnownNames(), (std::vector<std::string>{"Rex_0", "Rex_1"}));
  for (const auto& k : Tracker::Of(*engine).KnownTargets()) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(k.object);
    EXPECT_EQ(k.object->Name(), "New Game Object");
    // The objects belong to the persistent scene, not the current one, which is how they outlast a
    // scene change.
    EXPECT_EQ(k.object->OwnerScene(), &engine->PersistentScene());
    EXPECT_EQ(k.status, TargetStatus::NO_POSE);
    auto* b = k.object->GetComponent<TargetBehaviour>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->TargetName(), k.name);
    EXPECT_FLOAT_EQ(b->Definition().height, 0.297f);
    SceneObject* preview = k.object->FindChild("Preview");
    ASSERT_NE(preview, nullptr);
    auto* r = preview->GetComponent<Renderer>();
    ASSERT_NE(r, nullptr);
    // The object is scaled by the page width in millimetres; the preview
    // covers the page in the world.
    EXPECT_FLOAT_EQ(k.object->LocalScale().x, 210.0f);
    // The page lies flat: its width runs along x and its height along z, 0.21 and 0.297 metres
    // giving 210 and 297.
    EXPECT_FLOAT_EQ(r->WorldBounds().size.x, 210.0f);
    EXPECT_FLOAT_EQ(r->WorldBounds().size.z, 297.0f);
  }

  // The loader renames the objects; the targets keep their names and objects.
  ObjectRef first = Tracker::Of(*engine).KnownTargets()[0].object;
  // The name in the scene and the target's name are separate. Renaming the object affects neither
  // KnownTargets nor the lookup by target name.
  first->SetName("Rex_0");
  auto bird = Activate("Bird.xml", kBirdSet);
  EXPECT_EQ(KnownNames(), (std::vector<std::string>{"Rex_0", "Rex_1", "Bird"}));
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets()[0].object, first);
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets()[2].object->Name(), "New Game Object");

  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
  EXPECT_TRUE(tracker.ActivateDataSet(*rex)) << "activating an active set again is no failure";
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets().size(), 3u) << "and makes no new objects";
  // Compares pointers, so the list must hold these very sets, and rex must not be in it twice.
  EXPECT_EQ(tracker.DataSets(), (std::vector<std::shared_ptr<DataSet>>{rex, bird}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(TrackerTest, StatusChangesRunTheHandlersInStepFourInOrder) {
  Activate("Rex.xml", kRexSet);
  Activate("Bird.xml", kBirdSet);
  // The probe writes "probe.frame" when the frame reaches the scene objects. With the gestures
  // entry it brackets the tracker's step: handlers run after the one and before the other.
  SceneObject& probe = engine->PersistentScene().CreateObject("probe");
  probe.AddComponent<Recorder>(trace, "probe");
  engine->AddPhaseHandler(FramePhase::Gestures, [this] { trace.push_back("gestures"); });
  // Runs one frame and throws its trace away, so that entries from the probe's start do not mix
  // with the ones compared below.
  Frame();
  Take();

  Listen("Rex_0");
  Target("Rex_0").RegisterStatusHandler([this](TargetStatus, TargetStatus now) {
    trace.push_back(std::string("second handler saw ") + TargetStatusName(now));
  });
  Listen("Bird");
  // Reports are delivered in the order they were queued, so Bird comes first although Rex was
  // activated first.
  Tracker::Of(*engine).QueueStatus("Bird", TargetStatus::DETECTED);
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::EXTENDED_TRACKED);
  Tracker::Of(*engine).QueueStatus("Bird", TargetStatus::DETECTED);  // no change: no handler
  EXPECT_EQ(Target("Rex_0").Status(), TargetStatus::NO_POSE) << "nothing changes before step 4";
  Frame();
  // Each change is delivered to all handlers of its target, in the order they registered, before
  // the next change is applied. The two changes of Rex_0 are not merged, and the repeated DETECTED
  // of Bird adds nothing.
  EXPECT_EQ(Take(), (std::vector<std::string>{"gestures", "Bird:NO_POSE>DETECTED", "Rex_0:NO_POSE>TRACKED",
                                              "second handler saw TRACKED", "Rex_0:TRACKED>EXTENDED_TRACKED",
                                              "second handler saw EXTENDED_TRACKED", "probe.frame"}));
  EXPECT_EQ(Target("Rex_0").Status(), TargetStatus::EXTENDED_TRACKED);
  // The status in KnownTargets follows the one on the component.
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets()[0].status, TargetStatus::EXTENDED_TRACKED);
  EXPECT_EQ(Target("Rex_1").Status(), TargetStatus::NO_POSE);

  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::LIMITED);
  Frame();
  EXPECT_EQ(Take(), (std::vector<std::string>{"gestures", "Rex_0:EXTENDED_TRACKED>LIMITED",
                                              "second handler saw LIMITED", "probe.frame"}));
}

// The camera may see a page, and the tracker follow it, between the frame
// that activates its data set and the frame in which the page's handler
// starts: the handler still hears that its target has a pose, once.
TEST_F(TrackerTest, AHandlerRegisteredWhileItsTargetHasAPoseHearsOfItOnce) {
  Activate("Rex.xml", kRexSet);
  // Both changes pass in a frame without handlers. The one registered later must hear only where
  // the target stands now.
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::DETECTED);
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  Listen("Rex_0");
  Listen("Rex_1");
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);  // steady: no change
  Frame();
  // The late handler is told NO_POSE>TRACKED, as though the pose were new: neither DETECTED, which
  // it missed, nor TRACKED>TRACKED.
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_0:NO_POSE>TRACKED"}) << "Rex_1 has no pose: nothing to hear";
  Frame();
  EXPECT_TRUE(Take().empty()) << "told once";

  // A change in the step after registering reaches the handler as itself.
  Listen("Rex_0");
  // Rex_0 now has two handlers and a real change arrives before the new one was told anything.
  // That change replaces the catch-up call, so both write the same line and there is no third.
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::EXTENDED_TRACKED);
  Frame();
  EXPECT_EQ(Take(), (std::vector<std::string>{"Rex_0:TRACKED>EXTENDED_TRACKED", "Rex_0:TRACKED>EXTENDED_TRACKED"}));
}

TEST_F(TrackerTest, AStoppedTrackerReportsNothing) {
  Activate("Rex.xml", kRexSet);
  Listen("Rex_0");
  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
  EXPECT_TRUE(tracker.Stop());
  // Stopping a stopped tracker succeeds as well.
  EXPECT_TRUE(tracker.Stop());
  EXPECT_FALSE(tracker.IsStarted());
  // The target is known, so queueing is accepted while stopped; the report is dropped when the
  // frame runs.
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Target("Rex_0").Status(), TargetStatus::NO_POSE);

  EXPECT_TRUE(tracker.Start());
  // This frame shows the difference between dropped and delayed: a report that had been kept would
  // arrive now.
  Frame();
  EXPECT_TRUE(Take().empty()) << "what came while stopped is dropped, not kept for later";
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_0:NO_POSE>TRACKED"});
}

TEST_F(TrackerTest, UnknownTargetNamesAreRefusedClearly) {
  Init();
  // The exception is caught by hand because its text is checked too. FAIL marks the case where
  // nothing was thrown.
  try {
    Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
    FAIL() << "accepted with no data set";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("\"Rex_0\""), std::string::npos) << e.what();
  }
  auto rex = Activate("Rex.xml", kRexSet);
  try {
    Tracker::Of(*engine).QueueStatus("Rex_2", TargetStatus::TRACKED);
    FAIL() << "accepted an unknown name";
  } catch (const std::invalid_argument& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("\"Rex_2\""), std::string::npos) << what;
    EXPECT_NE(what.find("Rex_0, Rex_1"), std::string::npos) << "names the known targets: " << what;
  }
  EXPECT_THROW(Tracker::Of(*engine).QueueStatus("rex_0", TargetStatus::TRACKED), std::invalid_argument)
      << "case-sensitive";
  // The targets' objects survive this, so the tracker has to look at active sets, not just at
  // known targets, when it accepts a name.
  ASSERT_TRUE(Tracker::Of(*engine).GetImageTracker().DeactivateDataSet(*rex));
  try {
    Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
    FAIL() << "accepted a target of an inactive set";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("no active data set"), std::string::npos) << e.what();
  }
}

TEST_F(TrackerTest, DeactivationLosesTheTargetsAndKeepsTheirObjects) {
  auto rex = Activate("Rex.xml", kRexSet);
  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
  Listen("Rex_0");
  Listen("Rex_1");
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  Take();
  // Kept to check, after the set is activated again, that the target still has the same object.
  ObjectRef object = Tracker::Of(*engine).KnownTargets()[0].object;

  Tracker::Of(*engine).QueueStatus("Rex_1", TargetStatus::TRACKED);  // its set is gone by step 4
  ASSERT_TRUE(tracker.DeactivateDataSet(*rex));
  EXPECT_FALSE(rex->IsActive());
  Frame();
  // Rex_0 had a pose and so reports its loss. Rex_1 never got one, since its queued TRACKED was
  // discarded with the set, and stays silent.
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_0:TRACKED>NO_POSE"});
  EXPECT_EQ(Target("Rex_1").Status(), TargetStatus::NO_POSE);
  EXPECT_FALSE(tracker.DeactivateDataSet(*rex));
  // Deactivating a set twice returns false with an error line, unlike activating twice, which
  // counts as success.
  EXPECT_TRUE(ErrorMentions("cannot deactivate", "not active"));

  ASSERT_TRUE(tracker.ActivateDataSet(*rex));
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets()[0].object, object) << "the same object again";
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets().size(), 2u);

  // The loss comes from the tracker itself, so a stopped camera does not hold it back.
  Tracker::Of(*engine).QueueStatus("Rex_1", TargetStatus::DETECTED);
  Frame();
  Take();
  ASSERT_TRUE(tracker.DeactivateDataSet(*rex));
  // Stopped after the deactivation but before the frame, and the loss must still be delivered.
  tracker.Stop();
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_1:DETECTED>NO_POSE"});
}

TEST_F(TrackerTest, DestroyAllDestroysTheDataSetsAndTheirTargetObjects) {
  auto rex = Activate("Rex.xml", kRexSet);
  auto bird = Activate("Bird.xml", kBirdSet);
  // An ObjectRef turns empty once its object is destroyed, so these can still be tested after the
  // call below.
  std::vector<ObjectRef> objects;
  for (const auto& k : Tracker::Of(*engine).KnownTargets()) objects.push_back(k.object);
  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();

  tracker.DestroyAllDataSets();
  for (const ObjectRef& o : objects) EXPECT_FALSE(o) << "empty at once";
  EXPECT_TRUE(Tracker::Of(*engine).KnownTargets().empty());
  EXPECT_TRUE(tracker.DataSets().empty());
  // The test's own pointer keeps the DataSet in memory. It can still be asked for its state, but
  // refuses to be activated or loaded again.
  EXPECT_TRUE(rex->IsDestroyed());
  EXPECT_FALSE(rex->IsActive());
  EXPECT_FALSE(tracker.ActivateDataSet(*rex));
  EXPECT_TRUE(ErrorMentions("cannot activate", "destroyed"));
  EXPECT_FALSE(rex->Load(Write("Again.xml", kBirdSet)));
  EXPECT_THROW(Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED), std::invalid_argument);
  // Destruction has two stages: the references are empty at once, while the objects leave the
  // scene only when a frame has run.
  Frame();
  EXPECT_EQ(engine->PersistentScene().Roots().size(), 0u) << "the objects are gone at the end of the frame";

  // The names are free again after the destruction, and the new set gets objects of its own.
  Activate("Rex2.xml", kRexSet);
  EXPECT_EQ(KnownNames(), (std::vector<std::string>{"Rex_0", "Rex_1"}));
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets()[0].object->Name(), "New Game Object") << "new targets, new objects";
}

TEST_F(TrackerTest, HandlersMayChangeTheTrackerWhileItReports) {
  Activate("Rex.xml", kRexSet);
  Listen("Rex_1");
  // Declared ahead and captured by reference, because the first handler has to name an id that
  // exists only after the second is registered.
  int unregister = 0;
  int self = 0;
  Target("Rex_0").RegisterStatusHandler([&](TargetStatus, TargetStatus) {
    trace.push_back("first");
    Target("Rex_0").UnregisterStatusHandler(unregister);
    // Removes the handler that is running; it still finishes its call.
    Target("Rex_0").UnregisterStatusHandler(self);
  });
  unregister = Target("Rex_0").RegisterStatusHandler([&](TargetStatus, TargetStatus) { trace.push_back("removed"); });
  // Relies on ids being handed out one after another: the first handler's id is one below the
  // second's.
  self = unregister - 1;
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"first"}) << "a handler removed during the delivery is skipped";
  // Another change that both handlers would have heard, had either still been registered.
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::NO_POSE);
  Frame();
  EXPECT_TRUE(Take().empty()) << "both handlers are gone";

  Target("Rex_0").RegisterStatusHandler([&](TargetStatus, TargetStatus) {
    trace.push_back("destroying");
    // Destroys the target whose handler is running, with a report for Rex_1 still queued. Rex_1
    // has a listener, so its missing line shows that the rest of the queue was dropped.
    Tracker::Of(*engine).GetImageTracker().DestroyAllDataSets();
  });
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Tracker::Of(*engine).QueueStatus("Rex_1", TargetStatus::TRACKED);
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"destroying"}) << "reports for destroyed targets are dropped";
  EXPECT_TRUE(errors.empty());
}

TEST_F(TrackerTest, PreviewRemoverDestroysThePreviewWhenStarted) {
  Activate("Rex.xml", kRexSet);
  SceneObject& target = *Tracker::Of(*engine).KnownTargets()[0].object;
  // Adding the component does nothing yet. It acts when it starts, in the next frame.
  target.AddComponent<TargetPreviewRemover>();
  ASSERT_NE(target.FindChild("Preview"), nullptr) << "not before it starts";
  Frame();
  EXPECT_EQ(target.FindChild("Preview"), nullptr);
  EXPECT_TRUE(target.GetComponentsInChildren<Renderer>(true).empty());

  // An object with a child of another name: the remover looks for "Preview" and leaves the rest
  // alone.
  SceneObject& plain = engine->PersistentScene().CreateObject("plain");
  plain.AddChild("child");
  plain.AddComponent<TargetPreviewRemover>();
  Frame();
  EXPECT_NE(plain.FindChild("child"), nullptr) << "without a preview nothing is removed";
}

TEST_F(TrackerTest, TargetsOutliveASceneChange) {
  StartScene("first");
  Activate("Rex.xml", kRexSet);
  ObjectRef object = Tracker::Of(*engine).KnownTargets()[0].object;
  // Registered before the scene change, so the test covers the handler as well as the object.
  Listen("Rex_0");
  StartScene("second");
  EXPECT_TRUE(object);
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_0:NO_POSE>TRACKED"});
}

TEST_F(TrackerTest, AnObjectDestroyedElsewhereIsMadeAgainOnTheNextActivation) {
  auto rex = Activate("Rex.xml", kRexSet);
  SceneObject::Destroy(Tracker::Of(*engine).KnownTargets()[0].object.Get());
  // A target drops out of the list as soon as its object is destroyed, before any frame, though
  // its data set is still active. Reports for it are refused from then on.
  EXPECT_EQ(KnownNames(), std::vector<std::string>{"Rex_1"});
  EXPECT_THROW(Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED), std::invalid_argument);
  Frame();
  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
  // Activating an active set makes no new objects, so it has to be deactivated first.
  tracker.DeactivateDataSet(*rex);
  tracker.ActivateDataSet(*rex);
  // The new object goes to the end of the list, so Rex_0 is now at index 1.
  EXPECT_EQ(KnownNames(), (std::vector<std::string>{"Rex_1", "Rex_0"}));
  EXPECT_EQ(Tracker::Of(*engine).KnownTargets()[1].object->Name(), "New Game Object");
}

TEST_F(TrackerTest, ResetKeepsOneStepHandlerPerEngine) {
  Activate("Rex.xml", kRexSet);
  // Each Activate calls Init, so it has run twice by now, and one queued change must still give
  // one report.
  Activate("Rex.xml", kRexSet);  // the old objects stay in the scene; these are new
  Listen("Rex_0");
  Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_0:NO_POSE>TRACKED"});
}

// A backend that records what the tracker asks of it and reports what the
// test tells it to.
class FakeBackend : public TrackerBackend {
 public:
  explicit FakeBackend(std::vector<std::string>& calls) : calls_(calls) {}
  const char* Name() const override { return "fake"; }
  bool DataSetExists(const std::string& xmlPath) const override {
    calls_.push_back("exists " + fs::path(xmlPath).filename().string());
    // The plain file check comes first, then the file of the same name ending in .dat: Rex.xml
    // needs Rex.dat beside it.
    return TrackerBackend::DataSetExists(xmlPath) && fs::exists(fs::path(xmlPath).replace_extension(".dat"));
  }
  void LoadDataSet(const DataSet& d) override {
    calls_.push_back("load " + fs::path(d.Path()).filename().string());
    // The call is recorded before the throw, so refused attempts show in the trace too. The other
    // failing calls do the same.
    if (failLoad) throw TrackerError("features unreadable");
  }
  void ActivateDataSet(const DataSet& d) override {
    calls_.push_back("activate " + std::to_string(d.Targets().size()));
    if (failActivate) throw TrackerError("matcher full");
  }
  void DeactivateDataSet(const DataSet&) override { calls_.push_back("deactivate"); }
  void ForgetDataSet(const DataSet&) override { calls_.push_back("forget"); }
  void Start() override {
    calls_.push_back("start");
    if (failStart) throw TrackerError("camera busy");
  }
  void Stop() override { calls_.push_back("stop"); }
  // Hands over the prepared measurements once. Later polls return nothing until the test fills
  // `measured` again, so a frame without new measurements changes no target.
  std::vector<TrackerMeasurement> Poll(unsigned long engineFrame, double time) override {
    polls.push_back({engineFrame, time});
    return std::exchange(measured, {});
  }

  // Each flag makes its call throw a TrackerError, which the tracker turns into a false result and
  // an error line holding the text.
  bool failLoad = false, failActivate = false, failStart = false;
  std::vector<TrackerMeasurement> measured;
  std::vector<std::pair<unsigned long, double>> polls;  // the frame and time of each Poll

 private:
  std::vector<std::string>& calls_;
};

TEST_F(TrackerTest, BackendsServeTheTrackerThroughTheirInterface) {
  std::vector<std::string> calls;
  auto owned = std::make_shared<FakeBackend>(calls);
  FakeBackend& fake = *owned;
  // Set before Init, because Init itself starts the tracker.
  fake.failStart = true;
  RestartEngine(Backends{.tracker = owned});
  EXPECT_STREQ(Tracker::Of(*engine).Backend().Name(), "fake");
  Tracker::Of(*engine).Init();
  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
  // A failed start leaves the tracker initialised but not started, so Start can be tried again
  // below.
  EXPECT_FALSE(tracker.IsStarted());
  EXPECT_TRUE(ErrorMentions("cannot start", "camera busy"));
  fake.failStart = false;
  EXPECT_TRUE(tracker.Start());

  std::string xml = Write("Rex.xml", kRexSet);
  EXPECT_FALSE(tracker.DataSetExists(xml)) << "the backend also wants NAME.dat";
  Write("Rex.dat", "features");
  EXPECT_TRUE(tracker.DataSetExists(xml));

  auto failing = tracker.CreateDataSet();
  fake.failLoad = true;
  EXPECT_FALSE(failing->Load(xml));
  EXPECT_TRUE(ErrorMentions(xml, "features unreadable"));
  // The XML was good and only the backend refused, yet the set must not keep the targets it had
  // read.
  EXPECT_TRUE(failing->Targets().empty());
  fake.failLoad = false;

  auto set = tracker.CreateDataSet();
  ASSERT_TRUE(set->Load(xml));
  fake.failActivate = true;
  EXPECT_FALSE(tracker.ActivateDataSet(*set));
  EXPECT_TRUE(ErrorMentions(xml, "matcher full"));
  EXPECT_TRUE(Tracker::Of(*engine).KnownTargets().empty()) << "a refused activation makes no objects";
  fake.failActivate = false;
  // The same set that was refused can be activated once the backend agrees; it needs no new load.
  ASSERT_TRUE(tracker.ActivateDataSet(*set));

  EXPECT_THROW(Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED), std::logic_error)
      << "scripting needs the scripted backend";

  Listen("Rex_0");
  Quat turn = Quat::Euler(0, 90, 0);
  // The empty first member means that no camera frame belongs to the measurement. "Nobody" is in
  // no data set, and its report adds nothing to the trace, where QueueStatus would throw.
  fake.measured = {{std::nullopt,
                   {{"Rex_0", TargetStatus::TRACKED, Pose{{1, 2, 3}, turn}},
                    {"Nobody", TargetStatus::TRACKED, std::nullopt}}}};
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>{"Rex_0:NO_POSE>TRACKED"});
  SceneObject& target = *Tracker::Of(*engine).KnownTargets()[0].object;
  EXPECT_EQ(target.WorldPosition(), (Vec3{1, 2, 3})) << "with no main camera, the pose is the world's";
  EXPECT_NEAR(target.LocalEuler().y, 90, 1e-3f);

  tracker.Stop();
  // Prepared while the tracker is stopped, so the loss it holds must not reach the handler.
  fake.measured = {{std::nullopt, {{"Rex_0", TargetStatus::NO_POSE, std::nullopt}}}};
  Frame();
  EXPECT_TRUE(Take().empty());
  tracker.DestroyAllDataSets();
  // Each call that first failed shows twice, as does the check for the file. At the end the set
  // that never loaded is only forgotten, while the active one is deactivated before it is
  // forgotten.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "start", "exists Rex.xml", "exists Rex.xml", "load Rex.xml",
                                             "load Rex.xml", "activate 2", "activate 2", "stop", "forget",
                                             "deactivate", "forget"}));
}

// Each engine has a tracker of its own, which polls its backend with the
// frame and time of the engine that runs the step; a data set kept after
// its engine ended reads as destroyed.
TEST_F(TrackerTest, EachEngineHasItsOwnTrackerStepAndDataSets) {
  // Held past its engine's end, to see what a set reports once its tracker is gone.
  auto kept = Activate("Rex.xml", kRexSet);
  Tracker& first = Tracker::Of(*engine);
  EXPECT_EQ(&first, &Tracker::Of(*engine));

  std::vector<std::string> calls;
  auto fake = std::make_shared<FakeBackend>(calls);
  RestartEngine(Backends{.tracker = fake});
  Tracker& second = Tracker::Of(*engine);
  EXPECT_EQ(&second.Backend(), fake.get());
  EXPECT_FALSE(second.IsInitialised());
  EXPECT_TRUE(second.KnownTargets().empty());
  EXPECT_TRUE(kept->IsDestroyed());
  EXPECT_FALSE(kept->Load(Write("Again.xml", kRexSet)));
  EXPECT_TRUE(ErrorMentions("cannot load", "destroyed"));

  Frame();
  EXPECT_TRUE(fake->polls.empty()) << "no step before Init";
  second.Init();
  std::vector<std::pair<unsigned long, double>> frames;
  // Two different steps, so the times handed to the backend must really come from the engine's
  // clock.
  for (float dt : {0.5f, 0.25f}) {
    Frame(dt);
    frames.push_back({engine->FrameCount(), engine->Time()});
  }
  // One poll per frame, with the frame number and time the engine still shows when the frame is
  // over.
  EXPECT_EQ(fake->polls, frames);
}

// Measured through a camera, the pages are placed in the world centred on
// the first page followed: it keeps its pose and the main camera moves to
// where it sees it from, with the lens of the frame (scaled to cover the
// screen); when it is lost, the page still followed takes its place from
// where it is. A measurement made in no camera frame leaves the lens alone.
TEST_F(TrackerTest, MeasurementsPlaceTheMainCameraOnTheFirstPageFollowedAndThePagesRelativeToIt) {
  std::vector<std::string> calls;
  auto fake = std::make_shared<FakeBackend>(calls);
  RestartEngine(Backends{.tracker = fake});
  Activate("Rex.xml", kRexSet);
  // Starts the camera away from where the measurement puts it, so the checks fail if it is not
  // moved. The tag is what marks it as the main camera.
  Scene& scene = StartScene("AR", [](Scene& s) {
    SceneObject& camera = s.CreateObject("ARCamera");
    camera.SetTag("MainCamera");
    camera.SetLocalPosition({0, 255, -255});
    camera.AddComponent<Camera>();
  });
  Camera& main = *scene.Find("ARCamera")->GetComponent<Camera>();
  SceneObject& rex0 = *Tracker::Of(*engine).KnownTargets()[0].object;
  SceneObject& rex1 = *Tracker::Of(*engine).KnownTargets()[1].object;
  // World units are millimetres here, so this allows a hundredth of a millimetre of rounding.
  auto near = [](Vec3 a, Vec3 b) { return (a - b).Length() < 1e-2f; };
  // Where `page` is as the main camera sees it, and which way its normal points.
  auto seen = [&](const SceneObject& page) { return main.Object().InverseTransformPoint(page.WorldPosition()); };
  // Turns the page's up axis into the world and then back through the camera's rotation. Comparing
  // normals checks the tilt that positions alone would miss.
  auto normal = [&](const SceneObject& page) {
    return main.Object().WorldRotation().Inverse() * (page.WorldRotation() * Vec3{0, 1, 0});
  };

  // A 640 x 480 frame, its principal point 32 pixels right of the centre
  // and 24 above: on the 1280 x 720 screen it is scaled by 2.
  const MeasuredFrame frame{{640, 480}, {500, 500, 352, 216}};
  // Poses as the camera measures them, relative to itself. They do not become world poses until
  // the centre page is chosen.
  const Pose a{{10, -20, 500}, Quat::Euler(-80, 0, 0)}, b{{-100, 0, 600}, Quat::Euler(-90, 10, 0)};
  // Rex_0 is only one of two pages seen here, but becomes the centre; Rex_1 is merely DETECTED and
  // is placed all the same.
  fake->measured = {{frame, {{"Rex_0", TargetStatus::TRACKED, a}, {"Rex_1", TargetStatus::DETECTED, b}}}};
  Frame();
  EXPECT_TRUE(near(rex0.WorldPosition(), {0, 0, 0})) << "the centre keeps its pose";
  EXPECT_TRUE(near(seen(rex0), a.position));
  EXPECT_TRUE(near(normal(rex0), a.rotation * Vec3{0, 1, 0}));
  EXPECT_TRUE(near(seen(rex1), b.position)) << "the other page is placed relative to the camera";
  EXPECT_TRUE(near(normal(rex1), b.rotation * Vec3{0, 1, 0}));
  // The focal length of 500 is scaled to 1000 screen pixels, so the vertical angle is 2 * atan(720
  // / 2000), about 39.6 degrees.
  EXPECT_NEAR(main.fieldOfView, 2 * std::atan(720.0 / (2 * 2 * 500)) * 180 / 3.14159265358979, 1e-4);
  // The shift is measured in halves of the screen: 32 pixels scaled to 64, over 640, is 0.1, and
  // for y 48 over 360 is about 0.133.
  EXPECT_NEAR(main.lensShift.x, 2 * 32 * 2 / 1280.0, 1e-6);
  EXPECT_NEAR(main.lensShift.y, 2 * 24 * 2 / 720.0, 1e-6);

  // Rex_0 lost: Rex_1 stays where it is and the camera moves to see it as measured.
  const Vec3 rex1Before = rex1.WorldPosition();
  const Pose b2{{-50, 10, 450}, Quat::Euler(-70, -5, 0)};
  // Rex_1 is also measured from a new place, so the camera must move while the page holds still.
  fake->measured = {{frame, {{"Rex_0", TargetStatus::NO_POSE, std::nullopt}, {"Rex_1", TargetStatus::TRACKED, b2}}}};
  Frame();
  EXPECT_TRUE(near(rex1.WorldPosition(), rex1Before));
  EXPECT_TRUE(near(seen(rex1), b2.position));
  EXPECT_TRUE(near(normal(rex1), b2.rotation * Vec3{0, 1, 0}));

  // Rex_0 followed again: Rex_1 is still the centre; Rex_0 is placed.
  const Vec3 camera = main.Object().WorldPosition();
  // A value the frame's lens would not give, so finding it unchanged below shows that the lens was
  // not written.
  main.fieldOfView = 30;
  // Rex_1 is measured just as before, so with it as the centre the camera has no reason to move.
  // Were Rex_0 to become the centre again, the camera would.
  fake->measured = {{std::nullopt, {{"Rex_0", TargetStatus::TRACKED, a}, {"Rex_1", TargetStatus::TRACKED, b2}}}};
  Frame();
  EXPECT_TRUE(near(main.Object().WorldPosition(), camera));
  EXPECT_TRUE(near(seen(rex0), a.position));
  EXPECT_EQ(main.fieldOfView, 30) << "no frame, no lens";

  // Nothing followed: the camera stays.
  fake->measured = {
      {frame, {{"Rex_0", TargetStatus::NO_POSE, std::nullopt}, {"Rex_1", TargetStatus::NO_POSE, std::nullopt}}}};
  Frame();
  EXPECT_TRUE(near(main.Object().WorldPosition(), camera));
}

// With a camera source the focus modes go to its device, which may refuse
// them; without one the scripted camera answers.
TEST_F(TrackerTest, FocusModesReachTheCameraSourceWhenThereIsOne) {
  // Accepts one mode and refuses the other, so the results below show that the answer is the
  // device's own. It never delivers a frame, as this test needs none.
  struct FocusCamera : CameraSource {
    std::string Name() const override { return "focus"; }
    std::optional<CameraFrame> NextFrame(unsigned long, double) override { return std::nullopt; }
    bool SetFocusMode(FocusMode mode) override {
      asked.push_back(mode);
      return mode == FocusMode::TriggerAuto;
    }
    std::vector<FocusMode> asked;
  };
  // Asked of the first engine, which has no camera source. SetFocusMode works without Init, here
  // and after the restart.
  EXPECT_TRUE(Tracker::Of(*engine).SetFocusMode(FocusMode::ContinuousAuto)) << "the scripted camera's default";
  auto camera = std::make_shared<FocusCamera>();
  RestartEngine(Backends{.camera = camera});
  EXPECT_FALSE(Tracker::Of(*engine).SetFocusMode(FocusMode::ContinuousAuto));
  EXPECT_TRUE(Tracker::Of(*engine).SetFocusMode(FocusMode::TriggerAuto));
  // The refused mode is recorded too: the tracker passes each request on instead of deciding by
  // itself.
  EXPECT_EQ(camera->asked, (std::vector<FocusMode>{FocusMode::ContinuousAuto, FocusMode::TriggerAuto}));
  // Two modes were asked of this engine, but only one focus run is counted.
  EXPECT_EQ(Tracker::Of(*engine).FocusRuns(), 1);
}

}  // namespace
}  // namespace quandelle
