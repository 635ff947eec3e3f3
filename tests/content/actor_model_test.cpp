// The actor records, the enumerations' names and values, and the actor table.
#include "content/actor_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quandelle {
namespace {

// Pins down the enumerations' numbers and file words, the defaults of new actor records, the slot
// and placement lookups, and the actor table. Rows of Named go through CheckEnum, which tests
// value to name and name back to value. Slot and placement lookups are compared by address, since
// they hand out pointers to members. The table tests pass ownership of records from MakeActor to
// Register and keep using the references it returns; the last one does the lookups from three
// reader threads while a writer adds records.
template <ActorEnum E>
struct Named {
  E value;
  int32_t number;
  const char* name;
};

// Compares the row count with the enum's own name list first, so an enumerator added without a row
// here fails. A failed ASSERT leaves only this function, and the caller goes on to the next enum.
template <ActorEnum E>
void CheckEnum(const std::vector<Named<E>>& table) {
  SCOPED_TRACE(std::string(EnumInfo<E>::typeName));
  static_assert(sizeof(E) == 4, "stored as a 32-bit integer");
  ASSERT_EQ(EnumInfo<E>::names.size(), table.size()) << "every enumerator is listed";
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int32_t>(row.value), row.number);
    EXPECT_EQ(EnumName(row.value), row.name);
    auto parsed = EnumFromName<E>(row.name);
    // Must hold before the dereference below, as reading an empty optional is undefined.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, row.value);
  }
}

// The enum type is spelled out in each call because a braced list gives the compiler nothing to
// deduce E from. The numbers are checked as well as the names, so reordering enumerators fails
// here.
TEST(ActorEnumTest, ValuesAndNames) {
  CheckEnum<INTERACT>({{INTERACT::STRING, 0, "STRING"},
                       {INTERACT::AND, 1, "AND"},
                       {INTERACT::ALONE, 2, "ALONE"},
                       {INTERACT::RADOM, 3, "RADOM"},
                       {INTERACT::OTHER, 4, "OTHER"}});
  CheckEnum<KIND>({{KIND::HUMAN, 0, "HUMAN"},
                   {KIND::ANIMAL, 1, "ANIMAL"},
                   {KIND::BIRD, 2, "BIRD"},
                   {KIND::AQUATIC, 3, "AQUATIC"},
                   {KIND::INSECT, 4, "INSECT"},
                   {KIND::PLANT, 5, "PLANT"},
                   {KIND::VEHICLE, 6, "VEHICLE"},
                   {KIND::AIRCRAFT, 7, "AIRCRAFT"},
                   {KIND::ELECTRICAL, 8, "ELECTRICAL"},
                   {KIND::WEAPON, 9, "WEAPON"},
                   {KIND::FOOD, 10, "FOOD"},
                   {KIND::SHIP, 11, "SHIP"},
                   {KIND::OTHEROBJECT, 12, "OTHEROBJECT"}});
  CheckEnum<ACTION>({{ACTION::STANDBY, 0, "STANDBY"}, {ACTION::STAND, 1, "STAND"},
                     {ACTION::WALK, 2, "WALK"},       {ACTION::RUN, 3, "RUN"},
                     {ACTION::CATCH, 4, "CATCH"},     {ACTION::SEAT, 5, "SEAT"},
                     {ACTION::LIE, 6, "LIE"},         {ACTION::JUMP, 7, "JUMP"},
                     {ACTION::EAT, 8, "EAT"},         {ACTION::SOUND, 9, "SOUND"},
                     {ACTION::SMILE, 10, "SMILE"},    {ACTION::CRY, 11, "CRY"},
                     {ACTION::DIE, 12, "DIE"},        {ACTION::ROLL, 13, "ROLL"},
                     {ACTION::FEAR, 14, "FEAR"},      {ACTION::FIGHT, 15, "FIGHT"},
                     {ACTION::DEFENSE, 16, "DEFENSE"}, {ACTION::FIRE, 17, "FIRE"}});
  CheckEnum<FingerType>({{FingerType::TOUCH, 0, "TOUCH"},
                         {FingerType::DOUBLETOUCH, 1, "DOUBLETOUCH"},
                         {FingerType::SWIPE, 2, "SWIPE"}});
  // NULL is a macro in C++, so the enumerator carries an underscore while its file word stays
  // plain NULL.
  CheckEnum<PartOfBody>({{PartOfBody::NULL_, 0, "NULL"},
                         {PartOfBody::HEAD, 1, "HEAD"},
                         {PartOfBody::BODY, 2, "BODY"},
                         {PartOfBody::BUTT, 3, "BUTT"},
                         {PartOfBody::TAIL, 4, "TAIL"}});
  CheckEnum<PartOfScene>({{PartOfScene::NULL_, 0, "NULL"},
                          {PartOfScene::ONE, 1, "ONE"},
                          {PartOfScene::TWO, 2, "TWO"},
                          {PartOfScene::THREE, 3, "THREE"},
                          {PartOfScene::FOUR, 4, "FOUR"},
                          {PartOfScene::FIVE, 5, "FIVE"}});
  CheckEnum<ScenenStateStep>({{ScenenStateStep::A1, 0, "A1"},
                              {ScenenStateStep::A2, 1, "A2"},
                              {ScenenStateStep::A3, 2, "A3"},
                              {ScenenStateStep::A4, 3, "A4"},
                              {ScenenStateStep::A5, 4, "A5"}});
  CheckEnum<ACTOR_TYPE>({{ACTOR_TYPE::MODEL, 0, "MODEL"}, {ACTOR_TYPE::VIDEO, 1, "VIDEO"}});
}

TEST(ActorEnumTest, NamesMatchExactlyAndUnnamedValuesPrintAsNumbers) {
  EXPECT_FALSE(EnumFromName<INTERACT>("and"));
  EXPECT_FALSE(EnumFromName<INTERACT>(" AND"));
  EXPECT_FALSE(EnumFromName<INTERACT>(""));
  EXPECT_FALSE(EnumFromName<PartOfBody>("NULL_")) << "the C++ spelling is not a file word";
  // INTERACT ends at 4, so 7 has no name and comes out as its decimal digits; -1 below shows that
  // the sign is kept.
  EXPECT_EQ(EnumName(static_cast<INTERACT>(7)), "7");
  EXPECT_EQ(EnumName(static_cast<ACTION>(-1)), "-1");
  EXPECT_EQ(EnumNameList<FingerType>(), "TOUCH, DOUBLETOUCH, SWIPE");
}

// Two defaults are not the zero enumerator: interact starts at AND (1) and kind at OTHEROBJECT
// (12). Zero-filling a record would give STRING and HUMAN instead.
TEST(ActorRecordTest, NewRecordsHaveTheirDefaults) {
  ARActor a;
  EXPECT_EQ(a.interact, INTERACT::AND);
  EXPECT_EQ(a.kind, KIND::OTHEROBJECT);
  EXPECT_EQ(a.WALK_SPEED, 40.0f);
  EXPECT_EQ(a.acting, ACTION::STANDBY);
  EXPECT_EQ(a.step, ScenenStateStep::A1);
  EXPECT_EQ(a.type, ACTOR_TYPE::MODEL);
  EXPECT_EQ(a.stateAllNum, 0);
  EXPECT_FALSE(a.exisHowlAudio);
  EXPECT_FALSE(a.exisClawAudio);
  EXPECT_FALSE(a.isResetAni);
  EXPECT_FALSE(a.MainModel);
  EXPECT_TRUE(a.buttons.empty());
  EXPECT_TRUE(a.fingerEvents.empty());
  EXPECT_TRUE(a.stepFineerEvents.empty());
  // One check for six members: any that is set makes it fail. An offset holding an empty string
  // would count as set, because the optional is tested and not its text.
  EXPECT_FALSE(a.otherName || a.ParticleName || a.andClassName || a.offset || a.offset0 ||
               a.offset1);
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    // Slot gives the address of the member, so the dereference yields the clip pointer itself,
    // which is null in a new record.
    EXPECT_EQ(*a.function.Slot(i), nullptr);
    EXPECT_EQ(*a.stringStep.Slot(i), nullptr);
  }

  FingerEvent f;
  EXPECT_EQ(f.type, FingerType::TOUCH);
  EXPECT_EQ(f.action, ACTION::STANDBY);
  EXPECT_TRUE(f.parts.empty());
  EXPECT_FALSE(f.sound);
  EXPECT_FALSE(f.soundNane);
  ScenenStepFinerEvent s;
  EXPECT_EQ(s.step, ScenenStateStep::A1);
  EXPECT_TRUE(s.pares.empty());
  EXPECT_FALSE(s.stepSound || s.objName || s.stepSoundName);
  EXPECT_FALSE(s.resetAni);
}

// Addresses are compared, not clips: every slot is still empty, so comparing values could not tell
// a swapped pair apart.
TEST(ActorRecordTest, SoundSlotsMapToTheirMembers) {
  Function f;
  const std::vector<std::pair<int, std::shared_ptr<AudioClip>*>> functionSlots = {
      {1, &f.Narrate}, {2, &f.Chinese},      {3, &f.English}, {4, &f.Claw},
      {5, &f.Howl},    {6, &f.MachineSound}, {7, &f.Song}};
  for (auto [i, member] : functionSlots) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.Slot(i), member);
  }
  StringStep s;
  const std::vector<std::pair<int, std::shared_ptr<AudioClip>*>> stepSlots = {
      {1, &s.OneStepAC},  {2, &s.TwoSetpAC},      {3, &s.ThreeSetpAC}, {4, &s.FourSetpAC},
      {5, &s.FiveSetpAC}, {6, &s.StartVoiceover}, {7, &s.EndVoiceover}};
  for (auto [i, member] : stepSlots) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.Slot(i), member);
  }
  // Slots run from 1 to 7. Any other number yields a null address, which a caller must test before
  // dereferencing.
  for (int outside : {0, 8, -1}) {
    EXPECT_EQ(f.Slot(outside), nullptr);
    EXPECT_EQ(s.Slot(outside), nullptr);
  }
}

// The result is a pointer to the member, so it can be non-null while the optional it points to is
// empty. Null means that the target has no placement member at all.
TEST(ActorRecordTest, PlacementMemberOfATarget) {
  ARActor a;
  a.name = "Rex";
  struct Case {
    const char* target;
    const std::optional<std::string>* expected;
  };
  // What follows the first underscore, up to the next one, must be exactly 0 or 1. "Rex_1_0" gives
  // "1" and so offset1, while "Rex_10" gives "10" and "Rex__1" gives nothing, and both end in
  // null.
  const Case cases[] = {
      {"Rex", &a.offset},     {"Rex_0", &a.offset0},  {"Rex_1", &a.offset1},
      {"Rex_2", nullptr},     {"Rex_10", nullptr},    {"Rex_1_0", &a.offset1},
      {"Rex_", nullptr},      {"Rex__1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(a.OffsetForTarget(c.target), c.expected);
  }
}

// A name without an underscore is returned whole, and one that starts with an underscore has an
// empty base.
TEST(ActorRecordTest, TargetBaseNameIsTheNameUpToTheFirstUnderscore) {
  const std::pair<const char*, const char*> cases[] = {
      {"Rex", "Rex"}, {"Rex_0", "Rex"}, {"Rex_1_2", "Rex"}, {"_x", ""}, {"", ""}};
  for (auto [target, base] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(TargetBaseName(target), base);
  }
}

// The caller owns the new record until it moves it into Register. Fill in further fields before
// that move.
std::unique_ptr<ARActor> MakeActor(std::string name, std::string path = "") {
  auto a = std::make_unique<ARActor>();
  a->name = std::move(name);
  a->path = std::move(path);
  return a;
}

// Zed goes in before Rex, so a table that listed its records alphabetically would fail the order
// check. The empty name is an ordinary key here, found like the others.
TEST(ActorTableTest, RegistersFindsAndKeepsOrder) {
  ActorTable table;
  EXPECT_EQ(table.Find("Rex"), nullptr);
  ARActor& zed = table.Register(MakeActor("Zed"));
  ARActor& rex = table.Register(MakeActor("Rex"));
  ARActor& empty = table.Register(MakeActor(""));
  EXPECT_EQ(table.Find("Zed"), &zed);
  EXPECT_EQ(table.Find("Rex"), &rex);
  EXPECT_EQ(table.Find(""), &empty);
  EXPECT_EQ(table.Find("rex"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(table.Size(), 3u);
  EXPECT_EQ(table.InOrder(), (std::vector<ARActor*>{&zed, &rex, &empty}));
}

TEST(ActorTableTest, ADuplicateNameIsRefusedAndTheFirstRecordStays) {
  ActorTable table;
  ARActor& first = table.Register(MakeActor("Rex", "books/A/Rex/"));
  try {
    table.Register(MakeActor("Rex", "books/B/Rex/"));
    // FAIL records the failure and returns from the test, so the catch below sees only the
    // exception from Register.
    FAIL() << "a second Rex was registered";
  } catch (const DuplicateActorError& e) {
    EXPECT_EQ(e.name(), "Rex");
    // The error carries the path of the record already in the table, books/A/Rex/, not that of the
    // refused one.
    EXPECT_EQ(e.existingPath(), "books/A/Rex/");
    EXPECT_NE(std::string(e.what()).find("\"Rex\""), std::string::npos);
  }
  EXPECT_EQ(table.Find("Rex"), &first);
  EXPECT_EQ(first.path, "books/A/Rex/");
  EXPECT_EQ(table.Size(), 1u);
}

// The target is cut at its first underscore and the base must match a whole name. "Rex_2"
// therefore finds Rex although it has no placement member, "Rexx" finds nothing, and "_Rex" looks
// for the empty name, which is not registered here.
TEST(ActorTableTest, TargetLookup) {
  ActorTable table;
  ARActor& rex = table.Register(MakeActor("Rex"));
  const std::pair<const char*, ARActor*> cases[] = {
      {"Rex", &rex}, {"Rex_0", &rex}, {"Rex_1", &rex}, {"Rex_2", &rex},
      {"Rexx", nullptr}, {"Dino_0", nullptr}, {"_Rex", nullptr}};
  for (auto [target, expected] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(table.FindByTarget(target), expected);
  }
  EXPECT_EQ(table.Size(), 1u) << "a lookup without a record changes nothing";
}

TEST(ActorTableTest, ResetForTestingEmptiesTheTable) {
  ActorTable table;
  table.Register(MakeActor("Rex"));
  table.ResetForTesting();
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Find("Rex"), nullptr);
  // Would throw DuplicateActorError if the reset had left the name behind.
  table.Register(MakeActor("Rex"));
  EXPECT_NE(table.Find("Rex"), nullptr);
}

// One writer registers while readers look names up: a reader sees either no
// record or a complete one, and pointers stay valid while more are added.
TEST(ActorTableTest, OneWriterAndConcurrentReaders) {
  ActorTable table;
  constexpr int kActors = 2000;
  auto nameOf = [](int i) { return "A" + std::to_string(i); };
  std::atomic<bool> done{false};
  std::atomic<int> incomplete{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // `r` is captured by value because the loop changes it while the threads run; the other
    // captures are references, which stay valid because the threads are joined before the test
    // returns.
    readers.emplace_back([&, r] {
      std::vector<const ARActor*> kept;
      while (!done.load()) {
        // Steps of 7 from a different start give each reader its own names: 0, 7, 14 for the first
        // and 1, 8, 15 for the second.
        for (int i = r; i < kActors; i += 7) {
          // The suffix sends the lookup through the base name: "A14_1" finds "A14". Null is a
          // legal answer here, as the writer may not have reached that actor yet.
          if (const ARActor* a = table.FindByTarget(nameOf(i) + "_1")) {
            if (a->name != nameOf(i) || a->stateAllNum != i || a->buttons.size() != 2) ++incomplete;
            kept.push_back(a);
          }
        }
        // The list is walked while the writer may still be adding, so each entry in it must
        // already be a full record.
        for (const ARActor* a : table.InOrder())
          if (a->buttons.size() != 2) ++incomplete;
      }
      // Reads every kept pointer again after the last registration, which would expose records
      // that moved as the table grew.
      for (const ARActor* a : kept)
        if (a->buttons.size() != 2) ++incomplete;
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < kActors; ++i) {
      auto a = MakeActor(nameOf(i));
      // All fields are set before Register, since readers may see the record from then on and a
      // later write would race with them.
      a->stateAllNum = i;
      a->buttons = {"x", "y"};
      table.Register(std::move(a));
    }
    // Ends the readers' loops; without it the joins below would wait forever.
    done = true;
  });
  writer.join();
  for (auto& t : readers) t.join();

  EXPECT_EQ(incomplete.load(), 0);
  EXPECT_EQ(table.Size(), static_cast<size_t>(kActors));
  auto order = table.InOrder();
  for (int i = 0; i < kActors; ++i) {
    // With the threads joined, entry i must be the i-th actor registered, and the name lookup must
    // give that same record, not a copy.
    ASSERT_EQ(order[i]->name, nameOf(i));
    ASSERT_EQ(table.Find(nameOf(i)), order[i]);
  }
}

}  // namespace
}  // namespace quandelle
