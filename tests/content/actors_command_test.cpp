// `quandelle actors`: the built program run on small fixture books.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::ordered_json;

// Runs the built program through the shell on fixture books and checks its exit code, the JSON on
// standard output and the message on standard error. RunActors quotes the folders into one command
// line, sends each stream to its own temporary file and returns the results in an Outcome. Keys,
// Names and Lines then reduce the output to plain values that a test can compare in one step. JSON
// is parsed into the ordered type, so the order of keys is checked as well as their names.
// Expected paths are built from the same folder strings that go into the command.
const std::string kBooks = std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/books/";

// The code stays -1 unless the command exits normally, so a run that was killed cannot pass for
// exit code 0 or 1.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps every byte as written. A file that cannot be opened gives an empty string, not
// an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Inside single quotes the shell treats every character literally except the quote itself. That
// one is written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Outcome RunActors(const std::vector<std::string>& dirs) {
  static std::atomic<int> counter{0};
  // The process id keeps test processes running side by side apart, and the counter keeps runs
  // within one process apart, so no run reads another's output.
  const std::string base = ::testing::TempDir() + "actors_cli_" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++);
  std::string command = ShellQuote(QUANDELLE_BINARY) + " actors";
  for (const auto& d : dirs) command += " " + ShellQuote(d);
  command += " >" + ShellQuote(base + ".out") + " 2>" + ShellQuote(base + ".err");
  // The call returns only when the command has ended, so both files are complete before they are
  // read.
  const int status = std::system(command.c_str());
  Outcome run;
  // The result of std::system is a wait status, not the exit code, and has to be unpacked before
  // it can be compared with 0 or 1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(base + ".out");
  run.err = Slurp(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return run;
}

std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::vector<std::string> Names(const json& actors) {
  std::vector<std::string> names;
  for (const auto& a : actors) names.push_back(a.at("name").get<std::string>());
  return names;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. A count of
// 1 therefore also shows that the message ends its line.
int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(ActorsCommandTest, PrintsTheTableAsJson) {
  const Outcome run = RunActors({kBooks + "Alpha"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json actors = json::parse(run.out);
  ASSERT_TRUE(actors.is_array());
  // Fatal on a mismatch, because indexing a const array past its end is undefined.
  ASSERT_EQ(actors.size(), 2u);

  const json& rex = actors[0];
  // Compares names and order together. Spellings such as "stepFineerEvents" are part of the
  // printed format, so changing one in the program fails here.
  EXPECT_EQ(Keys(rex), (std::vector<std::string>{
                           "name", "path", "otherName", "WALK_SPEED", "interact", "stateAllNum",
                           "type", "exisHowlAudio", "exisClawAudio", "mainModelName", "buttons",
                           "fingerEvents", "stepFineerEvents", "kind", "ParticleName",
                           "andClassName", "isResetAni", "offset", "offset0", "offset1"}));
  EXPECT_EQ(rex["name"], "Rex");
  EXPECT_EQ(rex["path"], kBooks + "Alpha/Rex/");
  // A field without a value is printed as null and its key stays in the object.
  EXPECT_TRUE(rex["otherName"].is_null());
  EXPECT_EQ(rex["WALK_SPEED"], 40.0);
  EXPECT_EQ(rex["interact"], "AND");
  EXPECT_EQ(rex["stateAllNum"], 0);
  EXPECT_EQ(rex["type"], "MODEL");
  EXPECT_EQ(rex["exisHowlAudio"], true);
  EXPECT_EQ(rex["exisClawAudio"], false);
  EXPECT_EQ(rex["mainModelName"], "Rex");
  EXPECT_EQ(rex["buttons"], json({"ClawButton", "HowlButton"}));
  EXPECT_EQ(rex["kind"], "ANIMAL");
  EXPECT_TRUE(rex["ParticleName"].is_null());
  EXPECT_EQ(rex["andClassName"], "Dino");
  EXPECT_EQ(rex["isResetAni"], false);
  EXPECT_TRUE(rex["offset"].is_null());
  EXPECT_EQ(rex["offset0"], "left");
  EXPECT_EQ(rex["offset1"], "right");
  ASSERT_EQ(rex["fingerEvents"].size(), 2u);
  const json& head = rex["fingerEvents"][0];
  EXPECT_EQ(Keys(head), (std::vector<std::string>{"type", "parts", "action", "soundNane"}));
  EXPECT_EQ(head["type"], "TOUCH");
  // Repeated items in a list are kept, not merged.
  EXPECT_EQ(head["parts"], json({"HEAD", "HEAD"}));
  EXPECT_EQ(head["action"], "SOUND");
  EXPECT_EQ(head["soundNane"], "head.mp3");
  EXPECT_TRUE(rex["fingerEvents"][1]["soundNane"].is_null());
  EXPECT_EQ(rex["fingerEvents"][1]["type"], "DOUBLETOUCH");
  // An empty list is printed as [], unlike a missing single value, which is null.
  EXPECT_EQ(rex["stepFineerEvents"], json::array());

  const json& garden = actors[1];
  // The folder follows otherName when there is one: Garden lies in Park/, while Rex, whose
  // otherName is null, lies in Rex/.
  EXPECT_EQ(garden["path"], kBooks + "Alpha/Park/");
  EXPECT_EQ(garden["otherName"], "Park");
  EXPECT_EQ(garden["mainModelName"], "GardenModel");
  EXPECT_EQ(garden["interact"], "OTHER");
  EXPECT_EQ(garden["kind"], "OTHEROBJECT");
  EXPECT_EQ(garden["ParticleName"], "Leaves");
  EXPECT_EQ(garden["buttons"], json::array());
  ASSERT_EQ(garden["stepFineerEvents"].size(), 1u);
  const json& tree = garden["stepFineerEvents"][0];
  EXPECT_EQ(Keys(tree), (std::vector<std::string>{"type", "pares", "step", "objName",
                                                   "stepSoundName", "resetAni"}));
  EXPECT_EQ(tree["pares"], json({"ONE", "FIVE"}));
  EXPECT_EQ(tree["step"], "A2");
  EXPECT_EQ(tree["objName"], "Tree");
  EXPECT_EQ(tree["stepSoundName"], "tree.mp3");
  EXPECT_EQ(tree["resetAni"], true);
}

TEST(ActorsCommandTest, BookFolderGetsOneTrailingSlash) {
  for (const std::string& dir : {kBooks + "Alpha", kBooks + "Alpha/"}) {
    SCOPED_TRACE(dir);
    const Outcome run = RunActors({dir});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)[0]["path"], kBooks + "Alpha/Rex/");
  }
}

TEST(ActorsCommandTest, FailureMidwayPrintsTheActorsBeforeIt) {
  const Outcome run = RunActors({kBooks + "Broken"});
  EXPECT_EQ(run.code, 1);
  // Standard output must still parse as a complete JSON array although the run failed.
  EXPECT_EQ(Names(json::parse(run.out)), (std::vector<std::string>{"Good"}));
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  // List items are counted from 1, and the trailing comma opens a second, empty one: "HEAD," holds
  // HEAD as item 1 and nothing as item 2.
  EXPECT_THAT(run.err, HasSubstr(kBooks + "Broken/Brokenset.xml:5:5: actor \"Bad\": finger: "
                                          "attribute \"parts\": empty item 2 in list \"HEAD,\""));
}

TEST(ActorsCommandTest, NameRepeatedAcrossBooksFails) {
  const Outcome run = RunActors({kBooks + "Alpha", kBooks + "Beta"});
  EXPECT_EQ(run.code, 1);
  // Ptero comes from Beta and precedes the second Rex there, so the failing book still contributes
  // the actors read before the clash.
  EXPECT_EQ(Names(json::parse(run.out)), (std::vector<std::string>{"Rex", "Garden", "Ptero"}));
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr(kBooks + "Beta/Betaset.xml:3:3: actor \"Rex\": "));
  EXPECT_THAT(run.err, HasSubstr("already registered"));
}

TEST(ActorsCommandTest, BooksAfterAFailureAreNotRead) {
  const Outcome run = RunActors({kBooks + "Broken", kBooks + "Alpha"});
  EXPECT_EQ(run.code, 1);
  // Rex and Garden from Alpha would follow Good if reading went on after the failure.
  EXPECT_EQ(Names(json::parse(run.out)), (std::vector<std::string>{"Good"}));
}

TEST(ActorsCommandTest, MissingSetFileFails) {
  const Outcome run = RunActors({kBooks + "Alpha", kBooks + "NoSuchBook"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(Names(json::parse(run.out)), (std::vector<std::string>{"Rex", "Garden"}));
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  // Only the start of the message is compared; the reason after the last colon may vary.
  EXPECT_THAT(run.err, StartsWith("quandelle actors: cannot read \"" + kBooks +
                                  "NoSuchBook/NoSuchBookset.xml\": "));
}

TEST(ActorsCommandTest, DemoBookReads) {
  const std::string demo = std::string(QUANDELLE_SOURCE_DIR) + "/demo/Data/Datasets/Akonglong";
  const Outcome run = RunActors({demo});
  ASSERT_EQ(run.code, 0) << run.err;
  const json actors = json::parse(run.out);
  EXPECT_EQ(Names(actors),
            (std::vector<std::string>{"Rex", "Story", "Herd", "Garden", "Stone", "Truck", "Plane"}));
  // Index 2 is Herd, whose folder is named Sheep, so the path cannot simply repeat the actor's
  // name.
  EXPECT_EQ(actors[2]["path"], demo + "/Sheep/");
}

}  // namespace
