// Publishing a content site from book folders: versions that follow the
// content, deterministic archives, a site replaced whole or not at all (also
// while a server serves it), and `quandelle publish` end to end with the
// checker, `quandelle serve`, `update` and `fetch`.
#include "publish/site_publisher.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/net/http_client.h"
#include "test_support.h"
#include "update/content_server.h"
#include "update/download/content_digest.h"
#include "update/unzip.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Holds one small book, Tiny, and the place of a site that no publish has made yet. Tests edit the
// book, publish again and compare the reports and files of the two runs.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetSink([](bool, std::string_view) {});
    // The app's unpacking records a preference in the data folder.
    PlatformConfig config;
    config.appDataFolder = temp.Dir() + "data";
    Platform::Configure(config);
    Preferences::ResetForTests();
    MakeBook("Tiny");
  }
  void TearDown() override {
    Log::Reset();
    Preferences::ResetForTests();
    Platform::ResetForTests();
  }

  // Lays out a book the way the publisher splits it: the top files go into an archive named after
  // the book, Rex and Stone each into one of their own, and the pictures of Introduce into the
  // site's shared picture folder.
  void MakeBook(const std::string& name) {
    const fs::path book = books / name;
    for (const char* folder : {"Rex", "Stone", "Introduce"}) fs::create_directories(book / folder);
    testing::WriteFile(book / (name + "set.xml"), "<set/>");
    testing::WriteFile(book / "pages.dat", testing::RandomBytes(5000, 1));
    testing::WriteFile(book / "Rex/Rex.pak3d", testing::RandomBytes(70000, 2));
    // The second argument picks the bytes. Tests change this sound by writing 3000 bytes with
    // another value, so the size stays the same and the content alone tells the versions apart.
    testing::WriteFile(book / "Rex/roar.mp3", testing::RandomBytes(3000, 3));
    testing::WriteFile(book / "Stone/Stone.pak3d", testing::RandomBytes(9000, 4));
    testing::WriteFile(book / "Introduce/1.png", "first picture");
    testing::WriteFile(book / "Introduce/2.png", "second picture");
  }

  // Publishes Tiny alone, even when a test has made other books beside it.
  PublishReport Publish(const PublishOptions& options = {}) {
    return PublishSite({(books / "Tiny").string()}, site.string(), options);
  }
  // Read from disk at each call, so it shows the site as the latest publish left it.
  json Manifest(const std::string& book = "Tiny") {
    return json::parse(testing::ReadFile(site / "books" / book / "manifest.json"));
  }
  // abbrbook_name -> versions
  std::map<std::string, int64_t> Versions() {
    std::map<std::string, int64_t> versions;
    // The conversion to int64_t needs a JSON number and throws on text, so this also checks the
    // form in which the publisher writes versions.
    for (const json& entry : Manifest()) versions[entry["abbrbook_name"]] = entry["versions"];
    return versions;
  }
  // path in the site -> "kind from to"
  static std::map<std::string, std::string> Changes(const PublishReport& report) {
    std::map<std::string, std::string> lines;
    // FormatChange starts with the path, a colon and a space; cutting path.size() + 2 characters
    // turns "books/Tiny/files/Tiny.zip: new v1" into "new v1".
    for (const SiteChange& c : report.changes) lines[c.path] = FormatChange(c).substr(c.path.size() + 2);
    return lines;
  }
  // The names beside the site: the site itself and its lock, nothing a
  // publish left behind.
  std::vector<std::string> Beside() { return testing::ListFolder(site.parent_path()); }

  TempDir temp;
  fs::path books = temp.Path() / "books";
  // The site has the folder "out" to itself, so whatever Beside lists there comes from publishing.
  fs::path site = temp.Path() / "out/site";
};

TEST_F(PublishTest, AChangedFileGetsANewVersionAndAnUnchangedOneKeepsItsOwn) {
  // The source picture is made readable by its owner alone. The published copy is expected to be
  // 0644 below, so the mode must not be carried over from the book.
  fs::permissions(books / "Tiny/Introduce/1.png", fs::perms::owner_read | fs::perms::owner_write);
  PublishReport first = Publish();
  EXPECT_EQ(Changes(first), (std::map<std::string, std::string>{
                                {"books/Tiny/files/Tiny.zip", "new v1"},
                                {"books/Tiny/files/Tiny-Rex.zip", "new v1"},
                                {"books/Tiny/files/Tiny-Stone.zip", "new v1"},
                                {"pictures/tuse/tuse1.png", "new"},
                                {"pictures/tuse/tuse2.png", "new"},
                            }));
  const json manifest = Manifest();
  ASSERT_EQ(manifest.size(), 3u);
  EXPECT_EQ(manifest[0]["abbrbook_name"], "Tiny") << "the book's own archive first";
  // The number of pictures is text, the form the manifest check accepts, and stands in the first
  // entry alone, the one from which that check takes it.
  EXPECT_EQ(manifest[0]["num"], "2");
  EXPECT_FALSE(manifest[1].contains("num"));
  for (const json& entry : manifest) {
    const fs::path file = site / "books/Tiny/files" / (entry["abbrbook_name"].get<std::string>() + ".zip");
    EXPECT_EQ(entry["filesize"], fs::file_size(file));
    EXPECT_EQ(entry["sha256"], Sha256OfFile(file.string()));
    EXPECT_EQ(entry["filetype"], "1");
    EXPECT_EQ(entry["ar_name"], "Tiny");
    EXPECT_FALSE(entry.contains("fileurl")) << "without --base-url the server fills it in";
  }
  EXPECT_EQ(testing::ReadFile(site / "pictures/tuse/tuse2.png"), "second picture");
  // A server running as another user reads the site.
  EXPECT_EQ(fs::status(site).permissions(), fs::perms(0755));
  for (const char* file : {"pictures/tuse/tuse1.png", "books/Tiny/files/Tiny.zip", "books/Tiny/manifest.json"})
    EXPECT_EQ(fs::status(site / file).permissions(), fs::perms(0644)) << file;
  struct stat before {};
  ::stat((site / "books/Tiny/files/Tiny-Stone.zip").c_str(), &before);

  // One sound of Rex changes: only Rex's archive gets a new version; the
  // others are the very files served before (their ETags stay).
  testing::WriteFile(books / "Tiny/Rex/roar.mp3", testing::RandomBytes(3000, 5));
  // The base address is new in this publish too. It fills in fileurl but must not count as a
  // change of content: Tiny and Tiny-Stone keep version 1.
  PublishOptions cdn;
  cdn.baseUrl = "https://cdn.example.com/pellowa/jsp";
  PublishReport second = Publish(cdn);
  EXPECT_EQ(Changes(second)["books/Tiny/files/Tiny-Rex.zip"], "changed v1->v2");
  EXPECT_EQ(Changes(second)["books/Tiny/files/Tiny-Stone.zip"], "unchanged v1");
  EXPECT_EQ(Changes(second)["pictures/tuse/tuse1.png"], "unchanged");
  // Four of the five published files: Tiny.zip, Tiny-Stone.zip and the two pictures.
  EXPECT_EQ(second.Count(SiteChange::Kind::Unchanged), 4u);
  EXPECT_EQ(Versions(), (std::map<std::string, int64_t>{{"Tiny", 1}, {"Tiny-Rex", 2}, {"Tiny-Stone", 1}}));
  // The version is part of the address, so a changed archive gets a new address and a cache cannot
  // answer with the older one.
  EXPECT_EQ(Manifest()[1]["fileurl"], "https://cdn.example.com/pellowa/jsp/files/Tiny/Tiny-Rex.zip?v=2");
  struct stat after {};
  ::stat((site / "books/Tiny/files/Tiny-Stone.zip").c_str(), &after);
  // Equal inode numbers mean the same file on disk; a fresh copy with equal bytes would fail here.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // A folder removed is said; brought back, it does not take a version a
  // reader may hold of the file it was before.
  fs::remove_all(books / "Tiny/Stone");
  // Removing the last picture leaves no gap in the numbering, so the book can still be published,
  // with a num of "1".
  fs::remove(books / "Tiny/Introduce/2.png");
  PublishReport third = Publish();
  EXPECT_EQ(Changes(third)["books/Tiny/files/Tiny-Stone.zip"], "removed (was v1)");
  EXPECT_EQ(Changes(third)["pictures/tuse/tuse2.png"], "removed");
  EXPECT_EQ(Manifest()[0]["num"], "1");
  EXPECT_FALSE(fs::exists(site / "pictures/tuse/tuse2.png"));
  fs::create_directories(books / "Tiny/Stone");
  testing::WriteFile(books / "Tiny/Stone/Stone.pak3d", testing::RandomBytes(9000, 6));
  // Stone had version 1 before it was removed. It is reported as new, yet numbered 2, so the
  // publisher must remember versions of archives that are no longer in the manifest.
  EXPECT_EQ(Changes(Publish())["books/Tiny/files/Tiny-Stone.zip"], "new v2");
  EXPECT_EQ(Beside(), (std::vector<std::string>{"site", "site.lock"}));
}

// A site whose manifest was written by hand, without digests: the files it
// serves are compared instead.
TEST_F(PublishTest, AHandWrittenManifestIsComparedByItsFiles) {
  // A normal publish supplies the files, and the steps below then strip the site down to what a
  // manifest written by hand would offer.
  Publish();
  json manifest = Manifest();
  for (json& entry : manifest) {
    entry.erase("sha256");
    entry.erase("filesize");
    // The version is text here, where the publisher writes a number. Both forms must be
    // understood, and counting goes on from 7.
    entry["versions"] = std::to_string(7);
  }
  testing::WriteFile(site / "books/Tiny/manifest.json", manifest.dump());
  // Stone's served bytes now differ from what the book gives, so it must go from 7 to 8. Rex's
  // file is untouched and equals the newly built archive, so it stays at 7.
  testing::WriteFile(site / "books/Tiny/files/Tiny-Stone.zip", "an older archive");
  // Without the publisher's own record of versions, the manifest and the served files are all it
  // has to go by.
  fs::remove(site / "books/Tiny/versions.json");
  testing::WriteFile(site / "robots.txt", "User-agent: *\n");
  PublishReport report = Publish();
  EXPECT_EQ(Changes(report)["books/Tiny/files/Tiny-Rex.zip"], "unchanged v7");
  EXPECT_EQ(Changes(report)["books/Tiny/files/Tiny-Stone.zip"], "changed v7->v8");
  EXPECT_EQ(testing::ReadFile(site / "robots.txt"), "User-agent: *\n") << "what else the site holds stays";
}

TEST_F(PublishTest, TheSameContentGivesByteIdenticalArchivesThatUnpackToTheBook) {
  Publish();
  // The same content with other times and in another place.
  const fs::path again = temp.Path() / "again";
  fs::create_directories(again);
  fs::copy(books, again / "books", fs::copy_options::recursive);
  // The copy already has times of its own; this one is moved 50 hours back, so a file time that
  // found its way into an archive would show as a difference.
  fs::last_write_time(again / "books/Tiny/Rex/Rex.pak3d", fs::file_time_type::clock::now() - std::chrono::hours(50));
  const fs::path other = temp.Path() / "other";
  PublishSite({(again / "books/Tiny").string()}, other.string());
  for (const char* name : {"Tiny.zip", "Tiny-Rex.zip", "Tiny-Stone.zip"}) {
    SCOPED_TRACE(name);
    // Compared inside EXPECT_TRUE so that a failure does not print whole archives, as EXPECT_EQ
    // would.
    EXPECT_TRUE(testing::ReadFile(site / "books/Tiny/files" / name) ==
                testing::ReadFile(other / "books/Tiny/files" / name));
  }
  // Equal manifests mean that neither the publishing time nor the place of the book or the site is
  // written into them.
  EXPECT_EQ(testing::ReadFile(site / "books/Tiny/manifest.json"), testing::ReadFile(other / "books/Tiny/manifest.json"));

  // The app's own unpacking (folder entries first, names under the book)
  // gives the book back, without its introduction pictures.
  const fs::path datasets = temp.Path() / "Datasets";
  fs::create_directories(datasets);
  for (const char* name : {"Tiny.zip", "Tiny-Rex.zip", "Tiny-Stone.zip"}) {
    // The unpacking works on a copy, so whatever it does to its input leaves the published archive
    // alone.
    fs::copy_file(site / "books/Tiny/files" / name, temp.Path() / name);
    UnZip::unzipFile((temp.Path() / name).string(), datasets.string());
  }
  // The pictures are published outside the archives. They are taken out of the source first, or
  // the loop below would look for them among the unpacked files.
  fs::remove_all(books / "Tiny/Introduce");
  for (const auto& entry : fs::recursive_directory_iterator(books / "Tiny")) {
    // The path is taken relative to books, not to the book, so it keeps its leading "Tiny/", the
    // folder the archives unpack into.
    const fs::path unpacked = datasets / fs::relative(entry.path(), books);
    ASSERT_TRUE(fs::exists(unpacked)) << unpacked;
    if (entry.is_regular_file()) {
      EXPECT_TRUE(testing::ReadFile(entry.path()) == testing::ReadFile(unpacked));
    }
  }
  EXPECT_FALSE(fs::exists(datasets / "Tiny/Introduce"));
}

// Each case spoils a good book in one way. The name clash comes from the splitting: the Rex folder
// of Tiny gives Tiny-Rex.zip, and so does the own archive of a book called Tiny-Rex. In the
// picture case Other's first picture is rewritten to differ from Tiny's, though both would get the
// same path.
TEST_F(PublishTest, ABookFolderThatCannotBePublishedIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> dirs;
    const char* reason;
  } cases[] = {
      {"a link", [&] { fs::create_symlink("/etc/passwd", books / "Tiny/Rex/passwd"); }, {"Tiny"}, "is a symbolic link"},
      {"a gap in the pictures", [&] { fs::rename(books / "Tiny/Introduce/2.png", books / "Tiny/Introduce/3.png"); },
       {"Tiny"}, "Introduce/2.png is missing"},
      {"two archives of one name", [&] { MakeBook("Tiny-Rex"); }, {"Tiny", "Tiny-Rex"}, "would both publish Tiny-Rex.zip"},
      {"two books' pictures", [&] { MakeBook("Other"); testing::WriteFile(books / "Other/Introduce/1.png", "x"); },
       {"Tiny", "Other"}, "would both be pictures/tuse/tuse1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh book and no site, so the check that the site does not exist
    // cannot be met or spoilt by the case before.
    fs::remove_all(books);
    fs::remove_all(site);
    MakeBook("Tiny");
    c.make();
    std::vector<std::string> dirs;
    for (const std::string& d : c.dirs) dirs.push_back((books / d).string());
    try {
      PublishSite(dirs, site.string());
      ADD_FAILURE() << "published";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(site));
    // The lock file stays after a refusal; nothing else may.
    EXPECT_EQ(Beside(), std::vector<std::string>{"site.lock"});
  }
}

// A publish that fails half way (a fault injected after a file, or a file
// of the second book that cannot be read) leaves the old site served whole,
// and nothing of its own beside it.
TEST_F(PublishTest, AnInterruptedPublishLeavesTheOldSiteServedWhole) {
  Publish();
  ContentServer::Options serving;
  serving.root = site.string();
  // Port 0 lets the system choose a free port; BaseUrl is used below to reach the server there.
  serving.port = 0;
  ContentServer server(serving);
  server.Start();
  const std::string oldManifest = testing::ReadFile(site / "books/Tiny/manifest.json");
  const std::string oldRex = testing::ReadFile(site / "books/Tiny/files/Tiny-Rex.zip");
  // The book must differ from the site before the faults begin. With an unchanged book, a publish
  // that wrongly went through would give the same Rex archive and the comparisons would prove
  // nothing.
  testing::WriteFile(books / "Tiny/Rex/roar.mp3", testing::RandomBytes(3000, 7));
  MakeBook("Second");
  // Opening a FIFO for reading blocks until something writes to it, so the publisher has to refuse
  // it by its kind rather than try to read it.
  ASSERT_EQ(::mkfifo((books / "Second/Stone/pipe.mp3").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string failAfter;  // a path in the site; empty: no injected fault
    std::vector<std::string> books;
    const char* reason;
  } cases[] = {
      {"after the first archive", "books/Tiny/files/Tiny.zip", {"Tiny"}, "injected"},
      {"after the manifest", "books/Tiny/manifest.json", {"Tiny"}, "injected"},
      {"after the last picture", "pictures/tuse/tuse2.png", {"Tiny"}, "injected"},
      {"a FIFO in the second book", "", {"Tiny", "Second"}, "neither a file nor a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishOptions options;
    // The publisher calls this hook with the path of a file in the site, and an exception from it
    // ends the publish at that point. The FIFO case has an empty failAfter, which matches no path.
    options.written = [&](const std::string& path) {
      if (path == c.failAfter) throw std::runtime_error("injected fault");
    };
    std::vector<std::string> dirs;
    for (const std::string& b : c.books) dirs.push_back((books / b).string());
    // The inner catch checks the message and throws again, so the outer expectation still sees the
    // exception. A publish that goes through fails the test.
    EXPECT_THROW(
        {
          try {
            PublishSite(dirs, site.string(), options);
          } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(testing::ReadFile(site / "books/Tiny/manifest.json"), oldManifest);
    HttpResult manifest = HttpPostForm(server.BaseUrl() + "ltf/ltf.jsp", {{"book_id", "Tiny"}}, 5000);
    ASSERT_TRUE(manifest.Ok()) << manifest.error;
    // Entry 1 is Tiny-Rex, after the book's own archive. The digest comes from the bytes saved
    // before the faults, so manifest and archive are both shown to be the old ones.
    EXPECT_EQ(json::parse(manifest.body)[1]["sha256"], Sha256Of(oldRex));
    HttpResult rex = HttpGet(server.BaseUrl() + "files/Tiny/Tiny-Rex.zip", 5000);
    EXPECT_TRUE(rex.body == oldRex);
    EXPECT_EQ(Beside(), (std::vector<std::string>{"site", "site.lock"}));
  }
}

// While a server serves the site, publishes follow one another: every
// manifest it answers is one publish's whole, and every file one
// publish's, never a 404 nor a mix.
TEST_F(PublishTest, AServerSeesTheOldSiteOrTheNewOneNeverAMix) {
  const std::string roarA = testing::RandomBytes(3000, 8);
  const std::string roarB = testing::RandomBytes(3000, 9);
  // The digests of the book's three archives in either publish.
  std::set<std::string> digests;
  for (const std::string* roar : {&roarA, &roarB}) {
    testing::WriteFile(books / "Tiny/Rex/roar.mp3", *roar);
    Publish();
    for (const json& entry : Manifest()) digests.insert(entry["sha256"].get<std::string>());
  }
  // Two publishes of three archives give four digests: Tiny and Tiny-Stone are the same in both,
  // and Tiny-Rex has one for each sound. More would mean that unchanged content gave different
  // archives.
  ASSERT_EQ(digests.size(), 4u);
  ContentServer::Options serving;
  serving.root = site.string();
  serving.port = 0;
  ContentServer server(serving);
  server.Start();
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  // Not guarded by a lock: the reader thread alone adds to it, and the main thread looks at it
  // after the join.
  std::vector<std::string> wrong;
  // A publish may fall between two of the three requests, so the answers of one round are not
  // compared with each other. Each is held against the digests of both publishes instead.
  std::thread reader([&] {
    while (!done.load()) {
      HttpResult manifest = HttpPostForm(server.BaseUrl() + "ltf/ltf.jsp", {{"book_id", "Tiny"}}, 5000);
      HttpResult rex = HttpGet(server.BaseUrl() + "files/Tiny/Tiny-Rex.zip", 5000);
      HttpResult picture = HttpGet(server.BaseUrl() + "pictures/tuse/tuse1.png", 5000);
      if (!manifest.Ok() || !rex.Ok() || !picture.Ok()) {
        wrong.push_back("status " + std::to_string(manifest.status) + " " + std::to_string(rex.status) + " " +
                        std::to_string(picture.status));
        // A failed round is noted and skipped before parsing, since its body need not be JSON, and
        // it does not count as an answer.
        continue;
      }
      const json answer = json::parse(manifest.body);
      if (answer.size() != 3) wrong.push_back("a manifest of " + std::to_string(answer.size()) + " entries");
      for (const json& entry : answer)
        if (!digests.contains(entry["sha256"].get<std::string>())) wrong.push_back("an entry of neither publish");
      if (!digests.contains(Sha256Of(rex.body))) wrong.push_back("an archive of neither publish");
      ++answers;
    }
  });
  for (int i = 0; i < 12; ++i) {
    // The site holds roarB from the loop above, so starting with roarA makes each of the 12
    // publishes change the Rex archive and the manifest.
    testing::WriteFile(books / "Tiny/Rex/roar.mp3", i % 2 ? roarB : roarA);
    Publish();
  }
  while (answers.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Has to come before the join, as the reader loops until it sees this flag.
  done = true;
  reader.join();
  // The message is built when the check fails, and then the vector is not empty, so front() has an
  // element to return.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
}

// ---------------------------------------------------------------------------
// `quandelle publish`, end to end.

class PublishCommandTest : public ::testing::Test {
 protected:
  // Puts the binary in front of the arguments and returns the exit code. The list is taken by
  // value, so a caller can run the same one twice, as the update test does.
  int Run(std::vector<std::string> argv, std::string* output) {
    argv.insert(argv.begin(), QUANDELLE_BINARY);
    return testing::RunProcess(argv, output);
  }
  TempDir temp;
  fs::path demo = fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Datasets/Akonglong";
  fs::path site = temp.Path() / "site";
};

TEST_F(PublishCommandTest, ABookWithAnErrorIsRefusedWithTheCheckersLines) {
  std::string output;
  // A good publish first, so that there is a manifest the refused one could damage; it is compared
  // again at the end.
  ASSERT_EQ(Run({"publish", demo.string(), "--out", site.string()}, &output), 0) << output;
  const std::string manifest = testing::ReadFile(site / "books/Akonglong/manifest.json");

  // The copy keeps the folder name Akonglong, because the book's name in the site comes from it
  // and the refused publish must aim at the same manifest.
  const fs::path broken = temp.Path() / "books/Akonglong";
  fs::create_directories(broken.parent_path());
  fs::copy(demo, broken, fs::copy_options::recursive);
  fs::remove(broken / "Rex/Rex.pak3d");
  std::string check;
  EXPECT_EQ(Run({"check", broken.string()}, &check), 1);
  EXPECT_EQ(Run({"publish", broken.string(), "--out", site.string()}, &output), 1);
  // Publishing must repeat each line the checker prints for the same folder, so the reader of the
  // message need not run the check separately.
  for (const std::string& line : testing::Lines(check)) EXPECT_NE(output.find(line), std::string::npos) << line;
  EXPECT_NE(output.find("error: "), std::string::npos) << output;
  EXPECT_NE(output.find("quandelle publish: not published: the books have"), std::string::npos) << output;
  EXPECT_EQ(testing::ReadFile(site / "books/Akonglong/manifest.json"), manifest);
}

TEST_F(PublishCommandTest, TheDemoBookPublishedIsServedUpdatedAndFetched) {
  std::string output;
  ASSERT_EQ(Run({"publish", demo.string(), "--out", site.string()}, &output), 0) << output;
  EXPECT_NE(output.find("books/Akonglong/files/Akonglong-Rex.zip: new v1"), std::string::npos) << output;
  EXPECT_NE(output.find("published 1 book to " + site.string() + ": 9 new, 0 changed, 0 unchanged, 0 removed"),
            std::string::npos) << output;

  int out = -1;
  // The server picks its own port, so its address has to be read from its output. Waiting for that
  // first line also keeps the client from starting before the server has announced itself.
  pid_t server = testing::SpawnWithPipe({QUANDELLE_BINARY, "serve", "--root", site.string(), "--port", "0", "--quiet"},
                                        out);
  const std::string first = testing::ReadLine(out);
  ASSERT_NE(first.find(" at http://127.0.0.1:"), std::string::npos) << first;
  const std::string base = first.substr(first.find("http://"));

  const fs::path content = temp.Path() / "reader";
  fs::create_directories(content / "Data/Database");
  // The reader's folder starts with a records database and no books, so all nine files have to be
  // downloaded.
  fs::copy_file(demo / "../../Database/data.db3", content / "Data/Database/data.db3");
  const std::vector<std::string> update = {"update", "--server", base, "--book-id", "Akonglong", "--content",
                                           content.string(), "--data", (temp.Path() / "data").string()};
  EXPECT_EQ(Run(update, &output), 0) << output;
  EXPECT_NE(output.find("book Akonglong: 9 files, 0 already current, 9 updated"), std::string::npos) << output;
  for (const auto& entry : fs::recursive_directory_iterator(demo)) {
    // Taken relative to the parent of the demo book, so the path keeps "Akonglong/" as it must
    // appear under Datasets.
    const fs::path placed = content / "Data/Datasets" / fs::relative(entry.path(), demo.parent_path());
    ASSERT_TRUE(fs::exists(placed)) << placed;
    if (entry.is_regular_file()) {
      EXPECT_TRUE(testing::ReadFile(entry.path()) == testing::ReadFile(placed)) << placed;
    }
  }
  EXPECT_EQ(Run({"check", (content / "Data/Datasets/Akonglong").string()}, &output), 0) << output;
  // The same command again: the records the first run left must now make all nine files current,
  // with nothing fetched anew.
  EXPECT_EQ(Run(update, &output), 0) << output;
  EXPECT_NE(output.find("9 already current, 0 updated"), std::string::npos) << output;

  // One file by its address and digest, as the manifest gives them.
  json rex;
  for (const json& entry : json::parse(testing::ReadFile(site / "books/Akonglong/manifest.json")))
    if (entry["abbrbook_name"] == "Akonglong-Rex") rex = entry;
  const fs::path fetched = temp.Path() / "fetched";
  // The digest is JSON text and is passed as it is; the size is a JSON number and needs dump() to
  // become an argument.
  EXPECT_EQ(Run({"fetch", base + "files/Akonglong/Akonglong-Rex.zip", "--dir", fetched.string(), "-q", "--sha256",
                 rex["sha256"], "--length", rex["filesize"].dump()},
                &output),
            0) << output;
  EXPECT_TRUE(testing::ReadFile(fetched / "Akonglong-Rex.zip") ==
              testing::ReadFile(site / "books/Akonglong/files/Akonglong-Rex.zip"));

  kill(server, SIGTERM);
  testing::ReadLine(out);
  // The pipe is closed after the server has ended. Closing the reading end earlier could stop the
  // server with SIGPIPE while it writes its last output, and the exit code would not be 0.
  EXPECT_EQ(testing::WaitProcess(server), 0);
  ::close(out);
}

}  // namespace
}  // namespace quandelle
