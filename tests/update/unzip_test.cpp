// Archive extraction: folders and files in archive order, replacing old
// content, and the refusals (climbing, absolute and symbolic-link entries).
#include "update/unzip.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "test_support.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipEntry;

// Spoils the stored CRC-32 of entry `name` (in its local header and in the
// central directory), so that reading it to its end fails the check.
void SpoilCrc(const fs::path& archive, const std::string& name) {
  std::string bytes = testing::ReadFile(archive);
  auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
  int spoiled = 0;
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    size_t crc = 0, nameAt = 0, nameLength = 0;
    if (bytes.compare(at, 4, "PK\x03\x04") == 0) {
      crc = at + 14, nameLength = u16(at + 26), nameAt = at + 30;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0) {
      crc = at + 16, nameLength = u16(at + 28), nameAt = at + 46;
    } else {
      continue;
    }
    if (bytes.compare(nameAt, nameLength, name) != 0 || nameLength != name.size()) continue;
    bytes[crc] = static_cast<char>(bytes[crc] ^ 0x5a);
    ++spoiled;
  }
  ASSERT_EQ(spoiled, 2) << "entry " << name << " not found twice in " << archive;
  testing::WriteFile(archive, bytes);
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    PlatformConfig config;
    config.appDataFolder = temp.Dir() + "data";
    fs::create_directories(config.appDataFolder);
    Platform::Configure(config);
    Preferences::ResetForTests();
    Log::SetSink([this](bool, std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override {
    Log::Reset();
    Preferences::ResetForTests();
    Platform::ResetForTests();
  }

  TempDir temp;
  fs::path out = temp.Path() / "Datasets";
  fs::path archive = temp.Path() / "book1.zip";
  std::vector<std::string> log;
};

TEST_F(UnzipTest, UnpacksDeletesTheArchiveAndSetsThePreference) {
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/book1set.xml", "<set/>"}, {"book1/Rex/", ""},
                             {"book1/Rex/Rex.pak3d", std::string(5000, 'm')}});
  UnZip::unzipFile(archive.string(), out.string() + "/");
  EXPECT_EQ(testing::ReadFile(out / "book1/book1set.xml"), "<set/>");
  EXPECT_EQ(testing::ReadFile(out / "book1/Rex/Rex.pak3d"), std::string(5000, 'm'));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(Preferences::GetString("unzip_finish"), "t");
  EXPECT_TRUE(fs::exists(temp.Path() / "data/preferences.json"));
  EXPECT_EQ(log.front(), "book1/");
  EXPECT_EQ(log.back(), "zipFile--->" + archive.string() + "delete success!");
}

TEST_F(UnzipTest, FileBeforeItsFolderFails) {
  testing::MakeZip(archive, {{"book1/book1set.xml", "<set/>"}});
  EXPECT_THROW(UnZip::unzipFile(archive.string(), out.string()), UnzipError);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
}

TEST_F(UnzipTest, NewContentReplacesALongerOldFile) {
  fs::create_directories(out / "book1");
  testing::WriteFile(out / "book1/set.xml", std::string(10000, 'o'));
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", "new"}});
  UnZip::unzipFile(archive.string(), out.string());
  EXPECT_EQ(testing::ReadFile(out / "book1/set.xml"), "new");
}

TEST_F(UnzipTest, AnEntryThatFailsItsCheckLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old = "the good copy of last week";
  struct Case {
    std::string content;  // of the spoiled entry
    const char* why;
  } cases[] = {
      {"new", "a short entry"},
      {testing::RandomBytes(300000, 7), "an entry much longer than one piece"},
  };
  const size_t descriptors = testing::OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(out);
    fs::create_directories(out / "book1");
    testing::WriteFile(out / "book1/set.xml", old);
    testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", c.content}});
    SpoilCrc(archive, "book1/set.xml");
    try {
      UnZip::unzipFile(archive.string(), out.string());
      ADD_FAILURE() << "no error";
    } catch (const UnzipError& e) {
      EXPECT_NE(std::string(e.what()).find("book1/set.xml"), std::string::npos) << e.what();
    }
    std::string now = testing::ReadFile(out / "book1/set.xml");
    EXPECT_TRUE(now == old) << "the old file now holds " << now.size() << " bytes";
    EXPECT_EQ(testing::ListFolder(out / "book1"), std::vector<std::string>{"set.xml"});
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
    EXPECT_EQ(testing::OpenDescriptorCount(), descriptors) << "the temporary file is closed";
  }
}

TEST_F(UnzipTest, AFileCannotReplaceAFolderAndLeavesNoTemporaryFile) {
  fs::create_directories(out / "book1/set.xml/inside");
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", "new"}});
  const size_t descriptors = testing::OpenDescriptorCount();
  EXPECT_THROW(UnZip::unzipFile(archive.string(), out.string()), UnzipError);
  EXPECT_TRUE(fs::is_directory(out / "book1/set.xml/inside"));
  EXPECT_EQ(testing::ListFolder(out / "book1"), std::vector<std::string>{"set.xml"});
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

TEST_F(UnzipTest, UnsafeEntriesAreRefusedAndNothingLandsOutside) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string why;
  } cases[] = {
      {{{"../x.dat", "evil"}}, "outside"},
      {{{"book1/", ""}, {"book1/../../x.dat", "evil"}}, "outside"},
      {{{"/tmp/quandelle-absolute-x.dat", "evil"}}, "absolute"},
      {{{"..\\x.dat", "evil"}}, "outside"},
      {{{"link", "../../x.dat", true}}, "symbolic link"},
      {{{"book1/", ""}, {"book1/link", "/etc", true}, {"book1/link/passwd", "evil"}}, "symbolic link"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.entries.back().name);
    testing::MakeZip(archive, c.entries);
    try {
      UnZip::unzipFile(archive.string(), out.string() + "/");
      ADD_FAILURE() << "not refused";
    } catch (const UnzipError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(archive)) << "the archive is kept";
    EXPECT_FALSE(fs::exists(temp.Path() / "x.dat"));
    EXPECT_FALSE(fs::exists("/tmp/quandelle-absolute-x.dat"));
    for (auto& entry : fs::recursive_directory_iterator(out)) EXPECT_FALSE(entry.is_symlink()) << entry.path();
    EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
  }
}

TEST_F(UnzipTest, DotDotThatStaysInsideIsAllowed) {
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/../book1/a.txt", "a"}});
  UnZip::unzipFile(archive.string(), out.string());
  EXPECT_EQ(testing::ReadFile(out / "book1/a.txt"), "a");
}

TEST_F(UnzipTest, NotAnArchiveFails) {
  testing::WriteFile(archive, "this is not a zip file");
  try {
    UnZip::unzipFile(archive.string(), out.string());
    FAIL() << "no error";
  } catch (const UnzipError& e) {
    EXPECT_NE(std::string(e.what()).find(archive.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::exists(archive));
}

// The pid of a process that has ended.
pid_t EndedProcess() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(UnzipTest, LeftoversOfAKilledExtractionAreRemovedOthersStay) {
  // A killed extraction left its temporary copy of set.xml; a running one
  // (process 1 never ends) is writing another; two names only look alike.
  fs::create_directories(out / "book1");
  const std::string dead = ".set.xml.unzip-" + std::to_string(EndedProcess()) + "-0";
  const std::vector<std::string> stay = {".set.xml.unzip-1-4", ".set.xml.unzip-notes", "set.xml.unzip-12-0"};
  testing::WriteFile(out / "book1" / dead, "half of it");
  for (const std::string& name : stay) testing::WriteFile(out / "book1" / name, "keep");
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", "new"}});
  UnZip::unzipFile(archive.string(), out.string());
  std::vector<std::string> want = stay;
  want.push_back("set.xml");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::ListFolder(out / "book1"), want);
  EXPECT_EQ(testing::ReadFile(out / "book1/set.xml"), "new");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.find(dead) != std::string::npos && l.find("interrupted") != std::string::npos;
  }));
}

TEST_F(UnzipTest, RarToolIsNotAvailable) {
  EXPECT_FALSE(UnZip::CheckInstall());
  EXPECT_THROW(UnZip::unCompressRAR("/tmp/", "a.rar", out.string()), UnzipError);
}

}  // namespace
}  // namespace quandelle
