// The whole-book checker: the demo book passes with no problem, and a book
// with one fault each gives exactly the lines that name it. Each broken book
// is a copy of the demo book with one change: a set file edit, a file
// removed, renamed or replaced, or a package whose glTF document is edited.
#include "app/book_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../support/temp_path.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Root of the source tree, from a macro that the build has to define. The demo book and the model
// fixtures are found through it, so the tests do not depend on the folder they are started in.
const fs::path kSource = QUANDELLE_SOURCE_DIR;
// The one good book that the tests start from. Nothing here writes to it: faults are made in
// copies, so a failed test cannot spoil the next one.
const fs::path kDemoBook = kSource / "demo/Data/Datasets/Akonglong";

// Reads a whole file in binary mode, so packages and .dat files keep their exact bytes. A file
// that cannot be opened gives an empty string, not an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content of a file, or creates it; its folder must exist already. Binary mode
// keeps line ends and package bytes as given.
void Spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A copy of the demo book in a folder of this test's own, to break.
class Book {
 public:
  // The book sits one level down, in a folder still called Akonglong, because the set file's name
  // is built on the folder's name. The extra level also leaves room beside it for a second book
  // that goes away with the same root.
  Book() : root_(testing::UniqueTempPath("check")), dir_(root_ / "Akonglong") {
    // Clears what an earlier run may have left at this path, so that the copy holds the demo's
    // files and nothing else.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The target folder does not exist yet, so the copy creates it and puts the demo's content
    // directly inside. Only that last level is created, which is why the root has to be made
    // first.
    fs::copy(kDemoBook, dir_, fs::copy_options::recursive);
  }
  // Removes the whole root, so files that a test put beside the book go too.
  ~Book() { fs::remove_all(root_); }

  // The reference is valid only as long as this Book lives; the folder behind it is deleted with
  // the object.
  const fs::path& Dir() const { return dir_; }

  // Replaces the first `from` in a file of the book; the text must be there.
  void Replace(const std::string& file, const std::string& from, const std::string& to) {
    // Works on the whole text in memory and writes it back. Only the first match changes, so
    // `from` must be long enough to pick the intended place: "<button>HowlButton" rather than
    // "button".
    std::string text = Slurp(dir_ / file);
    const size_t at = text.find(from);
    // Without this check a demo book that has changed its wording would make the replace below
    // throw out_of_range, with no hint of which text was missing. The assertion leaves only this
    // method; the test goes on, marked as failed.
    ASSERT_NE(at, std::string::npos) << file << " has no " << from;
    text.replace(at, from.size(), to);
    Spit(dir_ / file, text);
  }
  // remove_all takes a single file or a whole folder such as "Stone". It returns how many entries
  // it removed, so a name that is not there gives 0 and fails the assertion.
  void Remove(const std::string& file) { ASSERT_TRUE(fs::remove_all(dir_ / file)) << file; }
  // Throws if `from` does not exist. Many cases change nothing but the case of a letter, which
  // makes a different file only where file names are case-sensitive.
  void Rename(const std::string& from, const std::string& to) { fs::rename(dir_ / from, dir_ / to); }
  // Overwrites a file of the book or adds a new one; both uses occur below, "Truck/horn.mp3" for
  // the first and "mybook.xml" for the second.
  void Write(const std::string& file, const std::string& bytes) { Spit(dir_ / file, bytes); }

  // Edits the glTF document (the JSON chunk) of a package of the book.
  void EditPackage(const std::string& file, const std::function<void(json&)>& edit) {
    // A binary glTF file is a 12-byte header, then chunks, each with a 4-byte length, a 4-byte
    // type and its data. The JSON chunk comes first, so its length is at byte 12 and its text at
    // byte 20. The method takes the file apart there, lets `edit` change the parsed document, and
    // joins it again with new lengths.
    const std::string bytes = Slurp(dir_ / file);
    uint32_t jsonLength = 0;
    // Copied byte by byte, since the position in the string need not be aligned for a uint32_t.
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    json doc = json::parse(bytes.substr(20, jsonLength));
    edit(doc);
    // The dumped text rarely has its old length, and chunks must end on a 4-byte boundary. Spaces
    // are the padding the format allows in JSON: 1001 bytes grow to 1004, and 1004 stay as they
    // are.
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    // Kept as it is, chunk header included. Offsets in the document count from the start of the
    // binary data, not of the file, so they still hold when the JSON grows or shrinks.
    const std::string rest = bytes.substr(20 + jsonLength);  // the binary chunk
    // Keeps the magic and the version; the total length in the last four of these bytes is still
    // the old one and is overwritten at the end.
    std::string out = bytes.substr(0, 12);
    // Appends the four bytes in the machine's own order. The format wants the lowest byte first,
    // so this relies on a little-endian machine: 0x4E4F534A then lands as 4A 53 4F 4E, the letters
    // J, S, O, N.
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    // The chunk length counts the padding spaces, so it must be taken after they are added.
    u32(static_cast<uint32_t>(text.size()));
    u32(0x4E4F534A);  // "JSON"
    out += text + rest;
    // Known only once everything is joined. With 1004 bytes of JSON and a binary chunk of 500
    // bytes, header included, it is 12 + 8 + 1004 + 500 = 1524; it goes into the header at byte 8.
    const uint32_t total = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 8, &total, 4);
    Spit(dir_ / file, out);
  }

  // The check's lines with the book's folder written BOOK/.
  std::vector<std::string> Check(const std::vector<std::string>& moreDirs = {}) const {
    // This book goes first and the others after it. The order matters for names shared between
    // books: the error is reported at the later one.
    std::vector<std::string> dirs{dir_.string()};
    dirs.insert(dirs.end(), moreDirs.begin(), moreDirs.end());
    std::vector<std::string> lines;
    // Ends in a slash, so a neighbouring folder whose name merely begins with the same letters is
    // left alone.
    const std::string prefix = dir_.string() + "/";
    // The loop refers to a member of the report that CheckBooks returns, which keeps the whole
    // temporary report alive until the loop ends.
    for (const CheckProblem& p : CheckBooks(dirs).problems) {
      std::string line = FormatProblem(p);
      // Replaces each occurrence, as the path can stand in the message too, for example after
      // "--out". The loop ends because "BOOK/" does not contain the prefix. The expected lines can
      // then be fixed text although the temporary folder differs.
      for (size_t at; (at = line.find(prefix)) != std::string::npos;) line.replace(at, prefix.size(), "BOOK/");
      lines.push_back(line);
    }
    return lines;
  }

 private:
  // Must stay declared before dir_: members are initialised in the order of declaration, and dir_
  // is built from root_.
  fs::path root_;
  fs::path dir_;
};

// Changes the first node with this name; a node without a name counts as "". Other parts of a glTF
// document refer to nodes by index, so the hierarchy, meshes and animation targets stay as they
// were and the name is the only fault.
void RenameNode(json& doc, const std::string& from, const std::string& to) {
  for (auto& node : doc["nodes"])
    if (node.value("name", "") == from) {
      node["name"] = to;
      return;
    }
  // Reached when no node matched. Without it a changed demo model would leave the package
  // unbroken, and the test would fail only later, on a missing line. FAIL returns without a value,
  // so this function has to be void.
  FAIL() << "no node " << from;
}

// The same for clips: the first animation with this name gets the new one, while its channels and
// samplers are untouched. "STANDBY" to "Standby" thus leaves a clip that still plays but is not
// found under the name asked for.
void RenameAnimation(json& doc, const std::string& from, const std::string& to) {
  for (auto& a : doc["animations"])
    if (a.value("name", "") == from) {
      a["name"] = to;
      return;
    }
  FAIL() << "no animation " << from;
}

// The ground for the cases below: since the untouched book gives no line, each line from a broken
// copy comes from its one change.
TEST(BookCheck, TheDemoBookHasNoProblem) {
  const BookCheckReport report = CheckBooks({kDemoBook.string()});
  std::vector<std::string> lines;
  for (const auto& p : report.problems) lines.push_back(FormatProblem(p));
  // Compares the formatted lines with an empty list instead of counting them, so a failure prints
  // the problems themselves.
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(report.Summary(), "1 book checked: no problems");
}

// One case of the parameterised test. `name` becomes the end of the test's name, so it may hold
// only letters, digits and underscores and must be unique within its suite.
struct Fault {
  const char* name;
  // Makes the fault in a fresh copy of the demo book.
  std::function<void(Book&)> make;
  // The complete output expected, in order. One fault can give several lines: a renamed page in
  // "ActorWithoutAPage" upsets the .dat check, the actor and the page, so it lists three.
  std::vector<std::string> lines;
};

// The set file's name is the book folder's name followed by "set.xml", as "Secondset.xml" in the
// folder "Second" further down shows. The line and column numbers expected below are places in
// this file, so adding or removing a line in the demo's copy shifts them.
const char* const kSet = "Akonglongset.xml";

// Carries no state of its own. The four suites below (SetFile, Files, Models, DataSets) all feed
// this one test body.
class BrokenBook : public ::testing::TestWithParam<Fault> {};

// Builds a new copy for each case, breaks it and compares the whole list, so an extra line, a
// missing one or another order fails as well as a wrong text.
TEST_P(BrokenBook, GivesExactlyTheLinesThatNameItsFault) {
  Book book;
  GetParam().make(book);
  EXPECT_EQ(book.Check(), GetParam().lines);
}

// ---- the set file ----------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    SetFile, BrokenBook,
    ::testing::Values(
        Fault{"ReaderError",
              [](Book& b) { b.Replace(kSet, "parts=\"BODY\"", "parts=\"BODY,\""); },
              {"BOOK/Akonglongset.xml:17:5: error: actor \"Rex\": finger: attribute \"parts\": empty item 2 in list "
               "\"BODY,\"; expected one of the PartOfBody names (NULL, HEAD, BODY, BUTT, TAIL) or a number between the "
               "commas; the player reads no actor from here on and tracks no page of this book"}},
        Fault{"FingerCaseSlip",
              [](Book& b) { b.Replace(kSet, "<finger action=\"JUMP\"", "<Finger action=\"JUMP\""); },
              {"BOOK/Akonglongset.xml:17:5: warning: actor \"Rex\": element <Finger> is skipped; did you mean "
               "<finger>?"}},
        Fault{"UnknownElement",
              [](Book& b) { b.Replace(kSet, "<button>ClawButton</button>", "<sound>roar.mp3</sound>"); },
              {"BOOK/Akonglongset.xml:14:5: warning: actor \"Rex\": element <sound> is skipped; remove it; an actor's "
               "children are <class>, <button>, <finger>, <state>"}},
        Fault{"SoundAttributeMisspelt",
              [](Book& b) { b.Replace(kSet, "sound=\"butt.mp3\"", "sond=\"butt.mp3\""); },
              {"BOOK/Akonglongset.xml:18:53: warning: actor \"Rex\": finger: attribute \"sond\" is not read; did you "
               "mean \"sound\"?"}},
        Fault{"StepSoundAttributeInTheWrongCase",
              [](Book& b) { b.Replace(kSet, "stepsound=\"pond.mp3\"", "stepSound=\"pond.mp3\""); },
              {"BOOK/Akonglongset.xml:30:67: warning: actor \"Garden\": state: attribute \"stepSound\" is not read; "
               "did you mean \"stepsound\"?"}},
        Fault{"ActorAttributeUnknown",
              [](Book& b) { b.Replace(kSet, "<actor name=\"Stone\"", "<actor colour=\"grey\" name=\"Stone\""); },
              {"BOOK/Akonglongset.xml:34:10: warning: actor \"Stone\": attribute \"colour\" is not read; remove it; "
               "an actor's attributes are name, otherPath, interact, kind, offset, offset0, offset1, stateNum, "
               "className, mainModel"}},
        Fault{"ButtonAbbreviated",
              [](Book& b) { b.Replace(kSet, "<button>HowlButton", "<button>HowlBtn"); },
              {"BOOK/Akonglongset.xml:15:5: warning: actor \"Rex\": button \"HowlBtn\" is not a button of the panel; "
               "did you mean \"HowlButton\"?"}},
        Fault{"SpeechButtonListed",
              [](Book& b) { b.Replace(kSet, "<button>HowlButton", "<button>ChineseButton"); },
              {"BOOK/Akonglongset.xml:15:5: warning: actor \"Rex\": button \"ChineseButton\" is a speech button, "
               "always shown; remove it; <button> lists only the right-hand column",
               // Without its howl button the panel no longer asks for the clip; nothing else changes.
              }},
        Fault{"ClassNameMisspelt",
              [](Book& b) { b.Replace(kSet, "<class name=\"Mechanics\">", "<class name=\"Mechanic\">"); },
              {"BOOK/Akonglongset.xml:22:5: warning: actor \"Story\": <class name=\"Mechanic\"> is skipped; did you "
               "mean \"Mechanics\"?"}},
        Fault{"ClassItemMisspelt",
              [](Book& b) { b.Replace(kSet, "name=\"ClawAudio\"", "name=\"ClawAudo\""); },
              {"BOOK/Akonglongset.xml:12:7: warning: actor \"Rex\": class \"NormalAnimals\": item \"ClawAudo\" is "
               "skipped; did you mean \"ClawAudio\"?"}},
        Fault{"OffsetInTheWrongCase",
              [](Book& b) { b.Replace(kSet, "offset=\"right\"", "offset=\"Right\""); },
              {"BOOK/Akonglongset.xml:35:3: warning: actor \"Truck\": offset \"Right\" moves nothing (only \"left\" "
               "and \"right\" do); did you mean \"right\"?"}},
        Fault{"StoryWithoutAnEnd",
              [](Book& b) { b.Replace(kSet, "stateNum=\"3\"", "stateNum=\"0\""); },
              {"BOOK/Akonglongset.xml:21:3: warning: actor \"Story\": stateNum 0 is not 1 to 5: the story runs through "
               "all five stages and never ends; set stateNum to the number of stages"}},
        Fault{"TapRuleOnAStory",
              [](Book& b) {
                // The rule is put right behind the opening tag, on the same line, so no later line
                // moves. The tag has two spaces before it and is 51 characters long, so <finger>
                // starts at column 54, the column in the expected line.
                b.Replace(kSet, "<actor name=\"Story\" interact=\"STRING\" stateNum=\"3\">",
                          "<actor name=\"Story\" interact=\"STRING\" stateNum=\"3\">"
                          "<finger action=\"JUMP\" type=\"TOUCH\" parts=\"BODY\"/>");
              },
              {"BOOK/Akonglongset.xml:21:54: warning: actor \"Story\": tap rules (<finger>) are used only by AND "
               "actors; this one is STRING; remove them, or make it interact=\"AND\""}},
        Fault{"ZoneNull",
              [](Book& b) { b.Replace(kSet, "parts=\"BUTT\"", "parts=\"BUTT,NULL\""); },
              {"BOOK/Akonglongset.xml:18:5: warning: actor \"Rex\": tap rule 3: zone NULL never fires; use HEAD, BODY, "
               "BUTT or TAIL"}},
        Fault{"KindWithoutAName",
              [](Book& b) { b.Replace(kSet, "kind=\"PLANT\"", "kind=\"42\""); },
              {"BOOK/Akonglongset.xml:27:3: warning: actor \"Garden\": kind 42 is no KIND value: it behaves as "
               "OTHEROBJECT; use one of HUMAN, ANIMAL, BIRD, AQUATIC, INSECT, PLANT, VEHICLE, AIRCRAFT, ELECTRICAL, "
               "WEAPON, FOOD, SHIP, OTHEROBJECT"}},
        Fault{"SetFileInTheWrongCase",
              [](Book& b) { b.Rename(kSet, "akonglongSet.xml"); },
              {"BOOK/Akonglongset.xml: error: the book has no set file \"Akonglongset.xml\"; rename "
               "\"akonglongSet.xml\" to \"Akonglongset.xml\": file names are case-sensitive"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- files -----------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenBook,
    ::testing::Values(
        Fault{"SoundMissing",
              [](Book& b) { b.Remove("Rex/Claw.mp3"); },
              {"BOOK/Akonglongset.xml:9:3: error: actor \"Rex\" loads Rex/Claw.mp3, its claw sound, which is missing; "
               "add it (mp3)"}},
        Fault{"SoundInTheWrongCase",
              [](Book& b) { b.Rename("Rex/Rex_ch.MP3", "Rex/Rex_ch.mp3"); },
              {"BOOK/Akonglongset.xml:9:3: error: actor \"Rex\" loads Rex/Rex_ch.MP3, its name in Chinese, which is "
               "missing; rename \"Rex_ch.mp3\" to \"Rex_ch.MP3\": file names are case-sensitive"}},
        Fault{"RuleSoundMisspelt",
              [](Book& b) { b.Replace(kSet, "sound=\"head.mp3\"", "sound=\"haed.mp3\""); },
              {"BOOK/Akonglongset.xml:16:5: error: actor \"Rex\" loads Rex/haed.mp3, the sound of tap rule 1, which "
               "is missing; did you mean \"head.mp3\"? add it (mp3)"}},
        Fault{"StepSoundMissing",
              [](Book& b) { b.Remove("Garden/pond.mp3"); },
              {"BOOK/Akonglongset.xml:30:5: error: actor \"Garden\" loads Garden/pond.mp3, the sound of step rule 3, "
               "which is missing; add it (mp3)"}},
        Fault{"SoundDoesNotDecode",
              [](Book& b) { b.Write("Truck/horn.mp3", "this is not a sound"); },
              {"BOOK/Truck/horn.mp3: error: does not decode: cannot decode horn.mp3 as mp3: no MPEG audio frame found; encode it "
               "again as mp3 (MPEG Layer III)"}},
        Fault{"ActorFolderMissing",
              [](Book& b) { b.Remove("Stone"); },
              {"BOOK/Akonglongset.xml:34:3: error: actor \"Stone\": its folder \"Stone/\" is missing; make it and put "
               "the actor's model package and sounds in it"}},
        Fault{"PackageMissing",
              [](Book& b) { b.Rename("Truck/Truck.pak3d", "Truck/truck.pak3d"); },
              {"BOOK/Akonglongset.xml:35:3: error: actor \"Truck\": model package Truck/Truck.pak3d is missing; rename "
               "\"truck.pak3d\" to \"Truck.pak3d\": file names are case-sensitive"}},
        Fault{"PackageDoesNotLoad",
              [](Book& b) {
                // The fixture is read from the source tree and written under the name the actor
                // loads. A package that does not load gives this one line and no further ones
                // about its clips or colliders.
                b.Write("Stone/Stone.pak3d", Slurp(kSource / "tests/fixtures/models/bad-two-roots.pak3d"));
              },
              {"BOOK/Stone/Stone.pak3d: error: does not load: the default scene has 2 root nodes; one is expected; "
               "export it again as glTF binary following docs/content-format.md, \"Model packages\""}},
        Fault{"PackageWithAnOutsideImage",
              [](Book& b) {
                // Adds an image, a texture that uses it and a material that uses the texture,
                // linked by index 0, so the image is really part of the model. No shell.png is put
                // in the folder: the complaint is that the image lies outside the package, whether
                // or not the file exists. The doubled inner braces make a one-key object inside
                // the array.
                b.EditPackage("Stone/Stone.pak3d", [](json& doc) {
                  doc["images"] = json::array({{{"uri", "shell.png"}}});
                  doc["textures"] = json::array({{{"source", 0}}});
                  doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
                });
              },
              {"BOOK/Stone/Stone.pak3d: error: does not load: image 0 is the outside file \"shell.png\", which the "
               "player never reads: embed the image in the package (a glTF Binary export does); export it again as "
               "glTF binary following docs/content-format.md, \"Model packages\""}},
        Fault{"PackageWithANumberThatIsNoBoolean",
              [](Book& b) {
                // 1 and 0 are accepted as true and false, so 2 is the closest number that must be
                // refused. The message names the node "Stone", which is the first in the document.
                b.EditPackage("Stone/Stone.pak3d", [](json& doc) { doc["nodes"][0]["extras"]["active"] = 2; });
              },
              {"BOOK/Stone/Stone.pak3d: error: does not load: node \"Stone\": \"active\" must be true or false (or 1 "
               "or 0); export it again as glTF binary following docs/content-format.md, \"Model packages\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- models ----------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Models, BrokenBook,
    ::testing::Values(
        Fault{"IdleClipInTheWrongCase",
              [](Book& b) { b.EditPackage("Rex/Rex.pak3d", [](json& d) { RenameAnimation(d, "STANDBY", "Standby"); }); },
              {"BOOK/Akonglongset.xml:9:3: warning: actor \"Rex\": Rex/Rex.pak3d has no root clip \"STANDBY\", the "
               "idle an animal plays; did you mean \"Standby\"? clip names are case-sensitive: rename the animation "
               "\"STANDBY\""}},
        Fault{"TapRuleClipMissing",
              [](Book& b) { b.Replace(kSet, "action=\"JUMP\"", "action=\"EAT\""); },
              {"BOOK/Akonglongset.xml:17:5: warning: actor \"Rex\": Rex/Rex.pak3d has no root clip \"EAT\", which tap "
               "rule 2 plays; add an animation named \"EAT\" that no node claims"}},
        Fault{"TailZoneUnreachable",
              [](Book& b) { b.EditPackage("Rex/Rex.pak3d", [](json& d) { RenameNode(d, "Rex_tr\ttail", "Rex_Tail"); }); },
              {"BOOK/Akonglongset.xml:19:5: error: actor \"Rex\": no collider of Rex/Rex.pak3d gives the zone TAIL, "
               "which tap rule 4 needs; \"Rex_Tail\" has a collider but its name gives no zone: names are "
               "case-sensitive and must contain \"tr_tail\""}},
        Fault{"ButtonClipMissing",
              [](Book& b) { b.EditPackage("Rex/Rex.pak3d", [](json& d) { RenameAnimation(d, "WALK", "Walk"); }); },
              {"BOOK/Akonglongset.xml:9:3: warning: actor \"Rex\": Rex/Rex.pak3d has no root clip \"WALK\", which an "
               "animal walks with; did you mean \"Walk\"? clip names are case-sensitive: rename the animation \"WALK\"",
               "BOOK/Akonglongset.xml:9:3: warning: actor \"Rex\": Rex/Rex.pak3d has no root clip \"WALK\", which "
               "ClawButton plays; did you mean \"Walk\"? clip names are case-sensitive: rename the animation \"WALK\""}},
        Fault{"StageObjectMissing",
              [](Book& b) { b.EditPackage("Story/Story.pak3d", [](json& d) { RenameNode(d, "A2", "B2"); }); },
              {"BOOK/Akonglongset.xml:21:3: error: actor \"Story\": Story/Story.pak3d has no direct child \"A2\", the "
               "object of stage 2; add it below the root, starting inactive, with a collider"}},
        Fault{"EffectHolderMissing",
              [](Book& b) { b.Replace(kSet, ">Sparkles<", ">Sparks<"); },
              {"BOOK/Akonglongset.xml:21:3: warning: actor \"Story\": Story/Story.pak3d: the effect holder \"Sparks\" "
               "(ParticleName) is not found; make it the first child of the root: the player looks no further than "
               "the first child that has children"}},
        Fault{"RandomVariantWithoutABox",
              [](Book& b) { b.EditPackage("Sheep/Sheep3.pak3d", [](json& d) { RenameNode(d, "box", "Box"); }); },
              {"BOOK/Akonglongset.xml:26:3: error: actor \"Herd\": Sheep/Sheep3.pak3d has no object \"box\" with a "
               "collider; add one around the model: it is what a tap on a random actor hits"}},
        Fault{"StepRuleObjectMisspelt",
              [](Book& b) { b.Replace(kSet, "objName=\"Tree\"", "objName=\"Tre\""); },
              {"BOOK/Akonglongset.xml:28:5: warning: actor \"Garden\": Garden/Garden.pak3d has no object \"Tre\", the "
               "objName of step rule 1; did you mean \"Tree\"?"}},
        Fault{"SceneZoneUnreachable",
              [](Book& b) {
                // The zone comes from a word inside the node's name. "Sun_5" keeps its collider
                // but no longer contains "five", so the step rule for zone FIVE has nothing left
                // to hit.
                b.EditPackage("Garden/Garden.pak3d", [](json& d) { RenameNode(d, "Sun_five", "Sun_5"); });
              },
              {"BOOK/Akonglongset.xml:32:5: error: actor \"Garden\": no collider of Garden/Garden.pak3d gives the zone "
               "FIVE, which step rule 5 needs; give a node a collider and a name containing \"five\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- data sets -------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    DataSets, BrokenBook,
    ::testing::Values(
        Fault{"DataSetMissing",
              [](Book& b) { b.Remove("shuban.xml"); },
              {"BOOK/shuban.xml: error: data set \"shuban\" is missing: the player loads \"konglong_170929_part\", "
               "\"shuban\" from every book and tracks nothing of it when one is missing; make it with: quandelle "
               "dataset build shuban PICTURE=PAGE ... --out BOOK/"}},
        Fault{"BinaryMissing",
              [](Book& b) { b.Remove("konglong_170929_part.dat"); },
              {"BOOK/konglong_170929_part.dat: error: data set \"konglong_170929_part\" has no "
               "konglong_170929_part.dat: the player copies nothing after it and tracks nothing of the book; make it "
               "with: quandelle dataset build konglong_170929_part PICTURE=PAGE ... --out BOOK/"}},
        Fault{"BinaryNotOfThisFormat",
              [](Book& b) { b.Write("shuban.dat", "QDAT"); },
              {"BOOK/shuban.dat: error: does not hold the pages of its .xml: the file ends inside its header; make it "
               "with: quandelle dataset build shuban PICTURE=PAGE ... --out BOOK/"}},
        Fault{"BinaryOfOtherPages",
              [](Book& b) { b.Write("shuban.dat", Slurp(b.Dir() / "konglong_170929_part.dat")); },
              {"BOOK/shuban.dat: error: does not hold the pages of its .xml: target \"Garden\" of the .xml file is "
               "not in the .dat file; make it with: quandelle dataset build shuban PICTURE=PAGE ... --out BOOK/"}},
        Fault{"SizeInMillimetres",
              [](Book& b) { b.Replace("shuban.xml", "\"Truck\" width=\"0.21\"", "\"Truck\" width=\"210\""); },
              // The page's features were made for its printed size, so the .dat
              // disagrees too.
              {"BOOK/shuban.xml:6:3: error: page \"Truck\": width 210 is not a plausible printed size in metres; "
               "sizes are in metres: an A4 page is 0.21 wide and 0.297 high",
               "BOOK/shuban.dat: error: does not hold the pages of its .xml: target \"Truck\" is 210 x 0.297 m in the "
               ".xml file but 0.21 x 0.297 m in the .dat file; make it with: quandelle dataset build shuban "
               "PICTURE=PAGE ... --out BOOK/"}},
        Fault{"ActorWithoutAPage",
              [](Book& b) { b.Replace("shuban.xml", "\"Truck\"", "\"Truk\""); },
              {"BOOK/shuban.dat: error: does not hold the pages of its .xml: target \"Truk\" of the .xml file is not "
               "in the .dat file; make it with: quandelle dataset build shuban PICTURE=PAGE ... --out BOOK/",
               "BOOK/Akonglongset.xml:35:3: error: actor \"Truck\": no page of the data sets shows it; name a page "
               "\"Truck\" (or \"Truck_0\", \"Truck_1\") in one of konglong_170929_part, shuban",
               "BOOK/shuban.xml:6:3: warning: page \"Truk\" shows no actor; did you mean \"Truck\"?"}},
        Fault{"PageListedTwice",
              [](Book& b) { b.Replace("shuban.xml", "name=\"Cover\"", "name=\"Plane\""); },
              {"BOOK/shuban.xml:8:3: error: page \"Plane\" is listed twice; remove one"}},
        Fault{"DataSetUnderAnotherName",
              [](Book& b) { b.Write("mybook.xml", "<targets><target name=\"Rex\" width=\"0.2\" height=\"0.3\"/></targets>"); },
              {"BOOK/mybook.xml: warning: data set \"mybook\" is never loaded: the player loads only "
               "\"konglong_170929_part\", \"shuban\"; put its pages in one of those"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a second, very small book that is sound except for one actor name it shares with the
// first.
TEST(BookCheck, AnActorNameUsedByASecondBookIsAnErrorThere) {
  Book first;
  // Lies beside the first book under the same temporary root, so the destructor of `first` removes
  // it too.
  const fs::path second = first.Dir().parent_path() / "Second";
  fs::create_directories(second);
  // Both data sets are expected in every book; leaving one out would add lines about missing files
  // to the one this test is about.
  for (const char* f : {"konglong_170929_part.xml", "konglong_170929_part.dat", "shuban.xml", "shuban.dat"})
    fs::copy(first.Dir() / f, second / f);
  // The actor's folder comes along with its package and sounds, so that nothing is missing for the
  // second Stone either.
  fs::copy(first.Dir() / "Stone", second / "Stone", fs::copy_options::recursive);
  // The actor stands on the second line after two spaces, which gives the 2:3 in the expected
  // message.
  Spit(second / "Secondset.xml", "<actors>\n  <actor name=\"Stone\" interact=\"ALONE\"/>\n</actors>\n");
  // The first book is read first and registers "Stone"; the second then meets a name already
  // taken. Check shortens only the first book's path, so the line below begins with the full path
  // of the second but names the first as BOOK/.
  const auto lines = first.Check({second.string()});
  // Stops here if the count is wrong, since the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], second.string() + "/Secondset.xml:2:3: error: actor \"Stone\": actor name \"Stone\" is already "
                                        "registered (by the actor at \"BOOK/Stone/\"); names must be unique across all "
                                        "books; the player reads no actor from here on and tracks no page of this book");
}

// Puts together two faults known from the cases above: the misspelt <Finger> gives one warning and
// the missing claw sound one error. The summary has to count each kind separately and use the
// singular for one.
TEST(BookCheck, ErrorsComeFirstAndTheSummaryCountsBoth) {
  Book book;
  book.Replace(kSet, "<finger action=\"JUMP\"", "<Finger action=\"JUMP\"");
  book.Remove("Rex/Claw.mp3");
  const BookCheckReport report = CheckBooks({book.Dir().string()});
  // Must hold before the entries are read by index; a shorter list would otherwise be read past
  // its end.
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_EQ(report.problems[0].severity, CheckSeverity::Error);
  EXPECT_EQ(report.problems[1].severity, CheckSeverity::Warning);
  EXPECT_EQ(report.Summary(), "1 book checked: 1 error, 1 warning");
}

// Puts a function of the test's own in the place of the check of a .dat file, and looks at both
// directions: what it is given, and what becomes of its answer.
TEST(BookCheck, TheDataSetBinaryCheckIsAskedWithThePages) {
  Book book;
  std::vector<std::string> seen;
  BookCheckOptions options;
  // Returning nullopt means the file is in order; a returned text becomes a problem of the book.
  // The function captures `seen` by reference, so both must outlive the call of CheckBooks.
  options.checkDataSetBinary = [&](const std::string& dat, const std::vector<TargetDefinition>& pages)
      -> std::optional<std::string> {
    // Notes the file name without its temporary folder, together with the number of pages passed,
    // for example "shuban.dat:5".
    seen.push_back(fs::path(dat).filename().string() + ":" + std::to_string(pages.size()));
    if (dat.ends_with("shuban.dat")) return "holds no features of page \"Cover\"";
    return std::nullopt;
  };
  const BookCheckReport report = CheckBooks({book.Dir().string()}, options);
  // One call per data set, in this order, each with the pages of its own .xml: 4 and 5, not all 9
  // together.
  EXPECT_EQ(seen, (std::vector<std::string>{"konglong_170929_part.dat:4", "shuban.dat:5"}));
  ASSERT_EQ(report.problems.size(), 1u);
  // The text arrives in `what` exactly as returned, with nothing added before or after it.
  EXPECT_EQ(report.problems[0].what, "holds no features of page \"Cover\"");
}

// Covers the function that finds the names for "did you mean": it gives the one close name, or
// nullopt when there is none to offer.
TEST(NearMiss, FindsCaseSlipsSmallEditsAndAbbreviations) {
  const std::vector<std::string> names = {"ClawButton", "HowlButton", "FlyButton", "finger", "sound", "Position"};
  // Each pair is the given word and the expected suggestion, with nullptr for none. "HowlBtn"
  // lacks three letters of "HowlButton" and is still matched as an abbreviation, while "roar" and
  // "xy" resemble nothing. An exact name such as "sound" gives no suggestion either, as there is
  // nothing to correct, and neither does an empty word.
  const std::pair<const char*, const char*> cases[] = {
      {"position", "Position"}, {"Finger", "finger"},      {"sond", "sound"},     {"HowlBtn", "HowlButton"},
      {"FlyButon", "FlyButton"}, {"ClawButtn", "ClawButton"}, {"roar", nullptr},     {"xy", nullptr},
      {"", nullptr},             {"sound", nullptr},
  };
  for (const auto& [given, want] : cases) {
    // Adds the given word to a failure message; without it a failure in this loop would not say
    // which pair it belongs to.
    SCOPED_TRACE(given);
    const auto got = NearMiss(given, names);
    // `want` is a C string, so it is wrapped for a comparison by content; a null pointer must not
    // reach that constructor, hence the separate branch.
    if (want) EXPECT_EQ(got, std::optional<std::string>(want));
    else EXPECT_EQ(got, std::nullopt);
  }
}

}  // namespace
}  // namespace quandelle
