// The actor set file reader: value rules, document structure, failures and
// their messages.
#include "content/actor_set_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quandelle {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The trailing slash matters: paths are expected as folder, then actor folder, then a slash, so
// "books/Dino/" and "Rex" give "books/Dino/Rex/".
const std::string kFolder = "books/Dino/";
// Failures are expected to carry this name, both through file() and at the start of what(), as in
// "Dinoset.xml:3:5: ".
const std::string kFile = "Dinoset.xml";

// Reads `text` into `table`; the error when reading failed.
std::optional<ActorSetError> Read(std::string_view text, ActorTable& table) {
  // Turning the exception into a value lets a test examine the error and also what the table holds
  // after the failure. An exception of another type passes through and fails the test.
  try {
    ReadActorSet(text, kFolder, table, kFile);
    return std::nullopt;
  } catch (const ActorSetError& e) {
    return e;
  }
}

std::string Set(const std::string& actors) { return "<set>" + actors + "</set>"; }

// InOrder() lists actors in the order they were registered, so after a failed read this shows
// which actors got in before the failure.
std::vector<std::string> Names(const ActorTable& table) {
  std::vector<std::string> names;
  for (const ARActor* a : table.InOrder()) names.push_back(a->name);
  return names;
}

// Reads one actor element and returns it; fails the test on a reading error.
const ARActor& ReadOne(ActorTable& table, const std::string& actor) {
  // The message operand is evaluated only when the expectation fails, which is when an error
  // exists, so the empty optional is not dereferenced.
  auto error = Read(Set(actor), table);
  EXPECT_FALSE(error) << error->what();
  // ASSERT macros cannot be used in a function that returns a value, so a failed read continues to
  // the return and needs something to refer to. It is static so that the reference outlives the
  // call.
  static ARActor none;
  auto order = table.InOrder();
  EXPECT_EQ(order.size(), 1u);
  // The reference is to the record held by the table, so the caller's table must live as long as
  // the result is used.
  return order.empty() ? none : *order.front();
}

// ---------------------------------------------------------------------------
// Actor attributes.

TEST(ActorSetReaderTest, ActorWithOnlyANameGetsTheDefaults) {
  // Starting point for the attribute tests: the name is the one attribute given, and it also
  // supplies the folder and the model name.
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex"/>)");
  EXPECT_EQ(a.name, "Rex");
  EXPECT_EQ(a.interact, INTERACT::AND);
  EXPECT_EQ(a.kind, KIND::OTHEROBJECT);
  EXPECT_EQ(a.type, ACTOR_TYPE::MODEL);
  EXPECT_EQ(a.mainModelName, "Rex");
  EXPECT_EQ(a.path, "books/Dino/Rex/");
  EXPECT_FALSE(a.otherName);
  EXPECT_EQ(a.stateAllNum, 0);
  EXPECT_EQ(a.WALK_SPEED, 40.0f);
  EXPECT_TRUE(a.buttons.empty());
  EXPECT_TRUE(a.fingerEvents.empty());
  EXPECT_TRUE(a.stepFineerEvents.empty());
  EXPECT_FALSE(a.offset || a.offset0 || a.offset1 || a.andClassName || a.ParticleName);
  EXPECT_FALSE(a.exisClawAudio || a.exisHowlAudio || a.isResetAni);
  // Compares addresses: lookup by name and InOrder() must lead to the same record, not to a copy.
  EXPECT_EQ(table.Find("Rex"), &a);
}

// Each value here differs from the default in the previous test, so an attribute that was ignored
// would show up as a mismatch.
TEST(ActorSetReaderTest, ActorAttributes) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex" otherPath="Herd" interact="RADOM"
      kind="VEHICLE" offset="left" offset0=" right" offset1="up" stateNum="3"
      className="Walker" mainModel="RexModel"/>)");
  // otherPath takes the place of the name in the folder: "Herd" gives "books/Dino/Herd/", while
  // the actor is still called Rex.
  EXPECT_EQ(a.path, "books/Dino/Herd/");
  EXPECT_EQ(a.otherName, "Herd");
  EXPECT_EQ(a.interact, INTERACT::RADOM);
  EXPECT_EQ(a.kind, KIND::VEHICLE);
  EXPECT_EQ(a.offset, "left");
  EXPECT_EQ(a.offset0, " right") << "text is taken unchanged";
  EXPECT_EQ(a.offset1, "up") << "any placement text is stored";
  EXPECT_EQ(a.stateAllNum, 3);
  EXPECT_EQ(a.andClassName, "Walker");
  EXPECT_EQ(a.mainModelName, "RexModel");
  // Naming a different main model does not change the type, which keeps its default.
  EXPECT_EQ(a.type, ACTOR_TYPE::MODEL);
}

// An empty value must be caught before conversion, because "" is neither an integer nor an
// enumeration name. A value of blanks is not empty in this sense: stateNum=" " fails in the
// integer cases further down.
TEST(ActorSetReaderTest, EmptyAttributesCountAsMissing) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex" otherPath="" interact="" kind=""
      offset="" offset0="" offset1="" stateNum="" className="" mainModel=""/>)");
  EXPECT_EQ(a.path, "books/Dino/Rex/");
  EXPECT_FALSE(a.otherName);
  EXPECT_EQ(a.interact, INTERACT::AND);
  EXPECT_EQ(a.kind, KIND::OTHEROBJECT);
  EXPECT_FALSE(a.offset || a.offset0 || a.offset1 || a.andClassName);
  EXPECT_EQ(a.stateAllNum, 0);
  EXPECT_EQ(a.mainModelName, "Rex");
}

// The two fallbacks are separate. With otherPath "Herd" the folder follows otherPath, but the
// missing mainModel is still filled from the name "Flock".
TEST(ActorSetReaderTest, OtherPathNamesTheFolderButNotTheModel) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Flock" otherPath="Herd"/>)");
  EXPECT_EQ(a.path, "books/Dino/Herd/");
  EXPECT_EQ(a.otherName, "Herd");
  EXPECT_EQ(a.mainModelName, "Flock");
}

// A missing name is no error. The actor is registered under "" and can be found by it, so a second
// unnamed actor in the same table would share that key.
TEST(ActorSetReaderTest, MissingNameIsTheEmptyName) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor kind="ANIMAL"/>)");
  EXPECT_EQ(a.name, "");
  // The double slash comes from joining the folder, an empty name and the closing slash.
  EXPECT_EQ(a.path, "books/Dino//");
  EXPECT_EQ(a.mainModelName, "");
  EXPECT_EQ(table.Find(""), &a);
}

// Several of the misspelled parts carry values that would fail if they were read, such as
// StateNum="x" and action="nonsense". A read without an error therefore shows they were skipped,
// and the members keep their defaults.
TEST(ActorSetReaderTest, NamesAreMatchedWithLetterCase) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex" Interact="STRING" KIND="ANIMAL"
      StateNum="x"><Finger action="nonsense"/><BUTTON>b</BUTTON><Class name="NormalAnimals">
      <item name="ClawAudio">true</item></Class><class name="normalanimals"><item
      name="ClawAudio">true</item></class></actor>)");
  EXPECT_EQ(a.interact, INTERACT::AND);
  EXPECT_EQ(a.kind, KIND::OTHEROBJECT);
  EXPECT_EQ(a.stateAllNum, 0);
  EXPECT_TRUE(a.fingerEvents.empty());
  EXPECT_TRUE(a.buttons.empty());
  EXPECT_FALSE(a.exisClawAudio);
}

// ---------------------------------------------------------------------------
// Value rules, each through an attribute that uses it.

struct ValueCase {
  // Pasted into the XML unescaped, either between double quotes or as element text, so a case must
  // not contain a quote, "<" or "&".
  const char* value;
  std::optional<int32_t> expected;  // nothing: the reading fails
};

// GoogleTest finds this overload through the namespace of ValueCase and uses it to show the
// parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class EnumerationValueTest : public ::testing::TestWithParam<ValueCase> {};

// The raw string ends at the opening quote of the attribute and a second one supplies the closing
// quote, so the case value lands exactly between them.
TEST_P(EnumerationValueTest, Interact) {
  ActorTable table;
  auto error =
      Read(Set(std::string(R"(<actor name="Rex" interact=")") + GetParam().value + R"("/>)"), table);
  if (!GetParam().expected) {
    ASSERT_TRUE(error);
    EXPECT_THAT(error->reason(), HasSubstr("attribute \"interact\""));
    EXPECT_THAT(error->reason(), HasSubstr("INTERACT"));
    // The actor is registered only after its attributes have been converted, so a bad value leaves
    // the table empty.
    EXPECT_EQ(table.Size(), 0u);
  } else {
    ASSERT_FALSE(error) << error->what();
    // Compared as a number so that a case can expect values such as 7 or -1 without needing an
    // enumerator for them.
    EXPECT_EQ(static_cast<int32_t>(table.Find("Rex")->interact), *GetParam().expected);
  }
}

// Blanks around a value are dropped and names must match exactly, so " RADOM " reads as 3 but
// "and" fails. A signed decimal number is taken as it is, even 7 or -1, as long as it fits 32
// bits: 2147483648 is one too large. Blanks alone fail, unlike an empty attribute, which counts as
// missing.
INSTANTIATE_TEST_SUITE_P(
    Rules, EnumerationValueTest,
    ::testing::Values(ValueCase{"AND", 1}, ValueCase{"STRING", 0}, ValueCase{" RADOM ", 3},
                      ValueCase{"\tOTHER\n", 4}, ValueCase{"3", 3}, ValueCase{" +2 ", 2},
                      ValueCase{"7", 7}, ValueCase{"-1", -1}, ValueCase{"and", std::nullopt},
                      ValueCase{"ANDX", std::nullopt}, ValueCase{"A ND", std::nullopt},
                      ValueCase{"AND,ALONE", std::nullopt}, ValueCase{"1.0", std::nullopt},
                      ValueCase{"0x1", std::nullopt}, ValueCase{"2147483648", std::nullopt},
                      ValueCase{"+-1", std::nullopt}, ValueCase{"   ", std::nullopt}));

class IntegerValueTest : public ::testing::TestWithParam<ValueCase> {};

// stateNum goes through the same trimming as the enumerations but accepts no names, so the reason
// is expected to mention an integer.
TEST_P(IntegerValueTest, StateNum) {
  ActorTable table;
  auto error =
      Read(Set(std::string(R"(<actor name="Rex" stateNum=")") + GetParam().value + R"("/>)"), table);
  if (!GetParam().expected) {
    ASSERT_TRUE(error);
    EXPECT_THAT(error->reason(), HasSubstr("attribute \"stateNum\""));
    EXPECT_THAT(error->reason(), HasSubstr("integer"));
  } else {
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(table.Find("Rex")->stateAllNum, *GetParam().expected);
  }
}

// Leading zeros do not switch to octal: "007" is 7. Both ends of the 32-bit range are read, and
// one past the upper end fails instead of wrapping. Text left over after the digits, as in "3x" or
// "1 2", rejects the whole value.
INSTANTIATE_TEST_SUITE_P(
    Rules, IntegerValueTest,
    ::testing::Values(ValueCase{"3", 3}, ValueCase{" -2 ", -2}, ValueCase{"+7", 7},
                      ValueCase{"007", 7}, ValueCase{"2147483647", 2147483647},
                      ValueCase{"-2147483648", INT32_MIN}, ValueCase{"2147483648", std::nullopt},
                      ValueCase{"3x", std::nullopt}, ValueCase{"0x10", std::nullopt},
                      ValueCase{"1e3", std::nullopt}, ValueCase{"1 2", std::nullopt},
                      ValueCase{"--1", std::nullopt}, ValueCase{"+", std::nullopt},
                      ValueCase{" ", std::nullopt}, ValueCase{"THREE", std::nullopt}));

class BooleanValueTest : public ::testing::TestWithParam<ValueCase> {};

// Runs each case through the two places that take a boolean, an attribute and the text of a class
// item, so both must follow the same rules. Each block has its own table, so one result cannot
// affect the other.
TEST_P(BooleanValueTest, ResetAniAndClawAudio) {
  {
    SCOPED_TRACE("resetAni attribute");
    ActorTable table;
    auto error = Read(Set(std::string(R"(<actor name="G"><state step="A1" type="TOUCH"
        Position="ONE" resetAni=")") + GetParam().value + R"("/></actor>)"), table);
    if (!GetParam().expected) {
      ASSERT_TRUE(error);
      EXPECT_THAT(error->reason(), HasSubstr("attribute \"resetAni\""));
      EXPECT_THAT(error->reason(), HasSubstr("boolean"));
    } else {
      ASSERT_FALSE(error) << error->what();
      // The shared case type holds an integer, so 1 stands for true and 0 for false.
      EXPECT_EQ(table.Find("G")->stepFineerEvents.at(0).resetAni, *GetParam().expected != 0);
    }
  }
  {
    SCOPED_TRACE("ClawAudio text");
    ActorTable table;
    auto error = Read(Set(std::string(R"(<actor name="R"><class name="NormalAnimals">)"
                                      R"(<item name="ClawAudio">)") +
                          GetParam().value + "</item></class></actor>"),
                      table);
    if (!GetParam().expected) {
      ASSERT_TRUE(error);
      EXPECT_THAT(error->reason(), HasSubstr("boolean"));
      // An item's text has no attribute to name in the reason, so the item is identified by the
      // context instead.
      EXPECT_THAT(error->context(), HasSubstr("\"ClawAudio\""));
    } else {
      ASSERT_FALSE(error) << error->what();
      EXPECT_EQ(table.Find("R")->exisClawAudio, *GetParam().expected != 0);
    }
  }
}

// Unlike enumeration names, true and false are accepted in any letter case. Numbers are not: "1"
// fails here although it would be a valid enumeration value.
INSTANTIATE_TEST_SUITE_P(Rules, BooleanValueTest,
                         ::testing::Values(ValueCase{"true", 1}, ValueCase{"TRUE", 1},
                                           ValueCase{" True ", 1}, ValueCase{"false", 0},
                                           ValueCase{"FaLsE", 0}, ValueCase{"\nfalse\t", 0},
                                           ValueCase{"yes", std::nullopt},
                                           ValueCase{"1", std::nullopt},
                                           ValueCase{"tru", std::nullopt},
                                           ValueCase{"true false", std::nullopt},
                                           ValueCase{" ", std::nullopt}));

struct ListCase {
  // Placed between the quotes of the parts attribute without escaping.
  const char* value;
  // Left empty in the failing cases, where it is not compared.
  std::vector<PartOfBody> expected;
  const char* failure;  // substring of the reason, or nullptr when it reads
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class ListValueTest : public ::testing::TestWithParam<ListCase> {};

// action and type are valid in every case, so a failure can come only from parts.
TEST_P(ListValueTest, FingerParts) {
  const ListCase& c = GetParam();
  ActorTable table;
  auto error = Read(Set(std::string(R"(<actor name="Rex"><finger action="EAT" type="TOUCH" parts=")") +
                        c.value + R"("/></actor>)"),
                    table);
  if (c.failure) {
    ASSERT_TRUE(error);
    EXPECT_THAT(error->reason(), HasSubstr("attribute \"parts\""));
    EXPECT_THAT(error->reason(), HasSubstr(c.failure));
    EXPECT_EQ(table.Size(), 0u) << "the record being built is dropped";
  } else {
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(table.Find("Rex")->fingerEvents.at(0).parts, c.expected);
  }
}

// Lists are split at commas and each item is trimmed and read like a single enumeration value, so
// names and numbers may be mixed: "NULL,4" gives NULL_ and TAIL. Order and duplicates are kept.
// "HEAD," splits into "HEAD" and "", so item 2 is empty, counting from 1. A semicolon does not
// split, which makes "HEAD;TAIL" one unknown name and explains why its message has no item number.
INSTANTIATE_TEST_SUITE_P(
    Rules, ListValueTest,
    ::testing::Values(
        ListCase{"HEAD", {PartOfBody::HEAD}, nullptr},
        ListCase{"HEAD,TAIL", {PartOfBody::HEAD, PartOfBody::TAIL}, nullptr},
        ListCase{"HEAD,HEAD", {PartOfBody::HEAD, PartOfBody::HEAD}, nullptr},
        ListCase{" HEAD , BODY,BUTT ", {PartOfBody::HEAD, PartOfBody::BODY, PartOfBody::BUTT},
                 nullptr},
        ListCase{"NULL,4", {PartOfBody::NULL_, PartOfBody::TAIL}, nullptr},
        ListCase{"HEAD,", {}, "empty item 2 in list \"HEAD,\""},
        ListCase{",HEAD", {}, "empty item 1 in list \",HEAD\""},
        ListCase{"HEAD,,TAIL", {}, "empty item 2"},
        ListCase{"HEAD, ", {}, "empty item 2"},
        ListCase{"HEAD,head", {}, "item 2 of list \"HEAD,head\": \"head\" is not one of the PartOfBody names"},
        ListCase{"HEAD;TAIL", {}, "\"HEAD;TAIL\" is not one of the PartOfBody names"},
        ListCase{"", {}, "missing or empty"}));

// ---------------------------------------------------------------------------
// Children of an actor.

TEST(ActorSetReaderTest, FingerRule) {
  // The third rule gives its enumerations as numbers, 8 for EAT and 2 for SWIPE, to show that rule
  // attributes accept the same forms as actor attributes.
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex">
      <finger action="SOUND" type="DOUBLETOUCH" parts="HEAD,TAIL" sound="roar.mp3"/>
      <finger action="JUMP" type="TOUCH" parts="HEAD,TAIL"/>
      <finger action="8" type="2" parts="BODY" sound=""/>
    </actor>)");
  ASSERT_EQ(a.fingerEvents.size(), 3u);
  const FingerEvent& first = a.fingerEvents[0];
  EXPECT_EQ(first.action, ACTION::SOUND);
  EXPECT_EQ(first.type, FingerType::DOUBLETOUCH);
  EXPECT_THAT(first.parts, ElementsAre(PartOfBody::HEAD, PartOfBody::TAIL));
  EXPECT_EQ(first.soundNane, "roar.mp3");
  // Reading stores the file name in soundNane and leaves the separate sound member empty.
  EXPECT_FALSE(first.sound);
  EXPECT_EQ(a.fingerEvents[1].action, ACTION::JUMP);
  EXPECT_THAT(a.fingerEvents[1].parts, ElementsAre(PartOfBody::HEAD, PartOfBody::TAIL));
  EXPECT_FALSE(a.fingerEvents[1].soundNane);
  EXPECT_EQ(a.fingerEvents[2].action, ACTION::EAT);
  EXPECT_EQ(a.fingerEvents[2].type, FingerType::SWIPE);
  EXPECT_FALSE(a.fingerEvents[2].soundNane) << "an empty sound is none";
}

TEST(ActorSetReaderTest, StateRule) {
  // Position is read as a list like parts, but its items are PartOfScene names. stepsound, objName
  // and resetAni are optional, and the second rule leaves them empty or out.
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Garden" interact="OTHER">
      <state step="A2" type="TOUCH" Position="ONE,FIVE" stepsound="tree.mp3" objName="Tree"
             resetAni="true"/>
      <state step="A5" type="SWIPE" Position="THREE" stepsound="" objName=""/>
    </actor>)");
  ASSERT_EQ(a.stepFineerEvents.size(), 2u);
  const ScenenStepFinerEvent& first = a.stepFineerEvents[0];
  EXPECT_EQ(first.step, ScenenStateStep::A2);
  EXPECT_EQ(first.type, FingerType::TOUCH);
  EXPECT_THAT(first.pares, ElementsAre(PartOfScene::ONE, PartOfScene::FIVE));
  EXPECT_EQ(first.stepSoundName, "tree.mp3");
  EXPECT_EQ(first.objName, "Tree");
  EXPECT_TRUE(first.resetAni);
  EXPECT_FALSE(first.stepSound);
  const ScenenStepFinerEvent& second = a.stepFineerEvents[1];
  EXPECT_EQ(second.step, ScenenStateStep::A5);
  EXPECT_EQ(second.type, FingerType::SWIPE);
  EXPECT_FALSE(second.stepSoundName);
  EXPECT_FALSE(second.objName);
  EXPECT_FALSE(second.resetAni);
}

// Rows with several bad values fix the order of checking, because only the first failure is
// reported. With action, type and parts all bad the error names action; once action is valid it
// names type. For a state the order is step, type, Position.
TEST(ActorSetReaderTest, RequiredRuleAttributesAndTheirOrder) {
  struct Case {
    const char* element;
    const char* failingAttribute;
  };
  const Case cases[] = {
      {R"(<finger type="TOUCH" parts="HEAD"/>)", "action"},
      {R"(<finger action="" type="TOUCH" parts="HEAD"/>)", "action"},
      {R"(<finger action="EAT" parts="HEAD"/>)", "type"},
      {R"(<finger action="EAT" type="TOUCH"/>)", "parts"},
      {R"(<finger action="bad" type="bad" parts=","/>)", "action"},
      {R"(<finger action="EAT" type="bad" parts=","/>)", "type"},
      {R"(<finger action="EAT" type="TOUCH" parts="ONE"/>)", "parts"},
      {R"(<state type="TOUCH" Position="ONE"/>)", "step"},
      {R"(<state step="A1" Position="ONE"/>)", "type"},
      {R"(<state step="A1" type="TOUCH"/>)", "Position"},
      {R"(<state step="A1" type="TOUCH" position="ONE"/>)", "Position"},
      {R"(<state step="A6" type="bad" Position=","/>)", "step"},
      {R"(<state step="A1" type="bad" Position=","/>)", "type"},
      {R"(<state step="A1" type="TOUCH" Position="HEAD"/>)", "Position"},
      {R"(<state step="A1" type="TOUCH" Position="ONE" resetAni="maybe"/>)", "resetAni"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    ActorTable table;
    auto error = Read(Set(std::string("<actor name=\"Rex\">") + c.element + "</actor>"), table);
    ASSERT_TRUE(error);
    EXPECT_THAT(error->reason(), HasSubstr("attribute \"" + std::string(c.failingAttribute) + "\""));
    // The rule belongs to an actor that is still being built, so its failure keeps that actor out
    // of the table.
    EXPECT_EQ(table.Size(), 0u);
  }
}

// Every row drops the attribute that failed in the row before it, which shows the order interact,
// kind, stateNum.
TEST(ActorSetReaderTest, ActorAttributesFailInOrder) {
  struct Case {
    const char* attributes;
    const char* failingAttribute;
  };
  const Case cases[] = {
      {R"(interact="x" kind="y" stateNum="z")", "interact"},
      {R"(kind="y" stateNum="z")", "kind"},
      {R"(stateNum="z")", "stateNum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    ActorTable table;
    auto error = Read(Set(std::string("<actor name=\"Rex\" ") + c.attributes + "/>"), table);
    ASSERT_TRUE(error);
    EXPECT_THAT(error->reason(), HasSubstr("attribute \"" + std::string(c.failingAttribute) + "\""));
  }
}

// Text and CDATA pieces of a button are joined and comments between them are left out, so "Up", a
// comment and "Button" become "UpButton". Blanks are kept, and an empty button still adds an empty
// string, so positions in the list match the elements.
TEST(ActorSetReaderTest, ButtonsInOrderWithTheirTextUnchanged) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex">
      <button>ClawButton</button>
      <button> HowlButton </button>
      <button><![CDATA[Fire]]>Button</button>
      <button>Up<!-- note -->Button</button>
      <button/>
    </actor>)");
  EXPECT_THAT(a.buttons, ElementsAre("ClawButton", " HowlButton ", "FireButton", "UpButton", ""));
}

// Items are chosen by their name attribute, not by the element name. An unknown or missing name is
// skipped before its text is converted, so "not a boolean" does no harm. HowlAudio is given twice,
// true and then false, and ends up false.
TEST(ActorSetReaderTest, NormalAnimalsClass) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex" kind="ANIMAL">
      <class name="NormalAnimals">
        <item name="HowlAudio">true</item>
        <anything name="ClawAudio"> TRUE </anything>
        <item name="Unknown">not a boolean</item>
        <item>no name</item>
        <item name="HowlAudio">false</item>
      </class>
    </actor>)");
  EXPECT_FALSE(a.exisHowlAudio) << "the later item wins";
  EXPECT_TRUE(a.exisClawAudio) << "items are matched by their name attribute";
}

// Each class reads only its own items, so ClawAudio and HowlAudio inside Mechanics are skipped
// without being converted. Otherwise "not read here" and "yes" would fail as booleans. A second
// Mechanics class is accepted too.
TEST(ActorSetReaderTest, MechanicsClass) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Truck" kind="VEHICLE">
      <class name="Mechanics">
        <item name="ParticleName">Smoke</item>
        <item name="ClawAudio">not read here</item>
        <item name="ParticleName"> Exhaust </item>
      </class>
      <class name="Mechanics"><item name="HowlAudio">yes</item></class>
    </actor>)");
  EXPECT_EQ(a.ParticleName, " Exhaust ") << "the later one wins, its text unchanged";
  EXPECT_FALSE(a.exisClawAudio);
  EXPECT_FALSE(a.exisHowlAudio);
}

// The contents of an unknown element, an unknown or unnamed class, or a finger rule are not
// walked, so comments, text and bad values are accepted there. The same comment directly inside an
// actor or a known class is an error, as the structure cases show.
TEST(ActorSetReaderTest, OtherElementsAndClassesAreSkippedUnread) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="Rex">
      <Finger action="nonsense" type="x" parts=","/>
      <sound file="x.mp3"><!-- not walked -->text</sound>
      <class name="Other"><!-- not walked --><item name="ClawAudio">yes</item></class>
      <class><item name="ClawAudio">yes</item></class>
      <finger action="EAT" type="TOUCH" parts="HEAD"><!-- inside a rule -->text</finger>
    </actor>)");
  EXPECT_EQ(a.fingerEvents.size(), 1u);
  EXPECT_FALSE(a.exisClawAudio);
}

// Every element directly under the root is read as an actor, whatever its tag. Element names start
// to matter one level further down, for finger, state, button and class.
TEST(ActorSetReaderTest, RootAndActorElementNamesAreNotExamined) {
  ActorTable table;
  auto error = Read(R"(<anything><dino name="A"/><bird name="B"/><actor name="C"/></anything>)",
                    table);
  ASSERT_FALSE(error) << error->what();
  EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B", "C"}));
}

// ---------------------------------------------------------------------------
// Document structure and failures.

struct StructureCase {
  // Also used as the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::vector<std::string> registered;  // names in the table afterwards
  const char* reason;                   // substring of the failure, or nullptr
  // Line and column count from 1. Cases that read successfully put 0 in both, and the test returns
  // before comparing them.
  size_t line;                          // line of the failure
  size_t column;
};

void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.name; }

class StructureTest : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructureTest, Reads) {
  const StructureCase& c = GetParam();
  ActorTable table;
  auto error = Read(c.text, table);
  // Checked for successes and failures alike. Well-formedness is settled for the whole document
  // first, so a parse error leaves no actor registered, even ones before the error. A rule failure
  // found later keeps the actors already registered and stops before the following ones.
  EXPECT_EQ(Names(table), c.registered);
  if (!c.reason) {
    EXPECT_FALSE(error) << error->what();
    return;
  }
  ASSERT_TRUE(error) << "reading should fail";
  EXPECT_THAT(error->reason(), HasSubstr(c.reason));
  EXPECT_EQ(error->line(), c.line) << error->what();
  EXPECT_EQ(error->column(), c.column) << error->what();
  EXPECT_EQ(error->file(), kFile);
  EXPECT_THAT(std::string(error->what()),
              HasSubstr(kFile + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": "));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, StructureTest,
    ::testing::Values(
        StructureCase{"WhiteSpaceBetweenElementsIsDropped",
                      "\n  <set>\n\t<a name=\"A\">\n  <button>b</button>\n </a>\r\n<b name=\"B\"/>\n</set>\n\n",
                      {"A", "B"}, nullptr, 0, 0},
        StructureCase{"DeclarationAndMarkupOutsideTheRootAreAllowed",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- about -->\n<?app x?>\n"
                      "<!DOCTYPE set>\n<set><a name=\"A\"/></set>\n<!-- end -->",
                      {"A"}, nullptr, 0, 0},
        StructureCase{"ByteOrderMarkAndBlanksAreTrimmed", "\xEF\xBB\xBF  \n<set><a name=\"A\"/></set>",
                      {"A"}, nullptr, 0, 0},
        StructureCase{"CommentBetweenActors",
                      "<set>\n  <a name=\"A\"/>\n  <!-- B follows -->\n  <a name=\"B\"/>\n</set>",
                      {"A"}, "a comment is not allowed here", 3, 3},
        StructureCase{"TextAtRootLevel", "<set>\n  <a name=\"A\"/>\n  stray words\n  <a name=\"B\"/>\n</set>",
                      {"A"}, "text \"stray words\" is not allowed here", 3, 3},
        StructureCase{"ProcessingInstructionAtRootLevel", "<set><a name=\"A\"/><?pi x?><a name=\"B\"/></set>",
                      {"A"}, "a processing instruction is not allowed here", 1, 19},
        StructureCase{"CdataAtRootLevel", "<set><![CDATA[ ]]><a name=\"A\"/></set>", {},
                      "a CDATA section is not allowed here", 1, 6},
        StructureCase{"CommentInsideAnActor",
                      "<set><a name=\"A\"/>\n<a name=\"B\">\n <!-- x -->\n <button>b</button>\n</a></set>",
                      {"A"}, "only elements may be children of an actor", 3, 2},
        StructureCase{"LongTextIsShortenedOnACharacterBoundary",
                      "<set>" + std::string(39, 'x') + "\xE9\xBE\x99\xE9\xBE\x99<a name=\"A\"/></set>", {},
                      "text \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is not allowed", 1, 6},
        StructureCase{"TextInsideAnActor", "<set><a name=\"A\">words<button>b</button></a></set>", {},
                      "text \"words\" is not allowed here", 1, 18},
        StructureCase{"CommentInsideAClass",
                      "<set><a name=\"A\">\n<class name=\"NormalAnimals\">\n<!-- x --></class></a></set>", {},
                      "only elements may be children of a class", 3, 1},
        StructureCase{"TextInsideAMechanicsClass",
                      "<set><a name=\"A\"><class name=\"Mechanics\">Smoke</class></a></set>", {},
                      "text \"Smoke\" is not allowed here", 1, 42},
        StructureCase{"DuplicateNameInOneFile",
                      "<set>\n<a name=\"Rex\"/>\n<a name=\"Dup\"/>\n  <a name=\"Rex\" kind=\"ANIMAL\"/>\n"
                      "<a name=\"C\"/>\n</set>",
                      {"Rex", "Dup"}, "actor name \"Rex\" is already registered", 4, 3},
        StructureCase{"FailingRuleDropsItsActorOnly",
                      "<set><a name=\"A\"/>\n<a name=\"B\">\n  <finger action=\"EAT\" type=\"TOUCH\"\n"
                      "     parts=\"HEAD,\"/>\n</a><a name=\"C\"/></set>",
                      {"A"}, "empty item 2 in list \"HEAD,\"", 3, 3},
        StructureCase{"UnparsableDocumentRegistersNothing",
                      "<set>\n<a name=\"A\"/>\n<a name=\"B\">\n</set>", {}, "XML parse error: ", 4, 3},
        StructureCase{"UnclosedAttribute", "<set><a name=\"A/></set>", {}, "XML parse error: ", 1, 15},
        StructureCase{"EmptyText", "  \n\t ", {}, "XML parse error: no root element", 1, 1},
        StructureCase{"OnlyAComment", "<!-- nothing -->", {}, "XML parse error: no root element", 1, 1},
        StructureCase{"TwoRootElements", "<set><a name=\"A\"/></set>\n<set><a name=\"B\"/></set>", {},
                      "XML parse error: a second root element", 2, 1},
        StructureCase{"TextAfterTheRoot", "<set><a name=\"A\"/></set>\ntrailing", {},
                      "XML parse error: text \"trailing\"", 2, 1},
        StructureCase{"AttributeGivenTwice",
                      "<set><a name=\"A\"/>\n<a name=\"B\"><finger parts=\"HEAD\" parts=\"TAIL\"/></a></set>",
                      {}, "XML parse error: attribute \"parts\" is given twice", 2, 13},
        StructureCase{"ColumnsCountCharacters",
                      "<set>\n<a name=\"\xE9\xBE\x99\"/><a name=\"B\" kind=\"DRAGON\"/></set>", {"\xE9\xBE\x99"},
                      "\"DRAGON\" is not one of the KIND names", 2, 14},
        StructureCase{"InvalidUtf8InANameRegistersNothing",
                      "<set>\n<a name=\"A\"/>\n<a name=\"R\xFFx\"/></set>", {},
                      "XML parse error: invalid UTF-8: byte 0xFF", 3, 11},
        StructureCase{"InvalidUtf8InText", "<set><a name=\"A\"><button>\xE9\xBE</button></a></set>", {},
                      "XML parse error: invalid UTF-8: byte 0xE9", 1, 26},
        StructureCase{"OverlongUtf8", "<set><a name=\"\xC0\xAF\"/></set>", {},
                      "XML parse error: invalid UTF-8: byte 0xC0", 1, 15},
        StructureCase{"Utf8OfASurrogate", "<set>\n<a name=\"\xED\xA0\x80\"/></set>", {},
                      "XML parse error: invalid UTF-8: byte 0xED", 2, 10},
        StructureCase{"Utf8BeyondTheLastCharacter", "<set><a name=\"\xF4\x90\x80\x80\"/></set>", {},
                      "XML parse error: invalid UTF-8: byte 0xF4", 1, 15},
        StructureCase{"InvalidUtf8InAComment", "<set><a name=\"A\"/></set><!-- \x80 -->", {},
                      "XML parse error: invalid UTF-8: byte 0x80", 1, 30},
        StructureCase{"ReferenceToASurrogate", "<set><a name=\"A\"/>\n<a name=\"&#xD800;\"/></set>", {},
                      "XML parse error: attribute \"name\": a character reference stands for no character", 2, 1},
        StructureCase{"ReferenceBeyondTheLastCharacter", "<set><a name=\"A\"><button>&#x110000;</button></a></set>",
                      {}, "XML parse error: a character reference stands for no character", 1, 26},
        StructureCase{"FourByteCharactersAreRead",
                      "<set><a name=\"\xF0\x9F\xA6\x96\"><button>&#x1F996;</button></a></set>",
                      {"\xF0\x9F\xA6\x96"}, nullptr, 0, 0},
        StructureCase{"LinesCountFromTheUntrimmedText",
                      "\n\n  <set>\n<a name=\"A\" interact=\"NONE\"/></set>", {}, "attribute \"interact\"",
                      4, 1}),
    [](const auto& info) { return info.param.name; });

// Pins the whole message: file, line and column, then the context, then the reason, which ends
// with the accepted names.
TEST(ActorSetReaderTest, MessageNamesFileLineActorRuleAndValue) {
  ActorTable table;
  auto error = Read("<set>\n  <actor name=\"Rex\">\n    <finger action=\"EAT\" type=\"TOUCH\" "
                    "parts=\"HEAD,\"/>\n  </actor>\n</set>",
                    table);
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()),
            "Dinoset.xml:3:5: actor \"Rex\": finger: attribute \"parts\": empty item 2 in list "
            "\"HEAD,\"; expected one of the PartOfBody names (NULL, HEAD, BODY, BUTT, TAIL) or a "
            "number between the commas");
  EXPECT_EQ(error->context(), "actor \"Rex\": finger");
  // Byte offset of the finger element: 6 for the first line with its line break, 21 for the actor
  // line, and 4 blanks of indentation make 31.
  EXPECT_EQ(error->offset(), 31u);

  ActorTable second;
  // The first unnamed actor reads without error, so the failure belongs to the second. With no
  // name to show, the context gives the actor's position, counted from 1.
  auto unnamed = Read("<set><a/><a kind=\"x\"/></set>", second);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->context(), "actor #2 (no name)");
}

// A document that does not parse has no current actor or rule, so the context is just "document"
// and the parser's own description follows the fixed prefix.
TEST(ActorSetReaderTest, ParseErrorCarriesTheParsersMessage) {
  ActorTable table;
  auto error = Read("<set>\n<a name=\"A\"></b>\n</set>", table);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->context(), "document");
  EXPECT_EQ(error->reason(), "XML parse error: Start-end tags mismatch");
  EXPECT_EQ(error->line(), 2u);
}

// One table serves several books, so names must be unique across all of them, not just within a
// file.
TEST(ActorSetReaderTest, DuplicateNameAcrossBooks) {
  ActorTable table;
  ASSERT_FALSE(Read(Set(R"(<a name="Rex"/><a name="Story"/>)"), table));
  // Calls the reader directly because Read() always passes the Dino folder and file name, and this
  // test needs a second book.
  try {
    ReadActorSet(Set("<a name=\"Ptero\"/>\n<a name=\"Rex\"/><a name=\"Z\"/>"), "books/Other/", table,
                 "Otherset.xml");
    // FAIL() records the failure and returns from the test; by default it does not throw, so the
    // handler below is not entered.
    FAIL() << "Rex registered twice";
  } catch (const ActorSetError& e) {
    EXPECT_EQ(e.file(), "Otherset.xml");
    EXPECT_EQ(e.line(), 2u);
    EXPECT_THAT(e.reason(), HasSubstr("\"Rex\" is already registered"));
    EXPECT_THAT(e.reason(), HasSubstr("books/Dino/Rex/")) << "names the first definition";
  }
  // Ptero came before the duplicate and stays registered; Z came after it and was not reached.
  EXPECT_EQ(Names(table), (std::vector<std::string>{"Rex", "Story", "Ptero"}));
  // The first definition is kept: the rejected actor would have had a path under "books/Other/".
  EXPECT_EQ(table.Find("Rex")->path, "books/Dino/Rex/");
}

// name, otherPath, mainModel, sound and stepsound are all checked, and the reason must name the
// attribute at fault.
TEST(ActorSetReaderTest, NamesUsedInPathsStayInsideTheBookFolder) {
  struct Case {
    const char* actor;
    const char* attribute;  // nullptr: reads
  };
  // Rejected are ".." as a path component, a leading slash and a backslash. Subfolders such as
  // "shared/Herd" are allowed, and so are two dots within a longer name, as in "Rex..v2", so the
  // check cannot be a plain search for "..".
  const Case cases[] = {
      {R"(<a name="../Rex"/>)", "name"},
      {R"(<a name="Rex" otherPath="../../etc"/>)", "otherPath"},
      {R"(<a name="Rex" otherPath="/abs"/>)", "otherPath"},
      {R"(<a name="Rex" otherPath="a\b"/>)", "otherPath"},
      {R"(<a name="Rex" mainModel="../x"/>)", "mainModel"},
      {R"(<a name="Rex"><finger action="EAT" type="TOUCH" parts="HEAD" sound="../../x.mp3"/></a>)",
       "sound"},
      {R"(<a name="Rex"><state step="A1" type="TOUCH" Position="ONE" stepsound="/x.mp3"/></a>)",
       "stepsound"},
      {R"(<a name="Rex" otherPath="shared/Herd" mainModel="Rex..v2"/>)", nullptr},
      {R"(<a name="Rex"><finger action="EAT" type="TOUCH" parts="HEAD" sound="sounds/a.mp3"/></a>)",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actor);
    ActorTable table;
    auto error = Read(Set(c.actor), table);
    if (!c.attribute) {
      EXPECT_FALSE(error) << error->what();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_THAT(error->reason(), HasSubstr("attribute \"" + std::string(c.attribute) + "\""));
    EXPECT_THAT(error->reason(), HasSubstr("inside the book folder"));
    EXPECT_EQ(table.Size(), 0u);
  }
}

// The input asks for things that need objects later, such as a sound and three string states, yet
// reading records only names and numbers. The members that hold such objects must still be empty
// afterwards, and acting and step keep their initial values.
TEST(ActorSetReaderTest, RunTimeMembersStayEmpty) {
  ActorTable table;
  const ARActor& a = ReadOne(table, R"(<actor name="S" interact="STRING" stateNum="3">
      <finger action="EAT" type="TOUCH" parts="HEAD" sound="a.mp3"/></actor>)");
  EXPECT_FALSE(a.isResetAni);
  EXPECT_FALSE(a.MainModel);
  EXPECT_EQ(a.acting, ACTION::STANDBY);
  EXPECT_EQ(a.step, ScenenStateStep::A1);
  EXPECT_FALSE(a.function.Narrate || a.function.Song || a.stringStep.OneStepAC);
  EXPECT_FALSE(a.fingerEvents.at(0).sound);
}

// The loader worker reads while the main thread looks targets up.
TEST(ActorSetReaderTest, ReadingOnAWorkerWhileTheMainThreadLooksUp) {
  std::string text = "<set>";
  constexpr int kActors = 300;
  // Every actor has the same shape: kind ANIMAL, one button and one finger rule with two parts.
  // The lookup loop relies on this to recognise a record that is only partly filled.
  for (int i = 0; i < kActors; ++i)
    text += "<a name=\"A" + std::to_string(i) + "\" kind=\"ANIMAL\"><button>x</button>"
            "<finger action=\"EAT\" type=\"TOUCH\" parts=\"HEAD,TAIL\"/></a>";
  text += "</set>";
  ActorTable table;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ReadActorSet(text, kFolder, table, kFile);
    // Set after the last actor has been registered, which ends the lookup loop. An exception
    // leaving this lambda would terminate the whole program, so the document must be valid.
    done = true;
  });
  int incomplete = 0;
  while (!done.load()) {
    // Steps of 13 probe 24 actors spread over the document, from A0 to A299. The target name is
    // the actor name with "_0" added. A null result just means the actor is not registered yet and
    // is not counted. An actor that is found must be complete, so the reader has to finish a
    // record before registering it and must not move it afterwards.
    for (int i = 0; i < kActors; i += 13)
      if (const ARActor* a = table.FindByTarget("A" + std::to_string(i) + "_0"))
        if (a->kind != KIND::ANIMAL || a->buttons.size() != 1 || a->fingerEvents.size() != 1 ||
            a->fingerEvents[0].parts.size() != 2)
          ++incomplete;
  }
  // Must come before the final checks and before text, table and done go out of scope, because the
  // worker refers to all three. Destroying a thread that is still joinable would end the program.
  worker.join();
  // Mismatches are counted in the loop and checked once here, so a fault gives one failure instead
  // of one for every lookup.
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(table.Size(), static_cast<size_t>(kActors));
}

}  // namespace
}  // namespace quandelle
