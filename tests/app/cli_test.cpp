// The command line as a user meets it: the built program run on the demo
// book and on copies of it with a fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../support/temp_path.h"
#include "platform/view/image_codec.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using quandelle::ImageCodec;
using quandelle::RgbImage;

// The demo content, the guide's script and the database tool are all found below this path,
// whatever folder the test is started in.
const fs::path kSource = QUANDELLE_SOURCE_DIR;

// The result of one run. The code -1 marks a program that didn't exit normally, and no expected
// code equals it.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Returns an empty string for a file that can't be opened, so a check for empty output can't tell
// the two apart.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> SlurpBytes(const fs::path& path) {
  const std::string bytes = Slurp(path);
  return {bytes.begin(), bytes.end()};
}

// Makes one shell word of any text. Inside single quotes the shell leaves all else alone, so only
// the quote itself needs care: it closes the word, adds an escaped quote and opens again, turning
// it's into 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Googletest builds a new object for each test, so each one gets a folder of its own, removed when
// the object goes.
class CliTest : public ::testing::Test {
 protected:
  CliTest() : dir(quandelle::testing::UniqueTempPath("cli")) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~CliTest() override { fs::remove_all(dir); }

  // Runs `quandelle ARGS` (a shell word list) in `cwd`.
  Outcome Run(const std::string& args, const fs::path& cwd = {}) {
    // `args` goes in unquoted, so callers must quote paths themselves. The && keeps the program
    // from running in the wrong folder if cd fails. The redirections apply after the cd, so `dir`
    // must be absolute when `cwd` is given. Input comes from /dev/null so that nothing waits for a
    // key.
    std::string command = (cwd.empty() ? "" : "cd " + Quote(cwd) + " && ") + Quote(QUANDELLE_BINARY) + " " + args +
                          " >" + Quote((dir / "out").string()) + " 2>" + Quote((dir / "err").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code, and WEXITSTATUS means something only
    // after a normal exit. The next run overwrites both files, so they are read here.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
  }

  // A copy of the demo content root to break.
  fs::path DemoCopy() {
    // The name is fixed, so call this once in a test: a second copy would meet files that already
    // exist and throw.
    const fs::path root = dir / "content";
    fs::copy(kSource / "demo", root, fs::copy_options::recursive);
    return root;
  }

  fs::path dir;
};

TEST_F(CliTest, PlayStrictFailsOnAnErrorLineAndOnlyThen) {
  const fs::path root = DemoCopy();
  fs::remove(root / "Data/Datasets/Akonglong/Rex/Claw.mp3");
  std::ofstream(dir / "rex.scn") << "frames 110\nfound Rex_0\nwait 1\n";
  const std::string common = "play --headless --data " + Quote((dir / "data").string()) + " --storage " +
                             Quote(dir.string()) + " --script " + Quote((dir / "rex.scn").string());
  struct Case {
    const char* name;
    std::string args;
    int code;
  };
  const Case cases[] = {
      {"a missing sound, strict", common + " --content " + Quote(root.string()) + " --strict", 1},
      {"a missing sound, not strict", common + " --content " + Quote(root.string()), 0},
      {"the demo, strict", common + " --content " + Quote((kSource / "demo").string()) + " --strict", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.code == 1) {
      EXPECT_THAT(run.out, HasSubstr("Claw.mp3 error: "));
      EXPECT_EQ(run.err, "quandelle play: 1 error line logged (--strict)\n");
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Runs wrong command lines and compares the exit code and the full text on standard error.
TEST_F(CliTest, UsageErrorsExitTwoWithTheUsageLine) {
  struct Case {
    const char* args;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {"check",
       {"quandelle check: BOOKDIR is required", "Usage: quandelle check [OPTIONS] BOOKDIR...",
        "Run 'quandelle check --help' for more."}},
      {"check --frobnicate x",
       {"quandelle check: The following argument was not expected: --frobnicate",
        "Usage: quandelle check [OPTIONS] BOOKDIR...", "Run 'quandelle check --help' for more."}},
      {"update --server http://127.0.0.1:9/ --book-id 1 --threads 0",
       {"quandelle update: --threads: Value 0 not in range 1 to 100", "Usage: quandelle update [OPTIONS]",
        "Run 'quandelle update --help' for more."}},
      {"", {"quandelle: A subcommand is required", "Usage: quandelle [OPTIONS] SUBCOMMAND",
            "Run 'quandelle --help' for more."}},
      {"chek demo",
       {"quandelle: there is no command \"chek\"; did you mean \"check\"?",
        "The commands are: actors, check, ...",
        "Usage: quandelle [OPTIONS] SUBCOMMAND", "Run 'quandelle --help' for more."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The empty case passes no argument at all, not an empty one, because Run doesn't quote
    // `args`.
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.code, 2);
    std::vector<std::string> lines;
    std::istringstream in(run.err);
    // getline drops the final line break without leaving an empty last entry, so the expected
    // lists need none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // An expected line ending in "..." stands for every line it begins.
    for (size_t i = 0; i < lines.size() && i < c.err.size(); ++i)
      if (c.err[i].ends_with("...") && lines[i].starts_with(c.err[i].substr(0, c.err[i].size() - 3)))
        lines[i] = c.err[i];
    // The lists are compared whole, so an extra or missing line fails even though the loop above
    // stops at the shorter list.
    EXPECT_EQ(lines, c.err);
  }
}

TEST_F(CliTest, VersionAndHelpExitZero) {
  const Outcome version = Run("--version");
  EXPECT_EQ(version.code, 0);
  // The full output is expected, so this text has to change along with the program's version.
  EXPECT_EQ(version.out, "quandelle 0.1.0\n");
  const Outcome help = Run("check --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("--strict"));
}

// Without --content the program plays the demo installed beside it, from
// whatever folder it is started in.
TEST_F(CliTest, TheDefaultContentIsTheInstalledDemoNotTheWorkingFolder) {
  // Starts in the test's folder, which holds no content, so a lookup relative to the working
  // folder couldn't find the demo.
  const Outcome run = Run("play --headless --frames 2 --data " + Quote((dir / "data").string()) + " --storage " +
                          Quote(dir.string()), dir);
  EXPECT_EQ(run.code, 0) << run.err;
  // The paths are compared as text, so parts such as "a/../" are folded away first.
  EXPECT_THAT(run.out, HasSubstr("content root (desktop editor): " + (kSource / "demo").lexically_normal().string()));
}

// --camera auto, what a window takes without --camera: on a machine with no
// camera device the synthetic camera films the book's pages, a notice says
// so on screen and in the log, and the first page is found in its pictures.
TEST_F(CliTest, PlayWithoutACameraDeviceFindsThePagesThroughTheSyntheticCamera) {
  for (const auto& entry : fs::directory_iterator("/dev"))
    if (entry.path().filename().string().starts_with("video")) GTEST_SKIP() << "this machine has a camera device";
  const Outcome run = Run("play --headless --camera auto --frames 200 --content " + Quote((kSource / "demo").string()) +
                          " --data " + Quote((dir / "data").string()) + " --storage " + Quote(dir.string()));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("camera: synthetic, 9 pages of Akonglong;"));
  EXPECT_THAT(run.out, HasSubstr("\ntoast: No camera found: a virtual camera films the pages of Akonglong\n"));
  EXPECT_THAT(run.out, HasSubstr("Trackable------ Rex_0 found"));
}

// A folder camera shows its pictures --camera-fps a second: at a tenth of a
// picture a second the bare first picture stays for ten seconds, so the
// page in the second is not found in the first three; at the default 30 it
// is there within a few frames.
TEST_F(CliTest, CameraFpsSetsHowFastAFolderCameraShowsItsPictures) {
  const fs::path shots = dir / "shots";
  fs::create_directories(shots);
  auto save = [&](const RgbImage& picture, const char* name) {
    const std::vector<uint8_t> png = ImageCodec::EncodeToPNG(picture);
    std::ofstream(shots / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  };
  RgbImage frame(640, 480);
  frame.Fill({200, 200, 200});
  save(frame, "a.png");
  // The page Rex_0 a quarter of its size (each pixel the mean of 4 x 4), on
  // the same table.
  const RgbImage page = ImageCodec::Decode(SlurpBytes(kSource / "demo/Data/Datasets/Akonglong/Pages/Rex_0.png"));
  for (int y = 0; y < page.Height() / 4 && 17 + y < frame.Height(); ++y)
    for (int x = 0; x < page.Width() / 4; ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
          const auto p = page.GetPixel(4 * x + dx, 4 * y + dy);
          sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
        }
      frame.SetPixel(162 + x, 17 + y,
                     {static_cast<uint8_t>(sum[0] / 16), static_cast<uint8_t>(sum[1] / 16), static_cast<uint8_t>(sum[2] / 16)});
    }
  save(frame, "b.png");
  struct Case {
    const char* fps;  // nullptr: the default
    bool found;
  };
  for (const Case c : {Case{nullptr, true}, Case{"0.1", false}}) {
    SCOPED_TRACE(c.fps ? c.fps : "default");
    const Outcome run = Run("play --headless --frames 200 --camera " + Quote(shots.string()) +
                            (c.fps ? std::string(" --camera-fps ") + c.fps : std::string()) + " --content " +
                            Quote((kSource / "demo").string()) + " --data " + Quote((dir / "data").string()) +
                            " --storage " + Quote(dir.string()));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find("Trackable------ Rex_0 found") != std::string::npos, c.found) << run.out;
  }
  const Outcome refused = Run("play --headless --frames 1 --camera " + Quote(shots.string()) + " --camera-fps 0");
  EXPECT_EQ(refused.code, 2) << refused.err;
}

// The README's command table has a row for every command the program
// offers.
TEST_F(CliTest, TheReadmeTableNamesEveryCommand) {
  const Outcome help = Run("--help");
  ASSERT_EQ(help.code, 0);
  const std::string readme = Slurp(kSource / "README.md");
  std::istringstream lines(help.out.substr(help.out.find("Subcommands:")));
  std::string line;
  std::getline(lines, line);
  size_t commands = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string command;
    if (!(words >> command)) continue;
    ++commands;
    EXPECT_THAT(readme, HasSubstr("| `quandelle " + command + " ")) << "the README's table has no row for " << command;
  }
  EXPECT_GE(commands, 9u) << help.out;
}

// The scenario scripts the documents name by their place in the source tree
// are there, so that a reader can run the command shown.
TEST_F(CliTest, TheScenarioScriptsTheDocumentsNameExist) {
  std::vector<fs::path> documents{kSource / "README.md"};
  for (const auto& e : fs::directory_iterator(kSource / "docs"))
    if (e.path().extension() == ".md") documents.push_back(e.path());
  const std::regex script(R"(([A-Za-z0-9_.-]+/)+[A-Za-z0-9_.-]+\.scn)");
  size_t named = 0;
  for (const fs::path& document : documents) {
    const std::string text = Slurp(document);
    for (std::sregex_iterator m(text.begin(), text.end(), script), end; m != end; ++m) {
      ++named;
      EXPECT_TRUE(fs::exists(kSource / m->str())) << document.filename() << " names " << m->str();
    }
  }
  EXPECT_GT(named, 0u);
}

// docs/authoring.md builds its example book with the commands it shows; they
// run here, in order, so the guide says what works.
TEST_F(CliTest, TheAuthoringGuidesCommandsBuildABookThatChecksAndPlays) {
  const std::string command = "bash " + Quote((kSource / "tests/app/run_authoring_guide.sh").string()) + " " +
                              Quote(kSource.string()) + " " + Quote(QUANDELLE_BINARY) + " " +
                              Quote((dir / "guide").string()) + " >" + Quote((dir / "out").string()) + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << Slurp(dir / "out");
  EXPECT_THAT(Slurp(dir / "out"), HasSubstr("1 book checked: no problems"));

  // With no camera picture a found page is drawn with its picture from the
  // book's Pages folder, which the guide must have made: without it the
  // page is a plain sheet of one colour.
  const fs::path guide = dir / "guide";
  std::ofstream(guide / "frame.scn") << "frames 110\nfound Dino\nframes 10\n";
  const Outcome play = Run("play --headless --content farm --book Farm --script frame.scn --data frame-data --storage "
                           "frame-data --record frames --record-every 120",
                           guide);
  ASSERT_EQ(play.code, 0) << play.err;
  const RgbImage frame = ImageCodec::Decode(SlurpBytes(guide / "frames" / "frame-000120.png"));
  ASSERT_EQ(frame.Width(), 1280);
  // A strip of the page below the manual's first page, which covers its
  // middle (rows from the top).
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
  for (int y = 540; y < 610; ++y)
    for (int x = 420; x < 860; ++x) {
      const uint8_t* p = &frame.Data()[(static_cast<size_t>(y) * frame.Width() + x) * 3];
      colours.emplace(p[0], p[1], p[2]);
    }
  EXPECT_GT(colours.size(), 50u) << "the page Dino is drawn without its picture";
}

// Tools write only where they are told: --help and a missing argument write
// nothing, in the working folder or in the demo.
TEST_F(CliTest, MakeDemoDbWritesOnlyTheFileItIsGiven) {
  const std::string tool = Quote((kSource / "tools/make-demo-db").string());
  const fs::path demoDb = kSource / "demo/Data/Database/data.db3";
  // Used twice: to show that the refused calls leave the demo untouched, and as the content a
  // proper call must produce.
  const std::string demoBefore = Slurp(demoDb);
  // A folder of its own, so the listing below shows only what these calls leave behind.
  const fs::path cwd = dir / "cwd";
  fs::create_directories(cwd);
  struct Case {
    const char* name;
    std::string args;
    int code;
  };
  const Case refusals[] = {{"--help", "--help", 0}, {"-h", "-h", 0}, {"no argument", "", 2}};
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // The redirections are relative and follow the cd, so "out" and "err" land in `cwd`.
    const int status = std::system(("cd " + Quote(cwd.string()) + " && " + tool + " " + c.args + " >out 2>err").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(cwd)) files.push_back(e.path().filename().string());
    // A directory listing comes in no set order, so it is sorted before the comparison.
    std::sort(files.begin(), files.end());
    // The shell creates both files even when nothing is written to them, so exactly these two must
    // be there.
    EXPECT_EQ(files, (std::vector<std::string>{"err", "out"}));
    // Usage that was asked for goes to standard output; after a missing argument it goes to
    // standard error.
    EXPECT_THAT(Slurp(cwd / (c.code == 0 ? "out" : "err")), HasSubstr("usage: make-demo-db"));
    EXPECT_EQ(Slurp(demoDb), demoBefore);
  }
  // The folders above this file don't exist yet, so the tool has to create them.
  const fs::path made = dir / "root/Data/Database/data.db3";
  const int status = std::system((tool + " " + Quote(made.string()) + " >/dev/null").c_str());
  // Stops here on failure, as there would be no proper file to compare.
  ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  // An empty database with the record table, as the demo carries.
  EXPECT_EQ(Slurp(made), demoBefore);
}

}  // namespace
