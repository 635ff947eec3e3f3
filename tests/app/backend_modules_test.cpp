// The executable without its modules beside it: commands that need none
// still run, and a command that needs one fails with one line naming it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BackendModulesTest, ACommandWhoseModuleIsMissingFailsWithOneLineNamingIt) {
  const fs::path dir = quandelle::testing::UniqueTempPath("modules");
  // fs::copy_file fails when its target exists, so anything an earlier run left is cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path binary = dir / "quandelle";
  // Only the executable is copied, so no module lies beside it.
  fs::copy_file(QUANDELLE_BINARY, binary);
  const std::string demo = std::string(QUANDELLE_SOURCE_DIR) + "/demo";
  struct Case {
    const char* name;
    std::string args;
    int code;
    const char* module;  // named in the one line on stderr; null: none needed
  };
  const Case cases[] = {
      {"help", "--help", 0, nullptr},
      {"a command of neither", "actors " + demo + "/Data/Datasets/Akonglong", 0, nullptr},
      {"track", "track --dataset x.xml a.png", 1, "quandelle-vision.so"},
      {"dataset build", "dataset build X a.png=A --out .", 1, "quandelle-vision.so"},
      {"play", "play --headless --frames 1 --content " + demo + " --data " + (dir / "data").string() + " --storage " +
                   dir.string(),
       1, "quandelle-desktop.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs inside the folder, so "out" and "err" land there and each case overwrites the last
    // one's. Input from /dev/null keeps a command from waiting for the terminal.
    const std::string command = "cd " + dir.string() + " && ./quandelle " + c.args + " >out 2>err </dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. An abnormal end becomes -1, which no
    // case expects.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
    const std::string err = Slurp(dir / "err");
    if (!c.module) {
      EXPECT_EQ(err, "");
      continue;
    }
    // Counting line ends also catches a message that lacks its own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, StartsWith("quandelle"));
    // The full path shows that the module was looked for beside the executable; the reason after
    // the colon is left unchecked.
    EXPECT_THAT(err, HasSubstr("cannot load the module " + (dir / c.module).string() + ": "));
  }
  fs::remove_all(dir);
}

}  // namespace
