// Archive extraction: folders and files in archive order, replacing old
// content, and the refusals (climbing, absolute and symbolic-link entries).
#include "update/unzip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "test_support.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipEntry;

// Calls `patch` with the offset of the CRC-32 of entry `name` in its local
// header and in the central directory; the compressed and the uncompressed
// size follow it, 4 bytes each, little-endian.
void PatchEntry(const fs::path& archive, const std::string& name, const std::function<void(std::string&, size_t)>& patch) {
  std::string bytes = testing::ReadFile(archive);
  // Little-endian: bytes 2C 01 give 300. The cast through uint8_t keeps bytes above 7F from
  // turning negative.
  auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
  int patched = 0;
  // Looks for signatures at each offset instead of parsing the archive. 46 is the fixed length of
  // a central directory header, so its fields can be read without leaving the buffer.
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    size_t crc = 0, nameAt = 0, nameLength = 0;
    if (bytes.compare(at, 4, "PK\x03\x04") == 0) {
      crc = at + 14, nameLength = u16(at + 26), nameAt = at + 30;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0) {
      // The central header has one more 2-byte version field in front, which moves the CRC and the
      // name length by two against the local header.
      crc = at + 16, nameLength = u16(at + 28), nameAt = at + 46;
    } else {
      continue;
    }
    // The whole name has to match, so "book1/" does not also hit "book1/set.xml".
    if (bytes.compare(nameAt, nameLength, name) != 0 || nameLength != name.size()) continue;
    patch(bytes, crc);
    ++patched;
  }
  // One hit is the local header, the other the central directory. On another count ASSERT_EQ
  // leaves this helper at once and the archive is not written back.
  ASSERT_EQ(patched, 2) << "entry " << name << " not found twice in " << archive;
  testing::WriteFile(archive, bytes);
}

// Spoils the stored CRC-32 of entry `name`, so that reading it to its end
// fails the check.
void SpoilCrc(const fs::path& archive, const std::string& name) {
  // XOR with a non-zero value changes the byte whatever it was. Both headers get the same wrong
  // value, so they still agree with each other and only the content contradicts them.
  PatchEntry(archive, name, [](std::string& bytes, size_t crc) { bytes[crc] = static_cast<char>(bytes[crc] ^ 0x5a); });
}

// Makes entry `name` declare `size` bytes once unpacked.
void DeclareSize(const fs::path& archive, const std::string& name, uint32_t size) {
  PatchEntry(archive, name, [size](std::string& bytes, size_t crc) {
    // The uncompressed size lies 8 bytes after the CRC's start, behind the CRC and the compressed
    // size. 10 << 20 is written as 00 00 A0 00.
    for (int i = 0; i < 4; ++i) bytes[crc + 8 + i] = static_cast<char>(size >> (8 * i));
  });
}

// Each test gets its own folder with an output folder and an archive path in it, and collects the
// log lines written while it runs.
class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    PlatformConfig config;
    // Points the application's data into the temporary folder, so the preferences a test saves go
    // away with it.
    config.appDataFolder = temp.Dir() + "data";
    fs::create_directories(config.appDataFolder);
    Platform::Configure(config);
    Preferences::ResetForTests();
    // The sink holds `this`, which is why TearDown resets the log before the fixture is destroyed.
    Log::SetSink([this](bool, std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override {
    Log::Reset();
    Preferences::ResetForTests();
    Platform::ResetForTests();
  }

  // Must stay the first member: `out` and `archive` are initialised from it, and it is destroyed
  // after them.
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
  // Entries are logged in archive order, so the first line is the top folder and the last one
  // reports the archive's removal.
  EXPECT_EQ(log.front(), "book1/");
  EXPECT_EQ(log.back(), "zipFile--->" + archive.string() + "delete success!");
}

TEST_F(UnzipTest, FileBeforeItsFolderFails) {
  // The archive has no "book1/" entry, and the extraction is expected to fail and not to create
  // the folder by itself.
  testing::MakeZip(archive, {{"book1/book1set.xml", "<set/>"}});
  EXPECT_THROW(UnZip::unzipFile(archive.string(), out.string()), UnzipError);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
}

TEST_F(UnzipTest, NewContentReplacesALongerOldFile) {
  fs::create_directories(out / "book1");
  // The old file is far longer than the 3 new bytes; writing over it without truncating would
  // leave 9997 old ones behind.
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
  // Taken before the first case, so a descriptor left open by either case shows in the comparison.
  const size_t descriptors = testing::OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(out);
    fs::create_directories(out / "book1");
    testing::WriteFile(out / "book1/set.xml", old);
    testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", c.content}});
    // Only the checksum is wrong, so the error can come no earlier than the end of the entry, when
    // its data has been unpacked.
    SpoilCrc(archive, "book1/set.xml");
    try {
      UnZip::unzipFile(archive.string(), out.string());
      ADD_FAILURE() << "no error";
    } catch (const UnzipError& e) {
      EXPECT_NE(std::string(e.what()).find("book1/set.xml"), std::string::npos) << e.what();
    }
    std::string now = testing::ReadFile(out / "book1/set.xml");
    // Compared by hand so that a failure prints a size and not up to 300000 random bytes.
    EXPECT_TRUE(now == old) << "the old file now holds " << now.size() << " bytes";
    EXPECT_EQ(testing::ListFolder(out / "book1"), std::vector<std::string>{"set.xml"});
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
    EXPECT_EQ(testing::OpenDescriptorCount(), descriptors) << "the temporary file is closed";
  }
}

// An entry is written only up to the size its headers declare, and must
// reach it exactly.
TEST_F(UnzipTest, AnEntryThatInflatesToAnotherSizeThanItDeclaresFails) {
  struct Case {
    std::string content;
    uint32_t declared;
    const char* why;
  } cases[] = {
      {std::string(10 << 20, '\0'), 10, "10 bytes declared, 10 MiB inflated"},
      {"ten bytes!", 10 << 20, "10 MiB declared, 10 bytes inflated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(out);
    fs::create_directories(out);
    // Clears the preference between cases, so the check at the end speaks for this case alone.
    Preferences::ResetForTests();
    testing::MakeZip(archive, {{"book1/", ""}, {"book1/big.bin", c.content}});
    DeclareSize(archive, "book1/big.bin", c.declared);
    try {
      UnZip::unzipFile(archive.string(), out.string());
      ADD_FAILURE() << "no error";
    } catch (const UnzipError& e) {
      EXPECT_NE(std::string(e.what()).find("book1/big.bin"), std::string::npos) << e.what();
      // The message has to give the declared size, "10 bytes" or "10485760 bytes", and not the
      // size found.
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.declared) + " bytes"), std::string::npos) << e.what();
    }
    // The folder entry comes first and is unpacked, so the folder exists but must be empty.
    EXPECT_TRUE(testing::ListFolder(out / "book1").empty()) << "no file, no temporary file";
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
  }
}

// What the entries declare in all is checked before anything is written:
// against the ceiling, the free space of the folder's disk and the size a
// file of this process may have.
TEST_F(UnzipTest, AnArchiveThatDeclaresMoreThanCanBeWrittenIsRefusedBeforeAnyWrite) {
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(out.c_str(), &disk), 0);
  // f_bavail counts the blocks an ordinary user may still take, in units of f_frsize, so the
  // product is in bytes.
  const uint64_t available = uint64_t{disk.f_bavail} * disk.f_frsize;
  // Beyond the free space by more than other tests could free meanwhile.
  const uint64_t beyond = available + (uint64_t{64} << 30);
  // At nearly 4 GiB an entry, 16 TiB already takes about 4096 entries; the limit keeps the archive
  // small enough to build.
  if (beyond > (uint64_t{16} << 40)) GTEST_SKIP() << "the disk has too much free space to declare more in a test";
  struct Case {
    const char* why;
    uint64_t declared;  // in all, spread over entries of at most 4 GiB - 1
    uint64_t ceiling;
    const char* says;
  } cases[] = {
      {"more than the ceiling", UnZip::kMaxUnpackedBytes + 1, UnZip::kMaxUnpackedBytes, "ceiling"},
      {"more than the disk has free", beyond, UINT64_MAX, "free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<ZipEntry> entries = {{"book1/", ""}};
    for (uint64_t left = c.declared; left > 0;) {
      // Stays below 0xFFFFFFFF, which in a zip header means that the real size is in a Zip64
      // field.
      const uint64_t size = std::min<uint64_t>(left, UINT32_MAX - 1);
      // The name carries the size to declare, as in "book1/e1|4294967294", while the content is a
      // single byte. The running number keeps names unique, as PatchEntry needs.
      entries.push_back({"book1/e" + std::to_string(entries.size()) + "|" + std::to_string(size), "x"});
      left -= size;
    }
    testing::MakeZip(archive, entries);
    // Starts at 1 to pass over the folder entry, whose name holds no size.
    for (size_t i = 1; i < entries.size(); ++i) {
      const std::string& name = entries[i].name;
      DeclareSize(archive, name, static_cast<uint32_t>(std::stoull(name.substr(name.find('|') + 1))));
    }
    UnZip::Limits limits;
    // The disk case sets the ceiling to UINT64_MAX, so that only the free space can be the reason
    // for the refusal.
    limits.maxUnpackedBytes = c.ceiling;
    try {
      UnZip::unzipFile(archive.string(), out.string(), limits);
      ADD_FAILURE() << "no error";
    } catch (const UnzipError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // The folder entry comes first in the archive; its absence shows that the sizes were summed up
    // before extraction began.
    EXPECT_TRUE(testing::ListFolder(out).empty()) << "not even the folder entry";
    EXPECT_TRUE(fs::exists(archive));
  }
}

// A file-size limit (RLIMIT_FSIZE) would end the process in the middle of
// the entry and leave its temporary file: the entry is refused instead.
TEST_F(UnzipTest, AnEntryLargerThanAFileMayBeIsRefusedInsteadOfEndingTheProcess) {
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/big.bin", std::string(4 << 20, 'z')}});
  // The limits below hold for the whole process, and a lowered hard limit cannot normally be
  // raised again, so they are set in a child.
  const pid_t child = ::fork();
  if (child == 0) {
    // 1 MiB as soft and hard limit, against an entry of 4 MiB.
    rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Keeps a child that is ended by the signal from leaving a core file.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    int code = 3;
    try {
      UnZip::unzipFile(archive.string(), out.string());
    } catch (const UnzipError& e) {
      // 0 means refused with the entry named. The child then leaves through _exit, so neither the
      // rest of the test run nor the removal of the shared temporary folder happens in it.
      code = std::string(e.what()).find("book1/big.bin") != std::string::npos ? 0 : 4;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Going past the limit raises SIGXFSZ, which ends a process by default and would show up here as
  // a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no error, 4: an error that does not name the entry";
  EXPECT_TRUE(testing::ListFolder(out).empty()) << "refused before the folder entry";
}

TEST_F(UnzipTest, AFileCannotReplaceAFolderAndLeavesNoTemporaryFile) {
  // A folder with something in it stands where the entry's file should go, and it has to survive
  // the attempt.
  fs::create_directories(out / "book1/set.xml/inside");
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", "new"}});
  const size_t descriptors = testing::OpenDescriptorCount();
  EXPECT_THROW(UnZip::unzipFile(archive.string(), out.string()), UnzipError);
  EXPECT_TRUE(fs::is_directory(out / "book1/set.xml/inside"));
  EXPECT_EQ(testing::ListFolder(out / "book1"), std::vector<std::string>{"set.xml"});
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

TEST_F(UnzipTest, UnsafeEntriesAreRefusedAndNothingLandsOutside) {
  // `out` is the "Datasets" folder inside `temp`, so "../x.dat" and "book1/../../x.dat" both lead
  // to x.dat directly in `temp`, which is where the checks look. The backslash case expects "..\"
  // to climb just as "../" does.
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
    // The iterator does not follow links to folders by default, so a link would be reported itself
    // and not what it leads to.
    for (auto& entry : fs::recursive_directory_iterator(out)) EXPECT_FALSE(entry.is_symlink()) << entry.path();
    EXPECT_FALSE(Preferences::HasKey("unzip_finish"));
  }
}

TEST_F(UnzipTest, DotDotThatStaysInsideIsAllowed) {
  // The path climbs out of book1 and back in, ending at book1/a.txt. What counts is where it ends,
  // not that it contains "..".
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/../book1/a.txt", "a"}});
  UnZip::unzipFile(archive.string(), out.string());
  EXPECT_EQ(testing::ReadFile(out / "book1/a.txt"), "a");
}

TEST_F(UnzipTest, NotAnArchiveFails) {
  testing::WriteFile(archive, "this is not a zip file");
  try {
    UnZip::unzipFile(archive.string(), out.string());
    // FAIL leaves the test here, unlike ADD_FAILURE in the loops above, which lets the remaining
    // checks and cases run.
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
  // The child has been reaped by waitpid. Until then it would remain as a zombie and its pid would
  // still count as existing.
  return child;
}

TEST_F(UnzipTest, LeftoversOfAKilledExtractionAreRemovedOthersStay) {
  // A killed extraction left its temporary copy of set.xml; a running one
  // (process 1 never ends) is writing another; two names only look alike.
  fs::create_directories(out / "book1");
  // A temporary name is a dot, the file's name, ".unzip-", the pid of the writer and a number.
  const std::string dead = ".set.xml.unzip-" + std::to_string(EndedProcess()) + "-0";
  // The first belongs to a process still running, the second has no pid, and the third lacks the
  // leading dot.
  const std::vector<std::string> stay = {".set.xml.unzip-1-4", ".set.xml.unzip-notes", "set.xml.unzip-12-0"};
  testing::WriteFile(out / "book1" / dead, "half of it");
  for (const std::string& name : stay) testing::WriteFile(out / "book1" / name, "keep");
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/set.xml", "new"}});
  UnZip::unzipFile(archive.string(), out.string());
  std::vector<std::string> want = stay;
  want.push_back("set.xml");
  // ListFolder returns sorted names, so the expected list has to be in the same order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::ListFolder(out / "book1"), want);
  EXPECT_EQ(testing::ReadFile(out / "book1/set.xml"), "new");
  // The removal must be logged with the leftover's name, so that a file does not vanish without a
  // trace.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.find(dead) != std::string::npos && l.find("interrupted") != std::string::npos;
  }));
}

TEST_F(UnzipTest, RarToolIsNotAvailable) {
  EXPECT_FALSE(UnZip::CheckInstall());
  // With no tool to be found, unpacking a RAR file has to raise an error and not return as if it
  // had worked.
  EXPECT_THROW(UnZip::unCompressRAR("/tmp/", "a.rar", out.string()), UnzipError);
}

}  // namespace
}  // namespace quandelle
