// The actor rules: the sounds a show loads for each style and kind (file,
// slot, when it is skipped, what plays instead), and the slots they name.
#include "content/actor_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quandelle {
namespace {

using Record = SoundSlot::Record;

// One sound as "file>record:index", "~" when it loads on every show, "!"
// or "!!" when a filled slot plays once or looped, "@N" for a variant.
std::string Describe(const ActorSound& s) {
  // The label is picked by the record's numeric value, so this order has to match the enumerators
  // of SoundSlot::Record. A new record there needs a label here, or the index runs past the array.
  static const char* const kRecords[] = {"F", "S", "tap", "step"};
  std::string d = s.file + ">" + kRecords[static_cast<int>(s.slot.record)] + std::to_string(s.slot.index);
  // With no skip slot set, no filled slot holds the sound back. A skip slot equal to the sound's
  // own adds nothing to the text; only a different one is spelled out. Herd1.mp3 goes to F6 but is
  // held back by F7, so it reads "Herd1.mp3>F6 unless F7@1".
  if (!s.skipWhenLoaded) d += "~";
  else if (*s.skipWhenLoaded != s.slot) d += " unless " + std::string(kRecords[static_cast<int>(s.skipWhenLoaded->record)]) +
                                             std::to_string(s.skipWhenLoaded->index);
  if (s.whenLoaded == ActorSound::WhenLoaded::Play) d += "!";
  if (s.whenLoaded == ActorSound::WhenLoaded::PlayLooped) d += "!!";
  // Variant 0 stands for none and leaves the text bare; numbered variants start at 1.
  if (s.variant) d += "@" + std::to_string(s.variant);
  return d;
}

struct Case {
  const char* name;
  INTERACT interact;
  KIND kind;
  bool claw;
  // Copied into stateAllNum. With 2, the story vehicle expects step sounds in S1 and S2; the
  // single model has 3 and still expects none, so the count alone loads nothing.
  int stages;
  std::vector<std::string> expected;
};

TEST(ActorRulesTest, SoundsOfEachStyleAndKindInLoadOrder) {
  const Case cases[] = {
      {"animal tap actor with a claw", INTERACT::AND, KIND::ANIMAL, true, 0,
       {"Show.mp3>F1", "Rex_ch.MP3>F2", "Rex_en.MP3>F3", "sound.mp3>F5", "Claw.mp3>F4", "roar.mp3>tap1"}},
      {"animal tap actor without a claw", INTERACT::AND, KIND::ANIMAL, false, 0,
       {"Show.mp3>F1", "Rex_ch.MP3>F2", "Rex_en.MP3>F3", "sound.mp3>F5", "roar.mp3>tap1"}},
      {"a tap vehicle has no kind sound", INTERACT::AND, KIND::VEHICLE, false, 0, {"roar.mp3>tap1"}},
      {"story vehicle", INTERACT::STRING, KIND::VEHICLE, false, 2,
       {"Narrate.mp3>F1", "Chinese.mp3>F2", "English.mp3>F3", "Car.mp3>F6", "start.mp3>S6", "end.mp3>S7",
        "1step.mp3>S1~", "2step.mp3>S2~"}},
      {"story aircraft, weapon and ship sounds", INTERACT::STRING, KIND::SHIP, false, 0,
       {"Narrate.mp3>F1", "Chinese.mp3>F2", "English.mp3>F3", "Ship.mp3>F6", "start.mp3>S6", "end.mp3>S7"}},
      {"random actor", INTERACT::RADOM, KIND::ANIMAL, true, 0,
       {"Herd1.mp3>F6 unless F7@1", "Herd2.mp3>F6 unless F7@2", "Herd3.mp3>F6 unless F7@3",
        "Herd4.mp3>F6 unless F7@4", "Herd5.mp3>F6 unless F7@5", "say.mp3>F1!"}},
      {"song actor", INTERACT::OTHER, KIND::ANIMAL, true, 0, {"song.mp3>F7!!", "door.mp3>step1"}},
      {"single model", INTERACT::ALONE, KIND::ANIMAL, true, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARActor a;
    a.name = a.mainModelName = "Rex";
    a.otherName = "Herd";
    a.interact = c.interact;
    a.kind = c.kind;
    a.exisClawAudio = c.claw;
    a.stateAllNum = c.stages;
    // Two rules, only the second with a sound: the expected tap1 shows that a slot keeps its
    // rule's index instead of counting the sounds found.
    a.fingerEvents.resize(2);
    a.fingerEvents[1].soundNane = "roar.mp3";  // the first rule names no sound
    a.stepFineerEvents.resize(2);
    a.stepFineerEvents[1].stepSoundName = "door.mp3";
    std::vector<std::string> got;
    for (const ActorSound& s : ActorSounds(a)) {
      got.push_back(Describe(s));
      EXPECT_FALSE(s.role.empty());
      EXPECT_NE(ClipIn(a, s.slot), nullptr) << s.file << " goes to a slot the record has";
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ActorRulesTest, ModelPackagesOfARandomActorAreItsVariants) {
  ARActor a;
  // The three names differ so that the expected files show which one is used: mainModelName for
  // the plain actor, otherName plus 1 to 5 for the random one.
  a.name = "Herd";
  a.mainModelName = "Cow";
  a.otherName = "Cows";
  EXPECT_EQ(ModelPackageFiles(a), std::vector<std::string>{"Cow.pak3d"});
  a.interact = INTERACT::RADOM;
  EXPECT_EQ(ModelPackageFiles(a), (std::vector<std::string>{"Cows1.pak3d", "Cows2.pak3d", "Cows3.pak3d",
                                                            "Cows4.pak3d", "Cows5.pak3d"}));
  EXPECT_EQ(ModelPackageFile(a, 3), "Cows3.pak3d");
}

TEST(ActorRulesTest, ClipInReachesEveryRecordAndRefusesWhatIsNotThere) {
  ARActor a;
  a.fingerEvents.resize(1);
  a.stepFineerEvents.resize(1);
  // Addresses are compared, not contents, since two empty clips could look alike whichever slot
  // came back.
  EXPECT_EQ(ClipIn(a, {Record::Function, 7}), &a.function.Song);
  EXPECT_EQ(ClipIn(a, {Record::StringStep, 6}), &a.stringStep.StartVoiceover);
  EXPECT_EQ(ClipIn(a, {Record::TapRule, 0}), &a.fingerEvents[0].sound);
  EXPECT_EQ(ClipIn(a, {Record::StepRule, 0}), &a.stepFineerEvents[0].stepSound);
  // Function 8 is one past the valid 7, tap index 1 equals the size of a list of one, and -1 has
  // to be caught before it is used as an index.
  for (SoundSlot missing : {SoundSlot{Record::Function, 8}, SoundSlot{Record::StringStep, 0},
                            SoundSlot{Record::TapRule, 1}, SoundSlot{Record::StepRule, -1}})
    EXPECT_EQ(ClipIn(a, missing), nullptr);
}

TEST(ActorRulesTest, KnownClipsHoldEveryClipTheButtonsAndStagePlay) {
  const auto& known = KnownClipNames();
  EXPECT_TRUE(std::is_sorted(known.begin(), known.end())) << "looked up by binary search";
  // The search relies on the order checked above; in an unsorted list it could miss a name that is
  // there.
  auto has = [&](const std::string& c) { return std::binary_search(known.begin(), known.end(), c); };
  for (const ButtonRule& b : kActionButtons)
    if (b.clip) {
      EXPECT_TRUE(has(b.clip)) << b.name;
    }
  for (const char* c : {kIdleClip, kWalkClip, kRandomTapClip, "FIRE", "A5", "A5R"}) EXPECT_TRUE(has(c)) << c;
  EXPECT_FALSE(has("walk"));
}

}  // namespace
}  // namespace quandelle
