// The presenter of a target's actor: model load and placement, the idle
// animation, removal, failed packages, and the sounds and voice-over timers
// started at show time. Packages and sounds are copies of the fixtures in a
// temporary actor folder; a package whose request must stay open is a FIFO
// that the test writes when it lets the load finish.
#include "presentation/sai.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>

#include "../support/ar_scene_fixture.h"
#include "platform/media/animation.h"
#include "platform/media/audio.h"
#include "platform/core/layers.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

// The tests count and compare loads by the text that follows these markers in the log, so they
// have to match the presenter's log lines character for character.
constexpr const char* kLoadSound = "load sound path ========";
constexpr const char* kModelUrl = "----------->>>";

// A file that cannot be opened yields an empty vector, not an error.
std::vector<char> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A package file whose request blocks until Open() writes it.
class PackageGate {
 public:
  // Opening a FIFO for reading blocks until a writer opens it, which is what holds the load open.
  // An existing file is removed first because mkfifo fails on a path that is taken. Failure is
  // thrown, since gtest's ASSERT macros cannot be used in a constructor.
  explicit PackageGate(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_.parent_path());
    fs::remove(path_);
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
  }
  ~PackageGate() {
    // A request still waiting reads an empty file and ends.
    if (released_) return;
    // With O_NONBLOCK the open fails at once when nobody is reading, so the destructor cannot
    // hang. If a request is waiting, the open succeeds and the close gives it end of file.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  // Lets the request that opened the file read `bytes`. Blocks until a
  // request has opened it.
  void Open(const std::vector<char>& bytes) {
    // This open waits for a reader, so call it only after the frame that starts the load. Called
    // earlier on the same thread, it would wait for a request that can no longer be made.
    int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    size_t done = 0;
    // A write to a pipe may take only part of the bytes, as a package can be larger than the
    // pipe's buffer, so the loop goes on from where the last write ended.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The reader has had its data and its end of file, so the destructor has nothing left to wake.
    released_ = true;
  }

 private:
  fs::path path_;
  bool released_ = false;
};

// Stage for the presenter tests. AddActor fills a folder and registers the actor, AddTarget makes
// the scene object whose SAI looks the actor up by name, and ShowAndPlace and Hide stand in for
// the tracker by switching NeedShow. The remaining helpers read results back from the log and from
// the audio sources on the camera. Files have to be in the folder before the show that loads them.
class SaiTest : public testing::ArSceneTest {
 protected:
  // The presenter's sounds play from sources on the object that carries the listener, so the
  // camera is kept for Playing() and PlayingSource() to search.
  SaiTest() {
    Scene& scene = StartScene();
    SceneObject& camera = scene.CreateObject("ARCamera");
    camera.AddComponent<AudioListener>();
    listener = &camera;
  }

  fs::path Folder(const std::string& actor) const { return root / "Data" / "Datasets" / "Book" / actor; }

  // Pass nullptr as `package` when the test supplies its own: numbered variants, a gate, a broken
  // file or none. The actor table takes ownership, and the returned reference is good until the
  // table is reset. The path ends in a slash because file names are appended to it directly.
  ARActor& AddActor(const std::string& name, INTERACT interact, KIND kind, const char* package = "models/rex.pak3d") {
    auto a = std::make_unique<ARActor>();
    a->name = name;
    a->path = Folder(name).string() + "/";
    a->mainModelName = name;
    a->interact = interact;
    a->kind = kind;
    fs::create_directories(Folder(name));
    if (package) CopyFixture(package, Folder(name) / (name + ".pak3d"));
    return ARStage::Actors.Register(std::move(a));
  }

  // `name` may carry a page suffix: "Rex_0" and "Rex_1" both bind to the actor "Rex". The same
  // name serves as the object's name and as the key for the lookup.
  SAI& AddTarget(const std::string& name, Vec3 position = {}, Vec3 euler = {}) {
    SceneObject& o = engine->ActiveScene()->CreateObject(name);
    o.SetLocalPosition(position);
    o.SetLocalEuler(euler);
    SAI& sai = o.AddComponent<SAI>();
    sai.ActorName = name;
    return sai;
  }

  // Sets NeedShow and runs frames until the model is placed (at most six).
  ::testing::AssertionResult ShowAndPlace(SAI& sai, float dt = 0.1f) {
    sai.NeedShow = true;
    // For a new target the first frame binds the actor and the second starts the load, which
    // leaves four for the package to arrive. Returning in the very frame of the placement lets
    // callers use engine->Time() as the moment the model appeared.
    for (int i = 0; i < 6; ++i) {
      Frame(dt);
      if (sai.IsShowing()) return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << sai.ActorName << " not placed";
    for (const auto& e : Errors()) failure << "\n  " << e;
    return failure;
  }
  // Clears NeedShow and runs the frame that removes the model.
  void Hide(SAI& sai) {
    sai.NeedShow = false;
    Frame();
  }

  // The small margin keeps rounding in the summed frame times from adding one frame too many when
  // the clock is a hair short of `time`.
  void RunUntil(double time, float dt = 0.1f) {
    while (engine->Time() < time - 1e-4) Frame(dt);
  }

  // Names of the clips that the listener's sources are playing.
  std::vector<std::string> Playing() const {
    std::vector<std::string> names;
    for (const auto& c : listener->Components())
      if (auto* s = dynamic_cast<AudioSource*>(c.get()); s && s->IsPlaying() && s->Clip()) names.push_back(s->Clip()->Name());
    return names;
  }
  // Returns the first playing source, or null if all are silent. Tests that dereference it check
  // first that Playing() names exactly one clip.
  AudioSource* PlayingSource() const {
    for (const auto& c : listener->Components())
      if (auto* s = dynamic_cast<AudioSource*>(c.get()); s && s->IsPlaying()) return s;
    return nullptr;
  }

  // Copies the test tone into the actor folder under each name.
  void Sounds(const std::string& actor, std::initializer_list<const char*> files,
              const char* fixture = "sounds/tone-mono-22k.mp3") {
    for (const char* f : files) CopyFixture(fixture, Folder(actor) / f);
  }

  // Files that the slot loader was asked for, relative to the actor folder.
  std::vector<std::string> SoundRequests(const std::string& actor) {
    // Covers the whole test so far, not just the latest show, so tests with several shows compare
    // counts or look at the end of the list. A URL outside the actor's folder is kept whole, which
    // makes it stand out in a failed comparison.
    std::vector<std::string> files;
    const std::string prefix = Global::ModelPrePath + Folder(actor).string() + "/";
    for (const auto& url : LinesAfter(kLoadSound))
      files.push_back(url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : url);
    return files;
  }

  // Valid only while the model is placed and its package has an animation: neither pointer is
  // checked.
  static Animation& AnimationOf(const ARActor& actor) { return *actor.MainModel->GetComponent<Animation>(); }

  SceneObject* listener = nullptr;
};

void ExpectNear(const Vec3& actual, const Vec3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-3) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-3) << what;
}

// ---- placement ------------------------------------------------------------

struct OffsetCase {
  const char* target;
  // A nullptr in any of the three offset fields leaves the actor's own default in place.
  const char* offset;
  const char* offset0;
  const char* offset1;
  float shift;  // along world X
};

class SaiOffsetTest : public SaiTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(SaiOffsetTest, ShiftsAlongWorldXByTheTargetsOffsetField) {
  const OffsetCase& c = GetParam();
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::OTHEROBJECT);
  if (c.offset) rex.offset = c.offset;
  if (c.offset0) rex.offset0 = c.offset0;
  if (c.offset1) rex.offset1 = c.offset1;
  // A turned target: the shift is along the world's X axis, not its own.
  SAI& sai = AddTarget(c.target, {10, 0, 5}, {0, 90, 0});
  ASSERT_TRUE(ShowAndPlace(sai));
  ASSERT_TRUE(rex.MainModel);
  // Only x may change: a shift of -256 takes the model from 10 to -246. Had the shift followed the
  // target's own axis, the 90 degree turn would have moved it into z.
  ExpectNear(rex.MainModel->WorldPosition(), {10 + c.shift, 0, 5}, c.target);
}

// A bare name reads `offset`, "_0" reads `offset0` and "_1" reads `offset1`, also when more text
// follows as in "Rex_1_b". "left" is -256 and "right" is 256. The zero rows show that "Rex_2" has
// no field of its own, that "Rex_0" does not fall back to `offset`, and that "Left" with a capital
// does not count.
INSTANTIATE_TEST_SUITE_P(
    Targets, SaiOffsetTest,
    ::testing::Values(OffsetCase{"Rex_0", "right", "left", "right", -256}, OffsetCase{"Rex_1", "left", "left", "right", 256},
                      OffsetCase{"Rex_2", "left", "left", "right", 0}, OffsetCase{"Rex", "right", "left", "left", 256},
                      OffsetCase{"Rex", "left", nullptr, nullptr, -256}, OffsetCase{"Rex_0", "left", nullptr, nullptr, 0},
                      OffsetCase{"Rex_0", nullptr, "Left", nullptr, 0}, OffsetCase{"Rex_1_b", nullptr, nullptr, "left", -256}),
    [](const auto& info) {
      // gtest needs unique names, and "Rex" and "Rex_0" each occur more than once, so the index is
      // added.
      std::string name = std::string(info.param.target) + "_case" + std::to_string(info.index);
      return name;
    });

TEST_F(SaiTest, PlacesTheModelOnItsTarget) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::OTHEROBJECT);
  SAI& sai = AddTarget("Rex_0");
  sai.NeedShow = true;
  Frame();  // binds the actor
  EXPECT_EQ(sai.ara, &rex);
  EXPECT_EQ(ARStage::MainActor, nullptr);
  ASSERT_TRUE(ShowAndPlace(sai));
  // One line only: ShowAndPlace sets NeedShow a second time, but the show already asked for is not
  // repeated.
  EXPECT_EQ(LinesAfter(kModelUrl), std::vector<std::string>{"file://" + (Folder("Rex") / "Rex.pak3d").string()});
  EXPECT_TRUE(sai.isFind);
  EXPECT_EQ(ARStage::MainActor, &rex);

  SceneObject* model = rex.MainModel.Get();
  ASSERT_NE(model, nullptr);
  SceneObject& target = sai.Object();
  // The name comes from the root inside the package plus "(Clone)", not from the actor. The two
  // merely agree here; the cube packages below show the difference.
  EXPECT_EQ(model->Name(), "Rex(Clone)");
  EXPECT_EQ(model->Parent(), &target);
  ExpectNear(model->LocalPosition(), {0, 0, 0}, "local position");
  ExpectNear(model->LocalEuler(), {0, 90, 0}, "local euler");
  ExpectNear(model->LocalScale(), {1, 1, 1}, "local scale");

  // The "Model" layer on the model and its active descendants only.
  const int modelLayer = Layers::NameToLayer("Model");
  EXPECT_EQ(model->Layer(), modelLayer);
  EXPECT_EQ(model->FindChild("Rex_tr_head")->Layer(), modelLayer);
  EXPECT_EQ(model->FindChild("Rex_tr_body")->Layer(), modelLayer);
  SceneObject* a1 = model->FindChild("A1");
  ASSERT_NE(a1, nullptr);
  // A1 is still inactive at this point, so the layer pass skips it. It is switched on only later,
  // by a story's timer.
  EXPECT_EQ(a1->Layer(), Layers::kDefault);

  // The effect child leaves the model for the target, keeping its place.
  EXPECT_EQ(model->FindChild("tx"), nullptr);
  SceneObject* tx = target.FindChild("tx");
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Layer(), 9);
  EXPECT_EQ(tx->FindChild("spark")->Layer(), Layers::kDefault);
  ExpectNear(tx->WorldPosition(), model->WorldPosition(), "tx position");
  // Moving the model away is the real proof of the new parent: if "tx" still hung on it, it would
  // move by 50 too.
  model->SetWorldPosition({50, 0, 0});
  ExpectNear(tx->WorldPosition(), {0, 0, 0}, "tx after the model moved");
}

TEST_F(SaiTest, AnAloneActorIsShownAtScaleFiveThousandthsAndLoadsNoSound) {
  ARActor& stone = AddActor("Stone", INTERACT::ALONE, KIND::ANIMAL, "models/cube.pak3d");
  // The files exist on purpose, so that an empty request list means the presenter did not ask, not
  // that it found nothing.
  Sounds("Stone", {"Show.mp3", "sound.mp3", "song.mp3"});
  SAI& sai = AddTarget("Stone");
  ASSERT_TRUE(ShowAndPlace(sai));
  ExpectNear(stone.MainModel->LocalScale(), {0.005f, 0.005f, 0.005f}, "scale");
  EXPECT_EQ(stone.MainModel->Name(), "Cube(Clone)");
  Frames(3);
  EXPECT_TRUE(SoundRequests("Stone").empty());
  EXPECT_FALSE(stone.function.Narrate);
}

// ---- the idle animation ---------------------------------------------------

TEST_F(SaiTest, AnAnimalStartsStandbyAfterAFifthOfASecondAndTheIdleTimerReplaysIt) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL);
  SAI& sai = AddTarget("Rex_0");
  // A step of 0.05 s is fine enough to look one frame before and one frame after the start at 0.2
  // s.
  const float dt = 0.05f;
  ASSERT_TRUE(ShowAndPlace(sai, dt));
  const double placed = engine->Time();
  Animation& anim = AnimationOf(rex);
  EXPECT_FALSE(anim.IsPlaying());
  RunUntil(placed + 0.15, dt);
  EXPECT_FALSE(anim.IsPlaying("STANDBY"));
  RunUntil(placed + 0.25, dt);
  ASSERT_TRUE(anim.IsPlaying("STANDBY"));
  EXPECT_EQ(anim.Find("STANDBY")->wrapMode, WrapMode::Loop);

  // The timer looks every 2 seconds, from the moment STANDBY started.
  const double timerStart = placed + 0.2;
  // Stopped by hand to give the timer something to do. Its first look is at timerStart + 2, so the
  // checks at 1.5 and 2.5 lie on either side of it; the later looks at 4 and 6 are checked at 4.5
  // and 6.5.
  anim.Stop();
  RunUntil(timerStart + 1.5, dt);
  EXPECT_FALSE(anim.IsPlaying()) << "replayed before the timer expired";
  RunUntil(timerStart + 2.5, dt);
  EXPECT_TRUE(anim.IsPlaying("STANDBY"));

  // Any clip playing keeps it from replaying.
  anim.SetWrapMode("WALK", WrapMode::Loop);
  anim.Play("WALK", PlayMode::StopAll);
  RunUntil(timerStart + 4.5, dt);
  EXPECT_TRUE(anim.IsPlaying("WALK"));
  EXPECT_FALSE(anim.IsPlaying("STANDBY"));
  anim.Stop();
  RunUntil(timerStart + 6.5, dt);
  EXPECT_TRUE(anim.IsPlaying("STANDBY"));
}

TEST_F(SaiTest, OnlyAnimalsIdle) {
  ARActor& truck = AddActor("Truck", INTERACT::AND, KIND::VEHICLE);
  SAI& sai = AddTarget("Truck");
  ASSERT_TRUE(ShowAndPlace(sai));
  // Three seconds take in both the start at 0.2 s and the timer's first look 2 s later, so neither
  // can have been missed.
  RunFor(3);
  EXPECT_FALSE(AnimationOf(truck).IsPlaying());
}

// ---- random actors --------------------------------------------------------

TEST_F(SaiTest, ARandomActorDrawsOneToFiveForModelAndSoundAlike) {
  // There is no plain Box.pak3d: the number drawn is put behind `otherName`, which gives Box1 to
  // Box5 for the model and the sound.
  ARActor& box = AddActor("Box", INTERACT::RADOM, KIND::ANIMAL, nullptr);
  box.otherName = "Box";
  for (int n = 1; n <= 5; ++n) {
    // Odd variants are the dinosaur, even ones the cube.
    CopyFixture(n % 2 ? "models/rex.pak3d" : "models/cube.pak3d", Folder("Box") / ("Box" + std::to_string(n) + ".pak3d"));
    // Alternating the packages makes the draw visible from outside: if the request says Box3.mp3,
    // the model must be the dinosaur. Two separate draws for model and sound would disagree sooner
    // or later within the 40 shows.
    CopyFixture(n % 2 ? "sounds/tone-mono-22k.mp3" : "sounds/tone-stereo-44k.mp3",
                Folder("Box") / ("Box" + std::to_string(n) + ".mp3"));
  }
  Sounds("Box", {"say.mp3"});
  SAI& sai = AddTarget("Box");

  std::set<int> drawn;
  // With five equally likely numbers, one given number is missed in 40 shows with a chance of
  // 0.8^40, about 0.00013, and any of the five with less than 0.001. Fewer shows would make the
  // final check on the drawn set unreliable.
  for (int show = 0; show < 40; ++show) {
    SCOPED_TRACE("show " + std::to_string(show));
    ASSERT_TRUE(ShowAndPlace(sai));
    Frames(3);  // the sound loads end; an idle start would be due
    std::vector<std::string> requests = SoundRequests("Box");
    ASSERT_FALSE(requests.empty());
    // The narration is requested after the variant's sound when it is still missing, so on such a
    // show the variant is the last entry but one.
    const std::string& last = requests.back() == "say.mp3" ? requests[requests.size() - 2] : requests.back();
    ASSERT_EQ(last.size(), std::string("Box1.mp3").size()) << last;
    // In "Box3.mp3" the digit is at index 3. The size check above has already ruled out shorter
    // names and numbers of two digits.
    const int n = last[3] - '0';
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 5);
    drawn.insert(n);

    SceneObject* model = box.MainModel.Get();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Name(), n % 2 ? "Rex(Clone)" : "Cube(Clone)");
    ExpectNear(model->LocalEuler(), {0, 180, 0}, "local euler");
    ASSERT_TRUE(box.function.MachineSound);
    EXPECT_EQ(box.function.MachineSound->Name(), "Box" + std::to_string(n));
    // Only the odd variants have the effect child and an animation to look at; the cube has
    // neither to check. The kind is ANIMAL, so it is the random style that must keep the model
    // from idling.
    if (n % 2) {
      EXPECT_NE(model->FindChild("tx"), nullptr) << "tx left the model";
      EXPECT_FALSE(model->GetComponent<Animation>()->IsPlaying()) << "a random actor does not idle";
    }
    EXPECT_EQ(ARStage::MainActor, &box);
    // Removing the model makes the next round a new show with a new draw.
    Hide(sai);
    ASSERT_FALSE(box.MainModel);
  }
  EXPECT_EQ(drawn, (std::set<int>{1, 2, 3, 4, 5}));
  // The narration is loaded once.
  auto requests = SoundRequests("Box");
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "say.mp3"), 1);
}

TEST_F(SaiTest, ARandomActorIsSilentAtFirstAndNarratesFromTheSecondShow) {
  ARActor& box = AddActor("Box", INTERACT::RADOM, KIND::OTHEROBJECT, nullptr);
  box.otherName = "Box";
  for (int n = 1; n <= 5; ++n) {
    CopyFixture("models/cube.pak3d", Folder("Box") / ("Box" + std::to_string(n) + ".pak3d"));
    Sounds("Box", {("Box" + std::to_string(n) + ".mp3").c_str()});
  }
  Sounds("Box", {"say.mp3"}, "sounds/tone-stereo-44k.mp3");
  SAI& sai = AddTarget("Box");
  ASSERT_TRUE(ShowAndPlace(sai));
  // The narration arrives during these frames and is only stored. The play decision falls in
  // show(), when the slot was still empty, so nothing is heard.
  Frames(3);
  ASSERT_TRUE(box.function.Narrate);
  EXPECT_EQ(box.function.Narrate->Name(), "say");
  EXPECT_TRUE(Playing().empty());
  Hide(sai);

  sai.NeedShow = true;
  // One frame is enough because the actor is already bound and the clip already in its slot. The
  // narration therefore starts with the show and does not wait for the new model.
  Frame();  // show() runs in this frame
  EXPECT_EQ(Playing(), std::vector<std::string>{"say"});
  EXPECT_FALSE(PlayingSource()->loop);
}

// ---- loading, losing, locking, failing ------------------------------------

TEST_F(SaiTest, ATargetLostWhileLoadingIsPlacedAndThenRemovedInTheNextFrame) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::OTHEROBJECT, nullptr);
  // The gate holds the request open, so the test decides in which frame the model can arrive.
  // Until it is opened the test steps the engine itself with RunFrame.
  PackageGate gate(Folder("Rex") / "Rex.pak3d");
  SAI& sai = AddTarget("Rex_0");
  sai.NeedShow = true;
  engine->RunFrame(0.1f);  // binds
  engine->RunFrame(0.1f);  // starts loading
  EXPECT_TRUE(sai.isFind);
  EXPECT_EQ(ARStage::MainActor, &rex) << "the actor is on the stage before its model exists";
  sai.NeedShow = false;
  // The loss is noted but does not cancel the load: in these frames there is no model to remove
  // yet.
  for (int i = 0; i < 3; ++i) engine->RunFrame(0.1f);
  EXPECT_FALSE(sai.IsShowing());
  EXPECT_FALSE(rex.MainModel);

  gate.Open(FileBytes(testing::FixturePath("models/rex.pak3d")));
  // The model is placed although NeedShow is already false. Removal works on a placed model, so it
  // follows one frame later.
  Frame();
  EXPECT_TRUE(sai.IsShowing());
  // A reference of the test's own. It turns empty when the object is destroyed, which tells a real
  // removal from a mere clearing of rex.MainModel.
  ObjectRef model = rex.MainModel;
  ASSERT_TRUE(model);
  Frame();
  EXPECT_FALSE(sai.IsShowing());
  EXPECT_FALSE(sai.isFind);
  EXPECT_FALSE(rex.MainModel);
  EXPECT_FALSE(model);
  EXPECT_EQ(ARStage::MainActor, nullptr);
}

TEST_F(SaiTest, ASecondShowRequestWhileLoadingOrShownStartsNothing) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::OTHEROBJECT, nullptr);
  PackageGate gate(Folder("Rex") / "Rex.pak3d");
  SAI& sai = AddTarget("Rex_0");
  sai.NeedShow = true;
  engine->RunFrame(0.1f);
  engine->RunFrame(0.1f);
  // Lost and found again while the first load is still open. Both changes must leave that load
  // alone, so the log keeps a single model line.
  sai.NeedShow = false;
  engine->RunFrame(0.1f);
  sai.NeedShow = true;
  for (int i = 0; i < 3; ++i) engine->RunFrame(0.1f);
  EXPECT_EQ(LinesAfter(kModelUrl).size(), 1u);

  gate.Open(FileBytes(testing::FixturePath("models/rex.pak3d")));
  Frames(5);
  EXPECT_TRUE(sai.IsShowing());
  EXPECT_EQ(LinesAfter(kModelUrl).size(), 1u);
  int models = 0;
  // Each comparison adds 0 or 1, so this counts the copies of the model. A second load would leave
  // two children with the same name.
  for (const auto& child : sai.Object().Children()) models += child->Name() == "Rex(Clone)";
  EXPECT_EQ(models, 1);
  EXPECT_EQ(rex.MainModel.Get(), sai.Object().FindChild("Rex(Clone)"));
}

TEST_F(SaiTest, ALostTargetKeepsItsModelWhileTheScreenIsLocked) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL);
  SAI& sai = AddTarget("Rex_0");
  ASSERT_TRUE(ShowAndPlace(sai));
  // This is static state shared by all presenters, so the lock has to be taken off again before
  // the test ends. NeedShow stays false throughout, and the overdue removal comes in the first
  // frame after the unlock.
  ARStage::islockScreen = true;
  sai.NeedShow = false;
  Frames(5);
  EXPECT_TRUE(sai.IsShowing());
  EXPECT_TRUE(rex.MainModel);
  EXPECT_EQ(ARStage::MainActor, &rex);
  ARStage::islockScreen = false;
  Frame();
  EXPECT_FALSE(sai.IsShowing());
  EXPECT_FALSE(rex.MainModel);
}

// Two pages of one actor (the actor's name with "_0" and "_1"): each
// presenter owns the model it placed, and losing one page removes only that
// page's model.
TEST_F(SaiTest, LosingOneOfTwoPagesOfAnActorRemovesOnlyThatPagesModel) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL);
  rex.offset0 = "left";
  rex.offset1 = "right";
  SAI& left = AddTarget("Rex_0");
  SAI& right = AddTarget("Rex_1");
  ASSERT_TRUE(ShowAndPlace(left));
  // Each model is taken from its own page, because rex.MainModel has room for one and the page
  // placed last overwrites it.
  ObjectRef leftModel = left.Object().FindChild("Rex(Clone)");
  ASSERT_TRUE(ShowAndPlace(right));
  ObjectRef rightModel = right.Object().FindChild("Rex(Clone)");
  ASSERT_TRUE(leftModel);
  ASSERT_TRUE(rightModel);
  ASSERT_EQ(rex.MainModel.Get(), rightModel.Get());
  ExpectNear(leftModel->WorldPosition(), {-256, 0, 0}, "left model");
  ExpectNear(rightModel->WorldPosition(), {256, 0, 0}, "right model");

  // Removing the left page must neither destroy the right model nor clear rex.MainModel, which
  // points at the right one by now.
  Hide(left);
  EXPECT_FALSE(left.IsShowing());
  EXPECT_FALSE(leftModel) << "the lost page keeps its model";
  EXPECT_TRUE(rightModel) << "the page still in view lost its model";
  EXPECT_TRUE(right.IsShowing());
  EXPECT_EQ(rex.MainModel.Get(), rightModel.Get());
  EXPECT_FALSE(left.Object().FindChild("tx"));
  EXPECT_TRUE(right.Object().FindChild("tx"));

  // Found again: one model on the page, not two.
  ASSERT_TRUE(ShowAndPlace(left));
  int models = 0;
  // A destroyed model that is still among the children is left out, so only live copies count.
  for (const auto& child : left.Object().Children()) models += child->Name() == "Rex(Clone)" && !child->IsDestroyed();
  EXPECT_EQ(models, 1);
  Hide(right);
  EXPECT_FALSE(rightModel);
  EXPECT_TRUE(left.Object().FindChild("Rex(Clone)"));
}

// Pages of one actor in view together share the decoded package; the memory
// it takes is given back once the last of them is lost.
TEST_F(SaiTest, PagesOfAnActorShareItsPackageAndMemoryFallsOnceTheyAreLost) {
  AddActor("Rex", INTERACT::AND, KIND::OTHEROBJECT);
  SAI& left = AddTarget("Rex_0");
  SAI& right = AddTarget("Rex_1");
  // The byte count is not tied to this test, so all later readings are compared with this starting
  // value and not with zero.
  const size_t before = ModelPackage::LiveBytes();
  // Gives null when the model or its head is gone. Comparing the mesh pointers of two pages then
  // tells sharing from two equal copies.
  auto headMesh = [](SAI& sai) {
    SceneObject* head = sai.Object().FindPath("Rex(Clone)/Rex_tr_head");
    return head ? head->GetComponent<ModelMesh>() : nullptr;
  };
  // The second round begins after everything was released, so it shows that a package can be
  // decoded afresh once its memory was given back.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "found again");
    ASSERT_TRUE(ShowAndPlace(left));
    const size_t one = ModelPackage::LiveBytes();
    EXPECT_GT(one, before);
    ASSERT_TRUE(ShowAndPlace(right));
    ASSERT_TRUE(headMesh(left) && headMesh(right));
    EXPECT_EQ(headMesh(left)->mesh, headMesh(right)->mesh);
    EXPECT_EQ(ModelPackage::LiveBytes(), one) << "the second page decoded its own copy";

    // Losing the page that loaded first is the harder case: the assets have to live on for the
    // page that joined later.
    Hide(left);
    ASSERT_TRUE(headMesh(right));
    EXPECT_TRUE(headMesh(right)->IsLoaded()) << "the page still in view lost its model's assets";
    Hide(right);
    EXPECT_EQ(ModelPackage::LiveBytes(), before);
  }
}

TEST_F(SaiTest, RemovalStopsEverythingTheShowStarted) {
  ARActor& story = AddActor("Rex", INTERACT::STRING, KIND::VEHICLE);
  story.stateAllNum = 2;
  Sounds("Rex", {"Narrate.mp3", "Chinese.mp3", "English.mp3", "Car.mp3", "start.mp3", "end.mp3", "1step.mp3", "2step.mp3"});
  SAI& sai = AddTarget("Rex");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(2);  // the sound loads end
  // Both references are taken before the loss. "tx" hangs on the target and not on the model, so
  // destroying the model does not take it along and the presenter has to remove it as well.
  ObjectRef model = story.MainModel;
  ObjectRef tx = sai.Object().FindChild("tx");
  ASSERT_TRUE(tx);
  // Started by hand so that a sound is certain to be playing when the model is removed,
  // independent of the story's own timers.
  ButtonEvent::PlaySound(*engine, story.function.Narrate, 1, 1, true);
  ASSERT_FALSE(Playing().empty());
  ASSERT_GT(engine->LiveSequences(), 0u);  // the opening timers

  Hide(sai);
  EXPECT_FALSE(story.MainModel);
  EXPECT_EQ(ARStage::MainActor, nullptr);
  EXPECT_TRUE(Playing().empty());
  EXPECT_EQ(engine->LiveSequences(), 0u);
  EXPECT_FALSE(model);
  EXPECT_FALSE(tx);
  EXPECT_FALSE(sai.isFind);
  // The stopped timers never fire.
  RunFor(6);
  // The six seconds outlast the story's opening timers, which go off 1.5 s and 5.5 s after the
  // show, so a timer that survived would have been heard.
  EXPECT_TRUE(Playing().empty());
  // Loaded clips stay with the actor.
  EXPECT_TRUE(story.function.MachineSound);
}

TEST_F(SaiTest, AFailedPackageShowsNothingAndIsTriedAgainOnlyAfterALoss) {
  struct Case {
    const char* name;
    const char* fixture;   // copied as the package; nullptr: no file
    const char* content;   // written as the package when no fixture
  };
  // The rows fail at different points: no file to read, bytes that are no package, and a package
  // with more than one root. The outcome has to be the same for all.
  const Case cases[] = {
      {"missing", nullptr, nullptr},
      {"not a package", nullptr, "this is not a model package"},
      {"two roots", "models/bad-two-roots.pak3d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round registers an actor called "Rex" again, so the table is emptied first. The package
    // is deleted as well, because the round before ended by copying a good one there.
    ARStage::Actors.ResetForTesting();
    fs::remove(Folder("Rex") / "Rex.pak3d");
    ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL, c.fixture);
    if (c.content) WriteFile(Folder("Rex") / "Rex.pak3d", c.content);
    SAI& sai = AddTarget("Rex_0");
    // The log runs on over all rounds, so only the increase since this point says how often this
    // case was tried.
    const size_t shows = LinesAfter(kModelUrl).size();
    sai.NeedShow = true;
    // NeedShow stays true for all eight frames. Without a memory of the failure the presenter
    // would ask again in nearly every one.
    Frames(8);
    EXPECT_FALSE(sai.IsShowing());
    EXPECT_FALSE(sai.isFind);
    EXPECT_FALSE(rex.MainModel);
    EXPECT_EQ(ARStage::MainActor, nullptr);
    EXPECT_TRUE(sai.Object().Children().empty());
    EXPECT_TRUE(AnyErrorContains("model of Rex_0 not loaded"));
    EXPECT_EQ(LinesAfter(kModelUrl).size(), shows + 1) << "tried again while still tracked";

    // Lost and found again: a new try, which now finds a good package.
    sai.NeedShow = false;
    // The presenter has to see a frame with NeedShow false before it tries again. A good file
    // appearing in the folder would not be enough.
    Frame();
    CopyFixture("models/rex.pak3d", Folder("Rex") / "Rex.pak3d");
    EXPECT_TRUE(ShowAndPlace(sai));
    EXPECT_EQ(LinesAfter(kModelUrl).size(), shows + 2);
    EXPECT_EQ(ARStage::MainActor, &rex);
    // Lost, so that the stage lets go of this case's actor before the next
    // case replaces the actor table.
    Hide(sai);
    EXPECT_EQ(ARStage::MainActor, nullptr);
    // The target goes too, so that the next round's "Rex_0" is the only presenter of that name in
    // the scene.
    SceneObject::Destroy(&sai.Object());
    Frame();
  }
}

// ---- sounds ---------------------------------------------------------------

struct SoundCase {
  const char* name;
  INTERACT interact;
  KIND kind;
  bool claw;
  std::vector<std::string> requested;    // by the slot loader, in order
  std::map<int, std::string> functions;  // Function slot -> clip name
  std::map<int, std::string> steps;      // StringStep slot -> clip name
  // Whether the first finger rule's own sound gets loaded. In the table below that holds for the
  // AND style alone.
  bool fingerSound;
};

class SaiSoundTest : public SaiTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SaiSoundTest, LoadsTheFilesOfItsStyleAndKind) {
  const SoundCase& c = GetParam();
  ARActor& rex = AddActor("Rex", c.interact, c.kind);
  rex.exisClawAudio = c.claw;
  rex.exisHowlAudio = true;
  rex.stateAllNum = 3;
  // The first rule names a sound and the second has none, so the second has to stay empty in every
  // row.
  rex.fingerEvents.push_back({FingerType::TOUCH, {PartOfBody::HEAD}, ACTION::EAT, nullptr, "head.mp3"});
  rex.fingerEvents.push_back({FingerType::TOUCH, {PartOfBody::BODY}, ACTION::ROLL, nullptr, std::nullopt});
  // The folder holds every file that any style could want, plus stage sounds beyond the three
  // stages. What is loaded thus depends on the presenter's choice and never on what happens to
  // exist.
  Sounds("Rex", {"Show.mp3", "Rex_ch.MP3", "Rex_en.MP3", "sound.mp3", "Claw.mp3", "Car.mp3", "Flight.mp3", "Fire.mp3",
                 "Ship.mp3", "Narrate.mp3", "Chinese.mp3", "English.mp3", "start.mp3", "end.mp3", "1step.mp3",
                 "2step.mp3", "3step.mp3", "4step.mp3", "5step.mp3", "song.mp3", "head.mp3"});
  SAI& sai = AddTarget("Rex");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);

  // Compared in order, not as a set. Stage and finger sounds do not appear here because they are
  // not logged as slot requests; they are checked through the slots they fill.
  EXPECT_EQ(SoundRequests("Rex"), c.requested);
  // All seven slots are checked in both directions, so a clip that landed in a slot the row does
  // not list fails the test as well.
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    auto f = c.functions.find(i);
    const auto& fn = *rex.function.Slot(i);
    if (f == c.functions.end()) {
      EXPECT_FALSE(fn);
    } else {
      ASSERT_TRUE(fn);
      EXPECT_EQ(fn->Name(), f->second);
    }
    auto s = c.steps.find(i);
    const auto& step = *rex.stringStep.Slot(i);
    if (s == c.steps.end()) {
      EXPECT_FALSE(step);
    } else {
      ASSERT_TRUE(step);
      EXPECT_EQ(step->Name(), s->second);
    }
  }
  EXPECT_EQ(static_cast<bool>(rex.fingerEvents[0].sound), c.fingerSound);
  if (c.fingerSound) {
    EXPECT_EQ(rex.fingerEvents[0].sound->Name(), "head");
  }
  EXPECT_FALSE(rex.fingerEvents[1].sound);
}

// With three stages, slots 1 to 3 are filled while 4 and 5 stay empty although their files exist.
// Slots 6 and 7 hold the opening and closing voice-over.
const std::map<int, std::string> kStorySteps{{1, "1step"}, {2, "2step"}, {3, "3step"}, {6, "start"}, {7, "end"}};

// A STRING actor gets three spoken files plus the sound of its kind: Car, Flight, Fire or Ship in
// slot 6, or the animal's in slot 5. A HUMAN has no such sound. The claw flag matters only for
// animals: the AND vehicle and the human set it and still get no claw sound. An AND vehicle
// requests no slot sounds at all, but its finger sound is loaded.
INSTANTIATE_TEST_SUITE_P(
    Styles, SaiSoundTest,
    ::testing::Values(
        SoundCase{"AndAnimalWithoutClaw", INTERACT::AND, KIND::ANIMAL, false,
                  {"Show.mp3", "Rex_ch.MP3", "Rex_en.MP3", "sound.mp3"},
                  {{1, "Show"}, {2, "Rex_ch"}, {3, "Rex_en"}, {5, "sound"}}, {}, true},
        SoundCase{"AndAnimalWithClaw", INTERACT::AND, KIND::ANIMAL, true,
                  {"Show.mp3", "Rex_ch.MP3", "Rex_en.MP3", "sound.mp3", "Claw.mp3"},
                  {{1, "Show"}, {2, "Rex_ch"}, {3, "Rex_en"}, {4, "Claw"}, {5, "sound"}}, {}, true},
        SoundCase{"AndVehicle", INTERACT::AND, KIND::VEHICLE, true, {}, {}, {}, true},
        SoundCase{"StringVehicle", INTERACT::STRING, KIND::VEHICLE, false,
                  {"Narrate.mp3", "Chinese.mp3", "English.mp3", "Car.mp3"},
                  {{1, "Narrate"}, {2, "Chinese"}, {3, "English"}, {6, "Car"}}, kStorySteps, false},
        SoundCase{"StringAircraft", INTERACT::STRING, KIND::AIRCRAFT, false,
                  {"Narrate.mp3", "Chinese.mp3", "English.mp3", "Flight.mp3"},
                  {{1, "Narrate"}, {2, "Chinese"}, {3, "English"}, {6, "Flight"}}, kStorySteps, false},
        SoundCase{"StringWeapon", INTERACT::STRING, KIND::WEAPON, false,
                  {"Narrate.mp3", "Chinese.mp3", "English.mp3", "Fire.mp3"},
                  {{1, "Narrate"}, {2, "Chinese"}, {3, "English"}, {6, "Fire"}}, kStorySteps, false},
        SoundCase{"StringShip", INTERACT::STRING, KIND::SHIP, false,
                  {"Narrate.mp3", "Chinese.mp3", "English.mp3", "Ship.mp3"},
                  {{1, "Narrate"}, {2, "Chinese"}, {3, "English"}, {6, "Ship"}}, kStorySteps, false},
        SoundCase{"StringAnimalWithClaw", INTERACT::STRING, KIND::ANIMAL, true,
                  {"Narrate.mp3", "Chinese.mp3", "English.mp3", "sound.mp3", "Claw.mp3"},
                  {{1, "Narrate"}, {2, "Chinese"}, {3, "English"}, {4, "Claw"}, {5, "sound"}}, kStorySteps, false},
        SoundCase{"StringHuman", INTERACT::STRING, KIND::HUMAN, true,
                  {"Narrate.mp3", "Chinese.mp3", "English.mp3"},
                  {{1, "Narrate"}, {2, "Chinese"}, {3, "English"}}, kStorySteps, false},
        SoundCase{"Song", INTERACT::OTHER, KIND::ANIMAL, true, {"song.mp3"}, {{7, "song"}}, {}, false},
        SoundCase{"Alone", INTERACT::ALONE, KIND::ANIMAL, true, {}, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaiTest, ALaterShowLoadsOnlyMissingSlotsButEveryStepSound) {
  ARActor& story = AddActor("Rex", INTERACT::STRING, KIND::VEHICLE);
  story.stateAllNum = 1;
  Sounds("Rex", {"Narrate.mp3", "Chinese.mp3", "English.mp3", "Car.mp3", "start.mp3", "end.mp3", "1step.mp3"});
  SAI& sai = AddTarget("Rex");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  Hide(sai);
  const size_t firstRequests = SoundRequests("Rex").size();
  // The files change between the shows: only the step sound is read again.
  Sounds("Rex", {"Narrate.mp3", "start.mp3", "1step.mp3"}, "sounds/tone-stereo-44k.mp3");
  // The replacement files are stereo and the first ones mono, so the channel count tells which
  // version is in memory: 1 means kept from the first show, 2 means read again.
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  // An unchanged count means that the full slots were not even requested. The step sound's second
  // read does not show here, as it is not a slot request.
  EXPECT_EQ(SoundRequests("Rex").size(), firstRequests);
  EXPECT_EQ(story.function.Narrate->Channels(), 1);
  EXPECT_EQ(story.stringStep.StartVoiceover->Channels(), 1);
  EXPECT_EQ(story.stringStep.OneStepAC->Channels(), 2);
}

TEST_F(SaiTest, AMissingSoundFileIsLoggedAndLeavesItsSlotEmpty) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL);
  Sounds("Rex", {"Rex_ch.MP3", "Rex_en.MP3", "sound.mp3"});
  SAI& sai = AddTarget("Rex");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  const std::string url = "file://" + (Folder("Rex") / "Show.mp3").string();
  bool logged = false;
  // Only the start of the line is compared: the URL and " error: ". The reason after it is left
  // open.
  for (const auto& e : Errors()) logged = logged || e.rfind(url + " error: ", 0) == 0;
  EXPECT_TRUE(logged) << "no line starting with " << url << " error: ";
  EXPECT_FALSE(rex.function.Narrate);
  EXPECT_TRUE(rex.function.Chinese);
  EXPECT_TRUE(rex.function.Howl);
}

// The workers decode the sounds; a sound cut off is said when its loader
// stores it on the main thread, so the lines come in the order the loads
// were started however the workers ran: here the first file takes by far
// the longest to decode.
TEST_F(SaiTest, CutOffSoundsAreLoggedInTheOrderTheirLoadsStarted) {
  ARActor& rex = AddActor("Rex", INTERACT::AND, KIND::ANIMAL);
  const std::vector<char> tone = FileBytes(testing::FixturePath("sounds/tone-mono-22k.mp3"));
  const std::string cut(tone.begin(), tone.begin() + 1200);  // ends inside a frame
  std::string longCut;
  // Sixty whole copies before the cut piece make the first file far slower to decode than the
  // second. If the workers wrote the log lines themselves, Rex_ch.MP3 would come first.
  for (int i = 0; i < 60; ++i) longCut.append(tone.begin(), tone.end());
  WriteFile(Folder("Rex") / "Show.mp3", longCut + cut);
  WriteFile(Folder("Rex") / "Rex_ch.MP3", cut);
  Sounds("Rex", {"Rex_en.MP3", "sound.mp3"});
  SAI& sai = AddTarget("Rex");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  ASSERT_TRUE(rex.function.Narrate);
  ASSERT_TRUE(rex.function.Chinese);
  // Guards the setup: if decoding stopped early in the long file, the order below would prove
  // nothing.
  EXPECT_GT(rex.function.Narrate->Length(), 20 * rex.function.Chinese->Length());
  const std::string folder = Global::ModelPrePath + Folder("Rex").string() + "/";
  std::vector<std::string> cutOff;
  for (const auto& e : Errors())
    if (e.find(" is cut off: ") != std::string::npos) cutOff.push_back(e.substr(0, e.find(" is cut off: ")));
  // Two lines only, in the order of the requests; the two whole files must not be reported.
  EXPECT_EQ(cutOff, (std::vector<std::string>{"sound " + folder + "Show.mp3", "sound " + folder + "Rex_ch.MP3"}));
}

TEST_F(SaiTest, ASongLoopsOnceLoadedAndAtOnceOnALaterShow) {
  ARActor& band = AddActor("Band", INTERACT::OTHER, KIND::OTHEROBJECT, "models/cube.pak3d");
  Sounds("Band", {"song.mp3"});
  SAI& sai = AddTarget("Band");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  // The song starts by itself once its load ends, in contrast to a narration, which is only stored
  // for a later show.
  ASSERT_EQ(Playing(), std::vector<std::string>{"song"});
  EXPECT_TRUE(PlayingSource()->loop);
  Hide(sai);
  EXPECT_TRUE(Playing().empty());

  sai.NeedShow = true;
  // The clip is in its slot from the first show, so it plays in the frame of show() without a new
  // request, and the count below stays at 1.
  Frame();  // show() runs in this frame
  EXPECT_EQ(Playing(), std::vector<std::string>{"song"});
  EXPECT_TRUE(PlayingSource()->loop);
  EXPECT_EQ(SoundRequests("Band").size(), 1u);
  EXPECT_TRUE(band.function.Song);
}

TEST_F(SaiTest, ASongActorLoadsItsStepRuleSoundsOnceAndLogsAMissingOne) {
  ARActor& garden = AddActor("Garden", INTERACT::OTHER, KIND::PLANT, "models/cube.pak3d");
  // Three rules for three outcomes: a file that is there, no file named, and a file named but not
  // yet in the folder.
  garden.stepFineerEvents.push_back({FingerType::TOUCH, {PartOfScene::ONE}, ScenenStateStep::A1, nullptr, "Tree", "tree.mp3", false});
  garden.stepFineerEvents.push_back({FingerType::TOUCH, {PartOfScene::TWO}, ScenenStateStep::A2, nullptr, "Pond", std::nullopt, false});
  garden.stepFineerEvents.push_back({FingerType::TOUCH, {PartOfScene::THREE}, ScenenStateStep::A3, nullptr, "Sun", "sun.mp3", false});
  Sounds("Garden", {"song.mp3", "tree.mp3"});
  SAI& sai = AddTarget("Garden");
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  ASSERT_TRUE(garden.stepFineerEvents[0].stepSound);
  EXPECT_EQ(garden.stepFineerEvents[0].stepSound->Name(), "tree");
  EXPECT_FALSE(garden.stepFineerEvents[1].stepSound);
  EXPECT_FALSE(garden.stepFineerEvents[2].stepSound);
  const std::string url = "file://" + (Folder("Garden") / "sun.mp3").string();
  bool logged = false;
  for (const auto& e : Errors()) logged = logged || e.rfind(url + " error: ", 0) == 0;
  EXPECT_TRUE(logged) << "no line starting with " << url << " error: ";

  // A later show keeps the loaded sound and asks again only for the missing one.
  const auto tree = garden.stepFineerEvents[0].stepSound;
  // Between the shows sun.mp3 is added, so the second show can fill the slot that stayed empty.
  Hide(sai);
  Sounds("Garden", {"sun.mp3"});
  ASSERT_TRUE(ShowAndPlace(sai));
  Frames(3);
  // Compares the clip itself with the one from the first show, so a fresh load of the same file
  // would fail here.
  EXPECT_EQ(garden.stepFineerEvents[0].stepSound, tree);
  ASSERT_TRUE(garden.stepFineerEvents[2].stepSound);
  EXPECT_EQ(garden.stepFineerEvents[2].stepSound->Name(), "sun");
}

TEST_F(SaiTest, AStoryOpensWithItsVoiceOverAndTheFirstStageThenTheFirstStepCutsIn) {
  ARActor& story = AddActor("Rex", INTERACT::STRING, KIND::OTHEROBJECT);
  story.stateAllNum = 1;
  Sounds("Rex", {"1step.mp3"});
  // A voice-over longer than four seconds, already loaded.
  story.stringStep.StartVoiceover = std::make_shared<AudioClip>("start", 1, 1000, std::vector<int16_t>(6000));
  SAI& sai = AddTarget("Rex");
  sai.NeedShow = true;
  Frame();  // binds
  Frame();  // show()
  // The timers count from show() and not from the placement of the model, so the clock is read
  // right after that frame.
  const double shown = engine->Time();
  // False as long as there is no model, so it can be asked at any time.
  auto a1Active = [&] {
    SceneObject* model = story.MainModel.Get();
    SceneObject* a1 = model ? model->FindChild("A1") : nullptr;
    return a1 && a1->ActiveSelf();
  };
  // The checks at 1.4 and 1.6 lie on either side of the first timer at 1.5 s, which starts the
  // voice-over and switches on A1 together.
  RunUntil(shown + 1.4);
  ASSERT_TRUE(story.MainModel);
  EXPECT_TRUE(Playing().empty());
  EXPECT_FALSE(a1Active());
  RunUntil(shown + 1.6);
  EXPECT_EQ(Playing(), std::vector<std::string>{"start"});
  EXPECT_TRUE(a1Active());
  RunUntil(shown + 5.4);
  EXPECT_EQ(Playing(), std::vector<std::string>{"start"});
  // The voice-over has 6000 samples at 1000 per second, so it lasts 6 s and would run from 1.5 to
  // 7.5. At 5.5, four seconds after it began, the first step's sound replaces it, and only one
  // clip is left playing.
  RunUntil(shown + 5.6);
  EXPECT_EQ(Playing(), std::vector<std::string>{"1step"});
}

TEST_F(SaiTest, StoryTimersThatFindNothingDoNothing) {
  // No voice-over files, and the model arrives only after the first stage's
  // timer has gone off.
  ARActor& story = AddActor("Rex", INTERACT::STRING, KIND::OTHEROBJECT, nullptr);
  story.stateAllNum = 1;
  PackageGate gate(Folder("Rex") / "Rex.pak3d");
  SAI& sai = AddTarget("Rex");
  sai.NeedShow = true;
  // Two seconds with the gate shut. The show began in the second frame, so its timer at 1.5 s
  // finds no model and no clip.
  for (int i = 0; i < 20; ++i) engine->RunFrame(0.1f);
  gate.Open(FileBytes(testing::FixturePath("models/rex.pak3d")));
  Frame();
  ASSERT_TRUE(story.MainModel);
  // Long enough to pass the second timer too. A1 stays off because the missed timer is not made up
  // for when the model arrives, and with no 1step.mp3 in the folder there is nothing to play.
  RunFor(5);
  EXPECT_FALSE(story.MainModel->FindChild("A1")->ActiveSelf());
  EXPECT_TRUE(Playing().empty());
  EXPECT_FALSE(story.stringStep.OneStepAC);
}

// ---- DestroyParticle ------------------------------------------------------

TEST_F(SaiTest, AParticleRemovesItselfThreeSecondsAfterItStarts) {
  // The reference turns empty when the object destroys itself, so the test can keep asking it
  // afterwards.
  ObjectRef effect = &engine->ActiveScene()->CreateObject("fireParticle");
  effect->AddComponent<DestroyParticle>();
  // The three seconds run from the component's first frame and not from its creation, so the clock
  // is read after this frame. The checks at 2.9 and 3.1 enclose the moment of removal.
  Frame();  // starts
  const double started = engine->Time();
  RunUntil(started + 2.9);
  EXPECT_TRUE(effect);
  RunUntil(started + 3.1);
  EXPECT_FALSE(effect);
}

}  // namespace
}  // namespace quandelle
