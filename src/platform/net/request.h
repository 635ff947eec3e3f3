// Requests for the bytes behind a URL.
//
//   "file://PATH", "file:///PATH"   a local file (extra leading slashes of an
//                                   absolute PATH are dropped)
//   "jar:file://PACKAGE!/ENTRY"     an entry of a zip package (libzip)
//   "http://...", "https://..."     GET, or POST of a form (http_client.h)
//
// A request runs as a task of a worker pool (the one it is given, or the
// workers of the engine it is given, Engine::Workers()) and is shared between that task and its caller: the
// caller keeps the shared_ptr, waits with `co_await Done(*request)` or polls
// IsDone(), and reads the result on the main thread once done. A request of
// the engine's workers reads as done from the start of the first frame after
// its task ended (or once Wait() returned), never in the middle of a frame,
// so when a sequence goes on after its request does not depend on how fast
// a thread was: a headless run is the same every time. A request
// always completes: when its pool ends first, an HTTP transfer in flight is
// stopped and the request fails with "stopped". Local requests count as
// background work (background.h); network requests do not.
//
// A model package request (GetModelPackage) also decodes what it read in
// its worker, through the package cache (model_cache.h), and hands the
// package over with the request: the main thread only instantiates it. It
// keeps no bytes; a package already decoded from the same unchanged file is
// shared without reading the file again. An audio clip request
// (GetAudioClip) does the same with an mp3 file (audio_cache.h); the
// decoder's "cut off" line is written when the clip is taken, on the main
// thread, so that the log keeps the same order however the workers ran.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quandelle {

class AudioClip;
class Engine;
class ModelPackage;
struct RequestService;
class StopSignal;
class WorkerPool;

class Request {
 public:
  using Form = std::vector<std::pair<std::string, std::string>>;

  struct Options {
    // A network request that has not finished in this time fails.
    std::chrono::milliseconds timeout{30000};
    // The pool that runs it; nullptr: the workers of `engine`, and then it
    // reads as done at the start of that engine's frame. With neither (a
    // command-line tool, a test of a decoder) the request runs to its end
    // on the calling thread before Get returns.
    WorkerPool* pool = nullptr;
    Engine* engine = nullptr;
    // The most bytes the request reads into memory: a longer answer or file
    // fails the request ("URL: more than the N bytes this request reads")
    // without being read to its end.
    size_t maxBytes = kDefaultMaxBytes;
  };
  static constexpr size_t kDefaultMaxBytes = size_t{512} << 20;
  // The options of a request that `engine`'s workers run.
  static Options On(Engine& engine) {
    Options options;
    options.engine = &engine;
    return options;
  }

  static std::shared_ptr<Request> Get(const std::string& url, const Options& options);
  static std::shared_ptr<Request> Get(const std::string& url) { return Get(url, Options{}); }
  static std::shared_ptr<Request> PostForm(const std::string& url, Form form, const Options& options);
  static std::shared_ptr<Request> PostForm(const std::string& url, Form form) {
    return PostForm(url, std::move(form), Options{});
  }
  // Reads `url` and decodes it as a model package. The request fails with
  // the reader's or the decoder's message (which names the URL).
  static std::shared_ptr<Request> GetModelPackage(const std::string& url, const Options& options);
  static std::shared_ptr<Request> GetModelPackage(const std::string& url) { return GetModelPackage(url, Options{}); }
  // Reads `url` and decodes it as an mp3 audio clip named after the URL's
  // file (DecodeAudioBytes). The request fails with the reader's message, or
  // with the decoder's (which names the URL).
  static std::shared_ptr<Request> GetAudioClip(const std::string& url, const Options& options);
  static std::shared_ptr<Request> GetAudioClip(const std::string& url) { return GetAudioClip(url, Options{}); }

  const std::string& Url() const { return url_; }
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  // Valid once done.
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // The HTTP status of the answer (also of an error answer); 200 for a local
  // read; 0 when no answer arrived.
  long StatusCode() const { return status_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::string Text() const { return std::string(bytes_.begin(), bytes_.end()); }
  // Takes the decoded package out of a done model package request; nullptr
  // when the request failed, is no package request or was taken already.
  // Main thread.
  std::shared_ptr<ModelPackage> TakePackage();
  // Takes the decoded clip out of a done audio clip request and writes the
  // decoder's "cut off" line, if it had one, as an error line; nullptr when
  // the request failed, is no audio clip request or was taken already. Main
  // thread.
  std::shared_ptr<AudioClip> TakeAudioClip();

  // Blocks until done (tests and command-line tools only; never a frame).
  void Wait();

  // Reads a local URL at once on the calling thread. Throws
  // std::runtime_error with the URL and the cause on failure.
  static std::vector<uint8_t> ReadLocal(const std::string& url, size_t maxBytes = kDefaultMaxBytes);
  static bool IsLocal(const std::string& url);

 private:
  friend struct RequestService;
  enum class Result { Bytes, ModelPackage, AudioClip };
  Request(std::string url, const Options& options, Result result = Result::Bytes)
      : url_(std::move(url)), timeout_(options.timeout), maxBytes_(options.maxBytes), result_(result) {}
  static std::shared_ptr<Request> Submit(std::shared_ptr<Request> request, std::shared_ptr<const Form> form,
                                         const Options& options);
  void Run(const Form* form, StopSignal& stop);
  // Reads the URL's bytes (setting the status); throws on failure.
  std::vector<uint8_t> Fetch(const Form* form, StopSignal& stop);
  void Finish();
  // Makes a finished request read as done; false while its task runs.
  bool Publish();

  std::string url_;
  std::chrono::milliseconds timeout_;
  size_t maxBytes_;
  Result result_;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<ModelPackage> package_;
  std::shared_ptr<AudioClip> clip_;
  std::string cutOffLine_;  // of clip_, logged when it is taken
  std::string error_;
  long status_ = 0;
  std::atomic<bool> finished_{false};  // the task has ended (any thread)
  std::atomic<bool> done_{false};      // what IsDone() reads
  bool publishedByEngine_ = false;     // done_ follows finished_ at frame starts
};

// Decodes a finished request as an audio clip named after the last path
// segment of its URL without the extension ("…/Show.mp3" -> "Show"). Throws
// std::runtime_error with the URL when the request failed, is not done, or
// its bytes do not decode.
std::shared_ptr<AudioClip> DecodeAudioClip(const Request& request);

// Parses a finished request's bytes as a model package. Throws
// std::runtime_error with the URL when the request failed, is not done, or
// its bytes are not a valid package.
std::shared_ptr<ModelPackage> DecodeModelPackage(const Request& request);

}  // namespace quandelle
