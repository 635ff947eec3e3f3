// Requests: local files, entries of zip packages and HTTP against a server
// on 127.0.0.1 that the test starts; the rules of the HTTP adapter
// (redirects, schemes, proxies); requests on a worker pool that ends.
#include "platform/net/request.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "../support/temp_path.h"
#include "platform/media/audio.h"
#include "platform/net/http_client.h"
#include "platform/media/model_package.h"
#include "platform/core/worker_pool.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that zip and sound bytes arrive unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a zip package with the given entries, stored uncompressed so that a
// test can damage an entry's bytes in place.
void WriteZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
  int err = 0;
  // Truncating discards the entries of an existing archive, so a test can call this again on the
  // same path to replace a package completely.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // A failed ASSERT leaves only this helper, which is also why it returns void; the calling test
  // goes on and fails later.
  ASSERT_NE(zip, nullptr) << "zip_open " << err;
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only when the archive
    // is closed, so the entries must stay alive until then, as the map passed in does.
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
  }
  // The archive is written to disk here, so errors in the data or the path may surface only at
  // this call.
  ASSERT_EQ(zip_close(zip), 0);
}

class RequestTest : public ::testing::Test {
 protected:
  RequestTest() : dir(quandelle::testing::UniqueTempPath("quandelle_request")) {
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // The explicit length 14 counts 5 letters, the nul and 8 more characters; without it the
    // string would end at the nul. The temporary stream closes at the end of the statement, so the
    // file is complete afterwards.
    std::ofstream(dir / "sub" / "page.txt", std::ios::binary) << std::string("bytes\0with nul", 14);
    WriteZip(dir / "book.apk", {{"assets/Data/Datasets/A/Aset.xml", "<set/>"},
                                {"assets/empty.txt", ""},
                                {"assets/damaged.txt", "DAMAGE-ME-PLEASE"}});
    std::string zip = Slurp(dir / "book.apk");
    auto at = zip.find("DAMAGE-ME-PLEASE");
    // Changes one stored byte and leaves the zip's directory intact. The archive still opens and
    // lists the entry, but the entry's checksum no longer matches its data.
    zip[at] = 'X';
    std::ofstream(dir / "damaged.apk", std::ios::binary) << zip;
    std::ofstream(dir / "corrupt.apk", std::ios::binary) << "PK\x03\x04 this is no zip at all";
    // A zip keeps its directory at the end, so the first half has entry data but no directory to
    // find it with.
    std::ofstream(dir / "truncated.apk", std::ios::binary) << zip.substr(0, zip.size() / 2);
  }
  ~RequestTest() override { fs::remove_all(dir); }

  // Waits for the end but does not judge the outcome, so that tests of failures can use it too.
  std::shared_ptr<Request> Fetch(const std::string& url) {
    auto request = Request::Get(url, OnPool());
    request->Wait();
    EXPECT_TRUE(request->IsDone());
    return request;
  }
  Request::Options OnPool() {
    Request::Options options;
    // The options only point to the pool, so it has to outlive the requests that run on it.
    options.pool = &pool;
    return options;
  }

  fs::path dir;
  WorkerPool pool;
};

// An HTTP server on 127.0.0.1 for one test, stopped at its end.
class LocalServer {
 public:
  LocalServer() {
    // Binding already here makes the port known before Start(), so a test can add its handlers
    // first and build URLs at any time. The system picks a free port, which keeps parallel test
    // runs apart.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  }
  ~LocalServer() { Stop(); }
  // Listening blocks, so it gets its own thread. Start() returns only once the server is running;
  // otherwise the first request, or an early Stop(), could come before it listens.
  void Start() {
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  void Stop() {
    // Covers a server that was never started and a second Stop(), since a joined thread is no
    // longer joinable. The destructor can therefore call it in either case.
    if (!thread_.joinable()) return;
    // Stopping makes the listening call return; joining first would wait for ever.
    server.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Holds answers back until opened (or until a bound, so that a test whose
// stop does not work fails instead of hanging).
class Gate {
 public:
  void Hold() {
    std::unique_lock lock(mutex_);
    // Counted before waiting, so that WaitHeld() can tell that a handler has arrived. The count is
    // never lowered: it is the number of arrivals, not of handlers still waiting.
    ++held_;
    // Both kinds of waiter share one condition variable with different conditions, so all are
    // woken and each checks its own.
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  void WaitHeld(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    // The gate stays open for good, so a handler that arrives later passes Hold() without waiting.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

TEST_F(RequestTest, LocalUrlsReadFilesAndPackageEntries) {
  const std::string abs = dir.string();  // absolute: starts with "/"
  struct Case {
    std::string url, bytes;
  };
  const Case cases[] = {
      {"file://" + abs + "/sub/page.txt", std::string("bytes\0with nul", 14)},
      {"file:///" + abs + "/sub/page.txt", std::string("bytes\0with nul", 14)},  // desktop prefix
      {"jar:file://" + abs + "/book.apk!/assets/Data/Datasets/A/Aset.xml", "<set/>"},
      {"jar:file:///" + abs + "/book.apk!/assets/Data/Datasets/A/Aset.xml", "<set/>"},
      {"jar:file://" + abs + "/book.apk!/assets/empty.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = Fetch(c.url);
    // An empty entry is a success with no bytes; a reader that took an empty result for a failure
    // would be caught by the last case.
    EXPECT_FALSE(request->Failed()) << request->Error();
    EXPECT_EQ(request->Text(), c.bytes);
    EXPECT_EQ(request->Url(), c.url);
    // ReadLocal gives the bytes directly in the calling thread, without a request or a pool, and
    // must agree with what the request read.
    EXPECT_EQ(Request::ReadLocal(c.url).size(), c.bytes.size());
  }
}

TEST_F(RequestTest, LocalFailuresSayWhatAndWhere) {
  const std::string abs = dir.string();
  struct Case {
    std::string url;
    std::vector<std::string> mentions;  // the error names these
  };
  const Case cases[] = {
      {"file://" + abs + "/sub/missing.txt", {abs + "/sub/missing.txt"}},
      {"file://" + abs + "/sub", {abs + "/sub", "directory"}},
      {"jar:file://" + abs + "/none.apk!/a.txt", {abs + "/none.apk"}},
      {"jar:file://" + abs + "/book.apk!/assets/missing.txt", {"assets/missing.txt", abs + "/book.apk"}},
      {"jar:file://" + abs + "/book.apk!/", {abs + "/book.apk"}},
      {"jar:file://" + abs + "/corrupt.apk!/a.txt", {abs + "/corrupt.apk"}},
      {"jar:file://" + abs + "/truncated.apk!/assets/empty.txt", {abs + "/truncated.apk"}},
      {"jar:file://" + abs + "/damaged.apk!/assets/damaged.txt", {"assets/damaged.txt", abs + "/damaged.apk"}},
      {"jar:file://" + abs + "/book.apk", {"!/"}},
      {"ftp://127.0.0.1/x", {"ftp://127.0.0.1/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = Fetch(c.url);
    ASSERT_TRUE(request->Failed()) << "read " << request->Bytes().size() << " bytes";
    // The error must name both the entry and its package where both are known, since either one
    // alone would not tell which read failed.
    for (const auto& m : c.mentions) EXPECT_NE(request->Error().find(m), std::string::npos) << request->Error();
    if (Request::IsLocal(c.url)) {
      // The direct call reports the same failures by throwing, where a request keeps them in
      // Error(). The ftp URL has no local form to read, so IsLocal decides which cases get here.
      EXPECT_THROW(Request::ReadLocal(c.url), std::runtime_error);
    }
  }
}

// A package in a zip entry is decoded in the worker too, and a zip written
// anew is read anew.
TEST_F(RequestTest, ModelPackagesFromZipEntriesAreDecodedByTheirRequest) {
  const std::string models = std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/models/";
  const std::string url = "jar:file://" + dir.string() + "/models.apk!/assets/rex.pak3d";
  auto load = [&] {
    auto request = Request::GetModelPackage(url, OnPool());
    request->Wait();
    EXPECT_FALSE(request->Failed()) << request->Error();
    auto package = request->TakePackage();
    // A failed request yields no package. The empty name then makes the comparison fail instead of
    // dereferencing null.
    return package ? package->Name() : "";
  };
  WriteZip(dir / "models.apk", {{"assets/rex.pak3d", Slurp(models + "rex.pak3d")}});
  auto held = Request::GetModelPackage(url, OnPool());  // keeps the decoded package alive
  held->Wait();
  EXPECT_EQ(load(), "Rex");
  // The path, the entry name and the URL all stay the same while the first package is still held.
  // A lookup by URL alone would hand out "Rex" again.
  WriteZip(dir / "models.apk", {{"assets/rex.pak3d", Slurp(models + "cube.pak3d")}});
  EXPECT_NE(load(), "Rex");

  auto missing = Request::GetModelPackage("jar:file://" + dir.string() + "/models.apk!/assets/none.pak3d", OnPool());
  missing->Wait();
  ASSERT_TRUE(missing->Failed());
  EXPECT_NE(missing->Error().find("assets/none.pak3d"), std::string::npos) << missing->Error();
}

// Sounds in zip entries are decoded by their request and shared while held,
// until the zip is written anew; sounds over HTTP are decoded for each
// request alone, since nothing tells that the server's answer is unchanged.
TEST_F(RequestTest, AudioClipsFromZipEntriesAndHttpAreDecodedByTheirRequest) {
  const std::string sounds = std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/sounds/";
  auto load = [&](const std::string& url) {
    auto request = Request::GetAudioClip(url, OnPool());
    request->Wait();
    EXPECT_FALSE(request->Failed()) << request->Error();
    return request->TakeAudioClip();
  };
  const std::string url = "jar:file://" + dir.string() + "/sounds.apk!/assets/Show.mp3";
  WriteZip(dir / "sounds.apk", {{"assets/Show.mp3", Slurp(sounds + "tone-mono-22k.mp3")}});
  auto held = load(url);
  ASSERT_NE(held, nullptr);
  // The clip's name matches the entry's file name without its extension, not the name of the
  // fixture it was filled from.
  EXPECT_EQ(held->Name(), "Show");
  // Compares pointers: while the first clip is held, a second request must give the very same clip
  // and not an equal copy.
  EXPECT_EQ(load(url), held);
  WriteZip(dir / "sounds.apk", {{"assets/Show.mp3", Slurp(sounds + "tone-stereo-44k.mp3")}});
  auto rewritten = load(url);
  ASSERT_NE(rewritten, nullptr);
  // The first sound has one channel and the second has two, so the count proves that the new bytes
  // were decoded although the old clip is still held under the same URL.
  EXPECT_EQ(rewritten->Channels(), 2);

  auto missing = Request::GetAudioClip("jar:file://" + dir.string() + "/sounds.apk!/assets/none.mp3", OnPool());
  missing->Wait();
  ASSERT_TRUE(missing->Failed());
  EXPECT_NE(missing->Error().find("assets/none.mp3"), std::string::npos) << missing->Error();
  EXPECT_EQ(missing->TakeAudioClip(), nullptr);

  LocalServer local;
  const std::string tone = Slurp(sounds + "tone-mono-22k.mp3");
  local.server.Get("/Show.mp3", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(tone, "audio/mpeg");
  });
  local.Start();
  auto overHttp = load(local.Base() + "/Show.mp3");
  ASSERT_NE(overHttp, nullptr);
  EXPECT_EQ(overHttp->Channels(), 1);
  auto secondOverHttp = load(local.Base() + "/Show.mp3");
  ASSERT_NE(secondOverHttp, nullptr);
  // Both clips are alive at this point, so differing pointers really mean two decoded clips and
  // not a reused address.
  EXPECT_NE(secondOverHttp, overHttp);
  auto notThere = Request::GetAudioClip(local.Base() + "/none.mp3", OnPool());
  notThere->Wait();
  EXPECT_TRUE(notThere->Failed());
  EXPECT_EQ(notThere->StatusCode(), 404);
}

TEST_F(RequestTest, WhatARequestReadsIntoMemoryIsBounded) {
  // 307200 bytes, which is exactly 75 blocks of 4096. The chunked handler below relies on this, as
  // it writes full blocks without checking for a shorter last one.
  const std::string big(300 * 1024, 'x');
  std::ofstream(dir / "big.bin", std::ios::binary) << big;
  LocalServer local;
  local.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "image/png"); });
  // No length in the head: the bound counts the bytes as they arrive.
  local.server.Get("/streamed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [&](size_t, httplib::DataSink& sink) {
      for (size_t at = 0; at < big.size(); at += 4096) sink.write(big.data() + at, 4096);
      sink.done();
      return true;
    });
  });
  local.Start();
  struct Case {
    std::string url;
    size_t maxBytes;
    bool fails;
  };
  // A limit of 100 KiB must stop all three sources, while a limit equal to the size must let the
  // data through: the bound itself is still allowed.
  const Case cases[] = {
      {local.Base() + "/big", 100 * 1024, true},
      {local.Base() + "/streamed", 100 * 1024, true},
      {"file://" + (dir / "big.bin").string(), 100 * 1024, true},
      {local.Base() + "/big", big.size(), false},
      {"file://" + (dir / "big.bin").string(), big.size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " at most " + std::to_string(c.maxBytes));
    Request::Options options = OnPool();
    options.maxBytes = c.maxBytes;
    auto request = Request::Get(c.url, options);
    request->Wait();
    EXPECT_EQ(request->Failed(), c.fails) << request->Error();
    if (c.fails) {
      EXPECT_NE(request->Error().find(c.url), std::string::npos) << request->Error();
      EXPECT_NE(request->Error().find("more than the " + std::to_string(c.maxBytes) + " bytes"), std::string::npos)
          << request->Error();
      // Bytes that arrived before the limit was passed must not be left behind, or a caller could
      // take them for a complete answer.
      EXPECT_TRUE(request->Bytes().empty());
    } else {
      EXPECT_EQ(request->Bytes().size(), big.size());
    }
  }
  EXPECT_GT(Request::Options{}.maxBytes, 0u) << "every request is bounded";
}

TEST_F(RequestTest, HttpGetAndPostFormAgainstALocalServer) {
  httplib::Server server;
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.Post("/ltf/ltf.jsp", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes the decoded fields. The value "a b&c=d" comes back whole only if it was escaped when
    // sent; a bare & would end q at "a b" and start a new field c.
    res.set_content(req.get_param_value("book_id") + "|" + req.get_param_value("q"), "text/plain");
  });
  server.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto get = Request::Get(base + "/hello", OnPool());
  auto post = Request::PostForm(base + "/ltf/ltf.jsp", {{"book_id", "42"}, {"q", "a b&c=d"}}, OnPool());
  auto missing = Request::Get(base + "/nothing", OnPool());
  auto broken = Request::Get(base + "/broken", OnPool());
  // All four requests must be finished before the server stops, or a slow one would fail for the
  // wrong reason.
  for (auto* r : {&get, &post, &missing, &broken}) (*r)->Wait();
  server.stop();
  serving.join();

  EXPECT_FALSE(get->Failed()) << get->Error();
  EXPECT_EQ(get->Text(), "hi");
  EXPECT_EQ(get->StatusCode(), 200);
  EXPECT_FALSE(post->Failed()) << post->Error();
  EXPECT_EQ(post->Text(), "42|a b&c=d");
  struct Bad {
    std::shared_ptr<Request>* request;
    long status;
  };
  // A server that answers with an error status counts as a failure, although the exchange itself
  // worked. The status stays readable beside the error text.
  for (Bad b : {Bad{&missing, 404}, Bad{&broken, 503}}) {
    SCOPED_TRACE(b.status);
    auto& r = **b.request;
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.StatusCode(), b.status);
    EXPECT_NE(r.Error().find(std::to_string(b.status)), std::string::npos) << r.Error();
    EXPECT_NE(r.Error().find(r.Url()), std::string::npos) << r.Error();
  }

  // The port was freed by stopping the server, so this fails while connecting and gets no HTTP
  // answer at all. The error still has to say which address was tried.
  auto refused = Request::Get(base + "/hello", OnPool());  // the server is gone
  refused->Wait();
  EXPECT_TRUE(refused->Failed());
  EXPECT_NE(refused->Error().find(base), std::string::npos) << refused->Error();
}

TEST_F(RequestTest, RedirectsAreFollowedAtMostFiveTimesAndOnlyToTheWeb) {
  LocalServer local;
  // The number in the path is the count of redirects still to come: /hop/5 passes 4, 3, 2, 1 and 0
  // and arrives after exactly five, while /hop/6 would need a sixth.
  local.server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
  local.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    // Following this would let a server make the client read its own disk. The request must fail
    // whether or not that file exists.
    res.set_redirect("file:///etc/hostname");
  });
  local.Start();
  struct Case {
    std::string path;
    bool arrives;
  } cases[] = {{"/hop/0", true}, {"/hop/5", true}, {"/hop/6", false}, {"/to-file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = Fetch(local.Base() + c.path);
    EXPECT_EQ(request->Failed(), !c.arrives) << request->Error();
    if (c.arrives) {
      EXPECT_EQ(request->Text(), "arrived");
    } else {
      // The error names the URL that was asked for, not the hop where the chain ended, so a caller
      // can match it to its request.
      EXPECT_NE(request->Error().find(local.Base() + c.path), std::string::npos) << request->Error();
    }
  }
}

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before it is overwritten, because getenv returns a pointer into the
    // environment. The optional keeps a variable that was unset apart from one that was set but
    // empty, so the destructor can restore either.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(RequestTest, EnvironmentProxyIsHonouredButNeverForLoopback) {
  LocalServer origin;
  origin.server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  origin.Start();
  // The proxy answers every request it is given, naming what it was asked.
  LocalServer proxy;
  // The handler runs on the proxy's own threads while the test reads the list, so both sides take
  // this lock.
  std::mutex mutex;
  std::vector<std::string> proxied;
  proxy.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    proxied.push_back(req.get_header_value("Host") + req.path);
    res.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  // Declared after both servers, so the environment is restored before the proxy it points to
  // stops.
  ScopedEnv httpProxy("http_proxy", proxy.Base());
  // Replaces whatever list the machine has, so the result does not depend on where the test runs.
  ScopedEnv noProxy("no_proxy", "");

  auto loopback = Fetch(origin.Base() + "/page");
  EXPECT_FALSE(loopback->Failed()) << loopback->Error();
  EXPECT_EQ(loopback->Text(), "direct");
  auto byName = Fetch("http://localhost:" + std::to_string(origin.Port()) + "/page");
  EXPECT_EQ(byName->Text(), "direct") << byName->Error();
  // A name that is not loopback goes through the proxy (which answers it,
  // so nothing leaves this machine).
  auto remote = Fetch("http://books.example.invalid/page");
  // Names under .invalid never resolve, so an answer can only have come from the proxy.
  EXPECT_FALSE(remote->Failed()) << remote->Error();
  EXPECT_EQ(remote->Text(), "via proxy");
  std::lock_guard lock(mutex);
  // Exactly one request reached the proxy, which shows that neither loopback fetch above passed
  // through it, whether by address or by name.
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_NE(proxied[0].find("books.example.invalid"), std::string::npos) << proxied[0];
}

TEST(NoProxyList, LoopbackFirstThenTheEnvironmentsList) {
  struct Case {
    std::string env, expected;
  } cases[] = {{"", "localhost,127.0.0.1,::1"},
               {"example.org,.lan", "localhost,127.0.0.1,::1,example.org,.lan"},
               {"*", "*"}};
  // Loopback names come first and the environment's entries follow them. A lone "*" already
  // excludes every host, so it is passed on unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    ScopedEnv lower("no_proxy", c.env);
    // The variable exists in two spellings; setting both keeps the machine's own upper-case list
    // out of the result.
    ScopedEnv upper("NO_PROXY", "");
    EXPECT_EQ(NoProxyList(), c.expected);
  }
}

TEST_F(RequestTest, AnEndingPoolStopsTransfersInFlightAndCompletesQueuedRequests) {
  LocalServer local;
  Gate gate;
  local.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.Hold();
    res.set_content("late", "text/plain");
  });
  // Handlers block in the gate, so the server gets enough threads to hold several at once. The
  // server takes ownership of the queue returned here.
  local.server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  local.Start();
  std::shared_ptr<Request> running;
  std::shared_ptr<Request> queued;
  {
    WorkerPool small(2, 1);  // one network task at a time
    Request::Options options;
    options.pool = &small;
    // Longer than the gate's 20 seconds, so a request that ends here was ended by the pool and not
    // by its own timeout.
    options.timeout = std::chrono::seconds(60);
    running = Request::Get(local.Base() + "/slow", options);
    queued = Request::Get(local.Base() + "/slow", options);
    // Makes sure that one transfer has really reached the server before the pool ends; otherwise
    // both requests might still be queued and the stopping of a transfer would go untested.
    gate.WaitHeld(1);
    EXPECT_FALSE(running->IsDone());
    EXPECT_FALSE(queued->IsDone());
  }  // the pool ends here, long before the server answers
  // Opened only after the pool is gone. Had the pool waited for the server instead, the gate would
  // have given way after 20 seconds and the request would hold "late" instead of an error.
  gate.Open();
  for (auto* r : {&running, &queued}) {
    // There is no Wait() here on purpose of the check: the end of the pool must itself have
    // completed both requests, the queued one included, so that nobody waits for them for ever.
    ASSERT_TRUE((*r)->IsDone());
    EXPECT_TRUE((*r)->Failed());
    EXPECT_NE((*r)->Error().find("stopped"), std::string::npos) << (*r)->Error();
  }
}

TEST_F(RequestTest, LocalReadsDoNotWaitBehindASlowServer) {
  LocalServer local;
  Gate gate;
  local.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.Hold();
    res.set_content("late", "text/plain");
  });
  local.server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  local.Start();
  // Three threads, of which at most two may do network work, so one is left for local reads even
  // when servers hang.
  WorkerPool small(3, 2);
  Request::Options options;
  options.pool = &small;
  std::vector<std::shared_ptr<Request>> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(Request::Get(local.Base() + "/slow", options));
  // Two of the four slow requests now occupy both network places and the other two are queued
  // ahead of the local read, which has to overtake them.
  gate.WaitHeld(2);
  auto page = Request::Get("file://" + dir.string() + "/sub/page.txt", options);
  page->Wait();
  EXPECT_FALSE(page->Failed()) << page->Error();
  for (auto& r : slow) EXPECT_FALSE(r->IsDone()) << "the local read came first";
  // The pool must manage this within its three threads, not by starting another one for the local
  // read.
  EXPECT_LE(small.ThreadCount(), 3u);
  gate.Open();
  for (auto& r : slow) {
    // With the gate open, the two held requests finish and the two queued ones follow through it,
    // so being overtaken has cost them nothing.
    r->Wait();
    EXPECT_EQ(r->Text(), "late") << r->Error();
  }
}

}  // namespace
}  // namespace quandelle
