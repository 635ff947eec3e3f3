// The data-set loader and the tracking handler: copying a book's data sets,
// reading its set file once per run, loading and activating data sets and
// equipping their new targets, and turning target status changes into show
// requests and found / miss notifications.
#include "arscene/set_loader.h"

#include <gtest/gtest.h>

#include "../support/ar_scene_fixture.h"
#include "arscene/my_trackable_event_handler.h"
#include "platform/core/physics.h"
#include "platform/media/renderer.h"
#include "presentation/sai.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using fs::path;

constexpr const char* kFirstSet =
    R"(<targets><target name="Rex_0" width="0.21" height="0.297"/><target name="Rex_1" width="0.21" height="0.297"/></targets>)";
constexpr const char* kSecondSet =
    R"(<targets><target name="Tri" width="0.2" height="0.2"/><target name="Ghost" width="0.2" height="0.2"/></targets>)";
constexpr const char* kSetFile =
    R"(<actors><actor name="Rex" interact="AND" kind="ANIMAL"/><actor name="Tri" interact="AND"/></actors>)";
constexpr const char* kLoadStart = "...................加载开始....................";

template <class T>
int CountComponents(const SceneObject& object) {
  int n = 0;
  for (const auto& c : object.Components())
    if (dynamic_cast<T*>(c.get())) ++n;
  return n;
}

class SetLoaderTest : public testing::ArSceneTest {
 protected:
  SetLoaderTest() {
    InitializeResource::LoadingDabaBaseNane = "Book";
    InitializeResource::dataName = {"first", "second"};
    Tracker::Of(*engine).Init();
    engine->RegisterScene("ARTarget", [](Scene& scene) { scene.CreateObject("Main").AddComponent<SetLoader>(); });
    StaticHelper::foundTargetEvent.Add(this, [this] { ++found; });
    StaticHelper::missTargetEvent.Add(this, [this] { ++missed; });
  }

  path Book() const { return root / "Data" / "Datasets" / "Book"; }
  path Copy(const std::string& file) const { return root / "persist" / file; }

  // A book folder with both data sets and the set file.
  void WriteBook(const std::string& setFile = kSetFile) {
    WriteFile(Book() / "first.xml", kFirstSet);
    WriteFile(Book() / "first.dat", "first-features");
    WriteFile(Book() / "second.xml", kSecondSet);
    WriteFile(Book() / "second.dat", "second-features");
    WriteFile(Book() / "Bookset.xml", setFile);
  }

  // Starts a visit of the AR scene and runs it until the loader is done.
  void Visit() {
    if (engine->ActiveScene()) {
      engine->LoadSceneAsync("ARTarget");
      Frames(2);
    } else {
      StartScene();
    }
    Frames(12);
  }

  SceneObject* TargetObject(const std::string& name) {
    for (const auto& k : Tracker::Of(*engine).KnownTargets())
      if (k.name == name) return k.object.Get();
    return nullptr;
  }
  SAI& Presenter(const std::string& target) { return *TargetObject(target)->GetComponent<SAI>(); }

  // A renderer and a collider on an active and on an inactive child of the
  // target's object.
  void AddProbes(const std::string& target, bool enabled) {
    SceneObject* object = TargetObject(target);
    ASSERT_NE(object, nullptr) << target;
    SceneObject& shown = object->AddChild("ProbeShown");
    SceneObject& hidden = object->AddChild("ProbeHidden");
    hidden.SetActive(false);
    for (SceneObject* o : {&shown, &hidden}) {
      o->AddComponent<Renderer>().enabled = enabled;
      o->AddComponent<BoxCollider>().enabled = enabled;
    }
  }
  // Whether every probe renderer and collider of the target is `enabled`.
  ::testing::AssertionResult ProbesAre(const std::string& target, bool enabled) {
    SceneObject* object = TargetObject(target);
    int seen = 0;
    for (const char* name : {"ProbeShown", "ProbeHidden"}) {
      SceneObject* probe = object ? object->FindChild(name) : nullptr;
      if (!probe) return ::testing::AssertionFailure() << "no " << name << " on " << target;
      if (probe->GetComponent<Renderer>()->enabled != enabled || probe->GetComponent<BoxCollider>()->enabled != enabled)
        return ::testing::AssertionFailure() << name << " of " << target << " is not " << (enabled ? "enabled" : "disabled");
      ++seen;
    }
    return ::testing::AssertionSuccess() << seen << " probes";
  }

  void Status(const std::string& target, TargetStatus status) {
    Tracker::Of(*engine).QueueStatus(target, status);
    Frame();
  }

  int found = 0;
  int missed = 0;
};

// ---- start sequence and worker ----------------------------------------------

TEST_F(SetLoaderTest, CopiesBothDataSetsReadsTheBookAndEquipsItsTargets) {
  WriteBook();
  Visit();
  for (const char* file : {"first.xml", "first.dat", "second.xml", "second.dat"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(Copy(file)));
  }
  std::ifstream dat(Copy("second.dat"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dat), {}), "second-features");
  EXPECT_TRUE(ARStage::Actors.Contains("Rex"));
  EXPECT_TRUE(ARStage::Actors.Contains("Tri"));
  EXPECT_EQ(SetLoader::currentDataSets, std::vector<std::string>{"Book"});
  EXPECT_EQ(Tracker::Of(*engine).GetImageTracker().DataSets().size(), 2u);
  EXPECT_EQ(ARStage::Billing, (std::vector<std::string>{"Rex_0", "Rex_1", "Tri", "Ghost"}));
  EXPECT_EQ(CountLines(kLoadStart), 2u);
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// A request of the start sequence that fails ends it: what came before is
// copied, nothing after it, the set file is not read, nothing is tracked.
TEST_F(SetLoaderTest, AMissingBookFileEndsTheStartSequence) {
  struct Case {
    const char* missing;
    std::vector<const char*> copied;
    std::vector<const char*> notCopied;
  };
  const Case cases[] = {
      {"second.xml", {"first.xml", "first.dat"}, {"second.xml", "second.dat"}},
      {"second.dat", {"first.xml", "first.dat", "second.xml"}, {"second.dat"}},
      {"first.dat", {"first.xml"}, {"first.dat", "second.xml", "second.dat"}},
      {"Bookset.xml", {"first.xml", "first.dat", "second.xml", "second.dat"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    fs::remove_all(root / "persist");
    fs::create_directories(root / "persist");
    fs::remove_all(Book());
    WriteBook();
    fs::remove(Book() / c.missing);
    SetLoader::ResetForTests();
    ARStage::ResetForTests();
    Visit();
    for (const char* file : c.copied) EXPECT_TRUE(fs::exists(Copy(file))) << file;
    for (const char* file : c.notCopied) EXPECT_FALSE(fs::exists(Copy(file))) << file;
    EXPECT_EQ(ARStage::Actors.Size(), 0u);
    EXPECT_TRUE(SetLoader::currentDataSets.empty());
    EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty());
    EXPECT_TRUE(ARStage::Billing.empty());
    EXPECT_EQ(ARStage::ActorCount, 0);
    EXPECT_TRUE(AnyErrorContains(c.missing));
  }
}

TEST_F(SetLoaderTest, ABrokenSetFileLoadsNoDataSetAndLeavesTheBookUnread) {
  WriteBook("<actors><actor name=\"Rex\" interact=\"WALKS\"/></actors>");
  Visit();
  EXPECT_TRUE(fs::exists(Copy("second.dat")));
  EXPECT_TRUE(SetLoader::currentDataSets.empty());
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty());
  EXPECT_TRUE(AnyErrorContains("Bookset.xml"));
}

// A book is read once per run: a second visit copies the data sets and
// fetches the set file again, but its worker stops at once.
TEST_F(SetLoaderTest, ASecondVisitWithTheSameBookCopiesAgainButLoadsNothing) {
  for (bool removeSetFile : {false, true}) {
    SCOPED_TRACE(removeSetFile ? "set file removed" : "set file changed");
    SetLoader::ResetForTests();
    ARStage::ResetForTests();
    Tracker::Of(*engine).GetImageTracker().DestroyAllDataSets();
    WriteBook();
    Visit();
    ASSERT_EQ(Tracker::Of(*engine).GetImageTracker().DataSets().size(), 2u);
    ASSERT_EQ(ARStage::Billing.size(), 4u);
    const size_t loadsBefore = CountLines(kLoadStart);
    const size_t errorsBefore = Errors().size();

    fs::remove_all(root / "persist");
    fs::create_directories(root / "persist");
    if (removeSetFile) fs::remove(Book() / "Bookset.xml");
    else WriteFile(Book() / "Bookset.xml", R"(<actors><actor name="Bird"/></actors>)");
    Visit();

    for (const char* file : {"first.xml", "first.dat", "second.xml", "second.dat"})
      EXPECT_TRUE(fs::exists(Copy(file))) << file;
    EXPECT_EQ(Tracker::Of(*engine).GetImageTracker().DataSets().size(), 2u);
    EXPECT_EQ(CountLines(kLoadStart), loadsBefore);
    EXPECT_EQ(ARStage::Billing.size(), 4u);
    EXPECT_FALSE(ARStage::Actors.Contains("Bird"));
    EXPECT_EQ(SetLoader::currentDataSets, std::vector<std::string>{"Book"});
    // The set file is fetched again: when it is gone, that request fails.
    EXPECT_EQ(Errors().size() > errorsBefore, removeSetFile);
    // The targets of the first visit are still tracked.
    ASSERT_NE(TargetObject("Rex_0"), nullptr);
    Status("Rex_0", TargetStatus::TRACKED);
    Status("Rex_0", TargetStatus::NO_POSE);
  }
  EXPECT_EQ(found, 2);
  EXPECT_EQ(missed, 2);
}

// A data set that does not load is named as the book's own file as well as
// its copy, so an author knows which file to mend.
TEST_F(SetLoaderTest, ADataSetThatDoesNotLoadIsNamedByTheBooksFile) {
  WriteBook();
  WriteFile(Book() / "second.xml", "<targets><target name=\"Tri\"/></targets>");
  Visit();
  EXPECT_TRUE(AnyErrorContains("Failed to load data set " + Copy("second.xml").string() + "."));
  EXPECT_TRUE(AnyErrorContains("data set second.xml is a copy of " + (Book() / "second.xml").string() + ": fix"))
      << "the content file is named";
}

// A visit that ends after the worker read the book but before a frame took
// its request still leaves the book's pages in the tracker, so a later visit
// (which does not read the book again) tracks them.
TEST_F(SetLoaderTest, AVisitLeftBeforeItsRequestWasTakenStillLoadsTheBook) {
  WriteBook();
  engine->RegisterScene("Elsewhere", [](Scene&) {});
  StartScene();
  for (int frame = 0; frame < 30; ++frame) {
    BackgroundWork::WaitIdle();
    if (ARStage::Actors.Contains("Rex")) break;
    engine->RunFrame(0.1f);
  }
  ASSERT_TRUE(ARStage::Actors.Contains("Rex")) << "the worker read the book";
  ASSERT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty()) << "no frame took the request yet";
  engine->StartWith("Elsewhere");
  EXPECT_EQ(Tracker::Of(*engine).GetImageTracker().DataSets().size(), 2u);

  engine->StartWith("ARTarget");
  Frames(12);
  EXPECT_EQ(Tracker::Of(*engine).GetImageTracker().DataSets().size(), 2u);
  EXPECT_TRUE(Errors().empty()) << Errors().front();
  ASSERT_NE(TargetObject("Rex_0"), nullptr);
  Status("Rex_0", TargetStatus::TRACKED);  // (the book has no model: its load fails, as the log says)
  EXPECT_EQ(found, 1);
}

// The per-frame request runs LoadImageTracker for each name in turn: when
// the second copy has gone, the data set activated a moment earlier for the
// first name is destroyed with it.
TEST_F(SetLoaderTest, ARequestWhoseSecondCopyIsGoneLeavesNoDataSet) {
  WriteBook();
  StartScene();
  for (int i = 0; i < 20 && SetLoader::currentDataSets.empty(); ++i) {
    Frame();
    BackgroundWork::WaitIdle();  // the worker, once started, has run
  }
  ASSERT_EQ(SetLoader::currentDataSets, std::vector<std::string>{"Book"});
  ASSERT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty()) << "loaded before the request was taken";
  fs::remove(Copy("second.xml"));
  Frame();
  EXPECT_EQ(CountLines(kLoadStart), 1u);
  EXPECT_EQ(CountLines("Loading DataSet " + Copy("second.xml").string()), 1u);
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty());
  EXPECT_TRUE(Tracker::Of(*engine).KnownTargets().empty());
  // The first set's targets were equipped before they went.
  EXPECT_EQ(ARStage::Billing, (std::vector<std::string>{"Rex_0", "Rex_1"}));
  for (const auto& object : ARStage::ActorTargetBuffer) EXPECT_FALSE(object);
  // One request only: later frames load nothing.
  Frames(3);
  EXPECT_EQ(CountLines(kLoadStart), 1u);
}

// ---- LoadImageTracker -----------------------------------------------------

class LoadImageTrackerTest : public SetLoaderTest {
 protected:
  LoadImageTrackerTest() {
    Scene& scene = StartScene();
    loader = scene.Find("Main")->GetComponent<SetLoader>();
    loader->SetEnabled(false);  // driven by hand here
    WriteFile(Copy("first.xml"), kFirstSet);
    WriteFile(Copy("second.xml"), kSecondSet);
  }
  SetLoader* loader = nullptr;
};

TEST_F(LoadImageTrackerTest, EquipsEveryNewTargetOnce) {
  loader->LoadImageTracker(Copy("first.xml").string());
  loader->LoadImageTracker(Copy("second.xml").string());
  const std::vector<std::string> names{"Rex_0", "Rex_1", "Tri", "Ghost"};
  EXPECT_EQ(ARStage::Billing, names);
  EXPECT_EQ(ARStage::ActorCount, 4);
  ASSERT_EQ(ARStage::ActorTargetBuffer.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    SceneObject* object = ARStage::ActorTargetBuffer[i].Get();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object, TargetObject(names[i]));
    EXPECT_EQ(object->Name(), names[i]);
    EXPECT_EQ(CountComponents<TargetPreviewRemover>(*object), 1);
    EXPECT_EQ(CountComponents<MyTrackableEventHandler>(*object), 1);
    ASSERT_EQ(CountComponents<SAI>(*object), 1);
    EXPECT_EQ(object->GetComponent<SAI>()->ActorName, names[i]);
  }
  EXPECT_EQ(SetLoader::dataSet.get(), Tracker::Of(*engine).GetImageTracker().DataSets().back().get());
  EXPECT_TRUE(SetLoader::dataSet->IsActive());
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().IsStarted());
  EXPECT_EQ(CountLines(kLoadStart), 2u);
  // The preview geometry goes when the remover starts.
  ASSERT_NE(TargetObject("Tri")->FindChild(Tracker::kPreviewObjectName), nullptr);
  Frame();
  for (const auto& name : names) EXPECT_EQ(TargetObject(name)->FindChild(Tracker::kPreviewObjectName), nullptr) << name;
}

TEST_F(LoadImageTrackerTest, APathWithoutADataSetDestroysEveryDataSet) {
  const std::string paths[] = {
      Copy("missing.xml").string(),
      "first.xml",                    // not absolute
      (root / "persist").string(),    // a folder
  };
  for (const std::string& dspath : paths) {
    SCOPED_TRACE(dspath);
    loader->LoadImageTracker(Copy("first.xml").string());
    loader->LoadImageTracker(Copy("second.xml").string());
    ASSERT_EQ(Tracker::Of(*engine).GetImageTracker().DataSets().size(), 2u);
    std::shared_ptr<DataSet> justActivated = SetLoader::dataSet;
    ObjectRef rex = TargetObject("Rex_0");

    loader->LoadImageTracker(dspath);
    EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty());
    EXPECT_TRUE(justActivated->IsDestroyed());
    EXPECT_FALSE(rex);
    EXPECT_TRUE(Tracker::Of(*engine).KnownTargets().empty());
    EXPECT_EQ(CountLines("Loading DataSet " + dspath), 1u);
    Frame();
  }
}

TEST_F(LoadImageTrackerTest, ADataSetThatDoesNotLoadIsLoggedAndEquipsNothing) {
  loader->LoadImageTracker(Copy("first.xml").string());
  WriteFile(Copy("bad.xml"), "<targets/>");
  loader->LoadImageTracker(Copy("bad.xml").string());
  EXPECT_TRUE(AnyErrorContains("Failed to load data set " + Copy("bad.xml").string() + "."));
  EXPECT_EQ(CountLines(kLoadStart), 1u);
  EXPECT_EQ(ARStage::Billing, (std::vector<std::string>{"Rex_0", "Rex_1"}));
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().front()->IsActive());
}

// ---- tracking handler -----------------------------------------------------

class TrackingHandlerTest : public SetLoaderTest {
 protected:
  TrackingHandlerTest() {
    WriteBook();
    Visit();
  }
};

TEST_F(TrackingHandlerTest, StatusChangesRaiseFoundAndMiss) {
  struct Case {
    const char* name;
    const char* target;
    std::vector<TargetStatus> statuses;
    int found;
    int missed;
    bool showing;  // the presenter's NeedShow at the end
  };
  using S = TargetStatus;
  const Case cases[] = {
      {"tracked then extended-tracked", "Rex_0", {S::TRACKED, S::EXTENDED_TRACKED}, 2, 0, true},
      {"detected, tracked, lost", "Rex_0", {S::DETECTED, S::TRACKED, S::NO_POSE}, 2, 1, false},
      {"limited counts as lost", "Rex_1", {S::TRACKED, S::LIMITED}, 1, 1, false},
      {"lost before ever found", "Rex_0", {S::LIMITED, S::NO_POSE}, 0, 0, false},
      {"found again after a loss", "Rex_1", {S::TRACKED, S::NO_POSE, S::EXTENDED_TRACKED, S::LIMITED}, 2, 2, false},
      {"no actor for the target", "Ghost", {S::TRACKED, S::NO_POSE}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh book, so that no handler remembers an earlier one.
    ARStage::ResetForTests();
    SetLoader::ResetForTests();
    Tracker::Of(*engine).GetImageTracker().DestroyAllDataSets();
    Frame();
    Visit();
    found = missed = 0;
    const bool endsFound = c.showing;
    AddProbes(c.target, !endsFound);
    for (TargetStatus s : c.statuses) Status(c.target, s);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(missed, c.missed);
    EXPECT_EQ(Presenter(c.target).NeedShow, c.showing);
    EXPECT_TRUE(ProbesAre(c.target, endsFound));
    auto* handler = TargetObject(c.target)->GetComponent<MyTrackableEventHandler>();
    if (c.found > 0) {
      EXPECT_EQ(handler->actor, ARStage::Actors.Find("Rex"));
      EXPECT_EQ(handler->modelname, c.target);
      EXPECT_EQ(ARStage::currentActor, ARStage::Actors.Find("Rex"));
    } else {
      EXPECT_EQ(handler->actor, nullptr);
      EXPECT_EQ(ARStage::currentActor, nullptr);
    }
  }
}

TEST_F(TrackingHandlerTest, LogsFoundLostAndTheMissComparison) {
  Status("Rex_0", TargetStatus::TRACKED);
  Status("Rex_0", TargetStatus::NO_POSE);
  EXPECT_EQ(CountLines("Trackable------ Rex_0 found"), 1u);
  EXPECT_EQ(CountLines("Trackable Rex_0 lost"), 1u);
  EXPECT_EQ(CountLines("actor.name:Rex_0-------mTrackableBehaviour.TrackableName:Rex_0"), 1u);
  // A target that never had an actor logs its loss, not the comparison.
  Status("Ghost", TargetStatus::TRACKED);
  Status("Ghost", TargetStatus::NO_POSE);
  EXPECT_EQ(CountLines("Trackable Ghost lost"), 1u);
  EXPECT_EQ(LinesAfter("actor.name:").size(), 1u);
}

TEST_F(TrackingHandlerTest, WhileLockedAFoundTargetIsOnlyMadeVisibleButLossesStillMiss) {
  Status("Rex_0", TargetStatus::TRACKED);
  ARActor* rex = ARStage::Actors.Find("Rex");
  ASSERT_EQ(ARStage::currentActor, rex);
  ASSERT_EQ(found, 1);

  ARStage::islockScreen = true;
  AddProbes("Tri", false);
  Status("Tri", TargetStatus::TRACKED);
  EXPECT_TRUE(ProbesAre("Tri", true));
  EXPECT_FALSE(Presenter("Tri").NeedShow);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ARStage::currentActor, rex);
  EXPECT_EQ(TargetObject("Tri")->GetComponent<MyTrackableEventHandler>()->actor, nullptr);

  Status("Rex_0", TargetStatus::NO_POSE);
  EXPECT_EQ(missed, 1);
  EXPECT_FALSE(Presenter("Rex_0").NeedShow);
  // Tri was found only while locked: its loss is no miss.
  Status("Tri", TargetStatus::NO_POSE);
  EXPECT_EQ(missed, 1);
  EXPECT_TRUE(ProbesAre("Tri", false));

  ARStage::islockScreen = false;
  Status("Tri", TargetStatus::TRACKED);
  EXPECT_EQ(found, 2);
  EXPECT_TRUE(Presenter("Tri").NeedShow);
  EXPECT_EQ(ARStage::currentActor, ARStage::Actors.Find("Tri"));
}

}  // namespace
}  // namespace quandelle
