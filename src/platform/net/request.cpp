/*
 * Turns a URL into bytes, a decoded model package or an audio clip, from local files, zip entries
 * or HTTP answers. Submit hands a task to a worker pool, or runs it at once when there is neither
 * pool nor engine; the task calls Run, which reads through Fetch, goes through a cache for decoded
 * results, and ends in Finish. The result fields are plain and unlocked: Run writes them before
 * Finish raises an atomic flag, so readers must see IsDone() first. For an engine's workers,
 * RequestService turns finished into done in its step.
 */
#include "platform/net/request.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/media/audio.h"
#include "platform/media/audio_cache.h"
#include "platform/media/background.h"
#include "platform/core/engine_services.h"
#include "platform/net/http_client.h"
#include "platform/core/log.h"
#include "platform/media/model_cache.h"
#include "platform/media/model_package.h"
#include "platform/core/worker_pool.h"

namespace quandelle {
namespace {

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

std::runtime_error TooLarge(const std::string& url, size_t maxBytes) {
  return std::runtime_error(url + ": more than the " + std::to_string(maxBytes) + " bytes this request reads");
}

std::vector<uint8_t> ReadFile(const std::string& url, std::string path, size_t maxBytes) {
  // "file:///" + "/abs" gives "//abs": one leading slash is enough.
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + " (" + url + ")");
  std::error_code ec;
  // Checked before the read, so an oversized file is refused without loading any of it.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > maxBytes) throw TooLarge(url, maxBytes);
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {  // a directory, an I/O error
    throw std::runtime_error("cannot read " + path + ": " + e.what() + " (" + url + ")");
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path + " (" + url + ")");
  return bytes;
}

// The file a local URL reads (for a zip entry, the zip); empty for others.
std::string LocalFile(const std::string& url) {
  std::string path;
  if (StartsWith(url, "jar:file://")) {
    auto bang = url.find("!/");
    if (bang == std::string::npos) return "";
    // With a package path of /data/a.zip the prefix ends at 11 and the mark sits at 22, so the 11
    // characters between are the path.
    path = url.substr(11, bang - 11);
  } else if (StartsWith(url, "file://")) {
    path = url.substr(7);
  }
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  return path;
}

std::vector<uint8_t> ReadZipEntry(const std::string& url, const std::string& rest, size_t maxBytes) {
  auto bang = rest.find("!/");
  if (bang == std::string::npos) throw std::runtime_error("no \"!/\" entry in " + url);
  std::string package = rest.substr(0, bang);
  std::string entry = rest.substr(bang + 2);
  while (package.size() > 1 && package[0] == '/' && package[1] == '/') package.erase(0, 1);
  int err = 0;
  zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &err);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot open package " + package + ": " + why + " (" + url + ")");
  }
  // Discards the archive on every way out, including the throws below; it was opened read-only, so
  // there is nothing to write back.
  struct Closer {
    zip_t* a;
    ~Closer() { zip_discard(a); }
  } closer{archive};
  zip_stat_t st;
  if (zip_stat(archive, entry.c_str(), 0, &st) != 0)
    throw std::runtime_error("no entry " + entry + " in " + package + " (" + url + ")");
  if (st.size > maxBytes) throw TooLarge(url, maxBytes);
  zip_file_t* file = zip_fopen(archive, entry.c_str(), 0);
  if (!file)
    throw std::runtime_error("cannot open entry " + entry + " of " + package + ": " + zip_strerror(archive) +
                             " (" + url + ")");
  std::vector<uint8_t> bytes(st.size);
  zip_int64_t got = zip_fread(file, bytes.data(), st.size);
  // libzip checks an entry's checksum when a read reaches its end, so read on.
  char probe;
  // The extra read gives 0 at a proper end, 1 when the entry is longer than the directory says,
  // and -1 on an error such as a wrong checksum. Only 0 passes below.
  zip_int64_t tail = got < 0 ? -1 : zip_fread(file, &probe, 1);
  // Copied before zip_fclose, which frees the file whose error text this is.
  std::string why = got < 0 || tail < 0 ? zip_file_strerror(file) : "size differs from the directory";
  zip_fclose(file);
  if (got < 0 || tail != 0 || static_cast<zip_uint64_t>(got) != st.size)
    throw std::runtime_error("cannot read entry " + entry + " of " + package + ": " + why + " (" + url + ")");
  return bytes;
}

}  // namespace

// Step 0: requests of the engine's workers whose task ended since the
// previous frame read as done from here on. Requests still in flight when the
// engine ends (its workers joined) are published as it goes.
struct RequestService : EngineService {
  // No lock guards the list, so requests for an engine must be made on the thread that runs its
  // steps. The shared_ptr keeps a request alive here even after its caller has let go.
  std::vector<std::shared_ptr<Request>> inFlight;

  ~RequestService() override {
    for (auto& request : inFlight) request->Publish();
  }

  void Step(Engine&) override {
    // Publish both marks a finished request as done and tells erase_if to drop it; one still
    // running answers false and stays for the next step.
    std::erase_if(inFlight, [](const std::shared_ptr<Request>& r) { return r->Publish(); });
  }
};

namespace {
const ServiceRegistration registration(ServiceSlot::Requests, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<RequestService>();
});
}  // namespace

bool Request::IsLocal(const std::string& url) {
  return StartsWith(url, "file://") || StartsWith(url, "jar:file://");
}

std::vector<uint8_t> Request::ReadLocal(const std::string& url, size_t maxBytes) {
  if (StartsWith(url, "jar:file://")) return ReadZipEntry(url, url.substr(11), maxBytes);
  if (StartsWith(url, "file://")) return ReadFile(url, url.substr(7), maxBytes);
  throw std::runtime_error("not a local URL: " + url);
}

std::shared_ptr<Request> Request::Get(const std::string& url, const Options& options) {
  return Submit(std::shared_ptr<Request>(new Request(url, options)), nullptr, options);
}

std::shared_ptr<Request> Request::PostForm(const std::string& url, Form form, const Options& options) {
  return Submit(std::shared_ptr<Request>(new Request(url, options)),
                std::make_shared<const Form>(std::move(form)), options);
}

std::shared_ptr<Request> Request::GetModelPackage(const std::string& url, const Options& options) {
  return Submit(std::shared_ptr<Request>(new Request(url, options, Result::ModelPackage)), nullptr,
                options);
}

std::shared_ptr<Request> Request::GetAudioClip(const std::string& url, const Options& options) {
  return Submit(std::shared_ptr<Request>(new Request(url, options, Result::AudioClip)), nullptr,
                options);
}

std::shared_ptr<ModelPackage> Request::TakePackage() {
  if (!IsDone()) return nullptr;
  return std::move(package_);
}

std::shared_ptr<AudioClip> Request::TakeAudioClip() {
  if (!IsDone() || !clip_) return nullptr;
  // Reached only with a clip in hand, and the exchange empties the line, so it is logged once
  // however often this is called.
  if (!cutOffLine_.empty()) Log::Error(std::exchange(cutOffLine_, {}));
  return std::move(clip_);
}

std::shared_ptr<Request> Request::Submit(std::shared_ptr<Request> request, std::shared_ptr<const Form> form,
                                         const Options& options) {
  WorkerPool* pool = options.pool;
  if (!pool && !options.engine) {
    // Neither a pool nor an engine (a command-line tool, a test of a
    // decoder): the request runs to its end here, on the caller's thread.
    StopSignal never;
    request->Run(form.get(), never);
    return request;
  }
  WorkerPool& workers = pool ? *pool : options.engine->Workers();
  if (!pool) {
    // Set before the task is handed over: Finish reads this plain bool on the worker.
    request->publishedByEngine_ = true;
    ServiceOf<RequestService>(*options.engine, ServiceSlot::Requests).inFlight.push_back(request);
  }
  const bool local = IsLocal(request->url_);
  // Counted before the task is queued, so that waiting in the lane is background work too. The
  // task's own End balances it, or the one in the catch block when the pool takes no task.
  if (local) BackgroundWork::Begin();
  try {
    workers.Submit(local ? WorkerPool::Lane::Local : WorkerPool::Lane::Network,
                   [request, form, local](StopSignal& stop) {
                     request->Run(form.get(), stop);
                     if (local) BackgroundWork::End();
                   });
  } catch (...) {
    if (local) BackgroundWork::End();
    throw;
  }
  return request;
}

std::vector<uint8_t> Request::Fetch(const Form* form, StopSignal& stop) {
  if (IsLocal(url_)) {
    if (form) throw std::runtime_error("cannot post to a local URL: " + url_);
    auto bytes = ReadLocal(url_, maxBytes_);
    status_ = 200;
    return bytes;
  }
  if (!StartsWith(url_, "http://") && !StartsWith(url_, "https://"))
    throw std::runtime_error("unsupported URL: " + url_);
  HttpRequest http;
  http.url = url_;
  http.options.totalTimeout = timeout_;
  http.maxBodyBytes = maxBytes_;
  if (form) {
    http.postForm = true;
    http.form = *form;
  }
  try {
    HttpResponse response = HttpFetch(http, &stop);
    status_ = response.head.status;
    return {response.body.begin(), response.body.end()};
  } catch (const HttpError& e) {
    // Keeps the status of an error answer, such as 404, for StatusCode(), and lets Run turn the
    // exception into error_. A stopped transfer is not an HttpError and leaves the status at 0.
    status_ = e.Status();
    throw;
  }
}

void Request::Run(const Form* form, StopSignal& stop) {
  try {
    if (result_ == Result::ModelPackage) {
      // The cache gets the reading as a callback, so a package it can share needs no Fetch.
      // LocalFile names the file behind the URL, and is empty for http.
      package_ = ModelCache::Load(url_, LocalFile(url_), [&] { return Fetch(form, stop); });
      // A package shared from the cache was found without a read.
      if (IsLocal(url_)) status_ = 200;
    } else if (result_ == Result::AudioClip) {
      DecodedAudio decoded = AudioCache::Load(url_, LocalFile(url_), [&] { return Fetch(form, stop); });
      if (IsLocal(url_)) status_ = 200;  // as for a package
      clip_ = std::move(decoded.clip);
      cutOffLine_ = std::move(decoded.cutOffLine);
    } else {
      bytes_ = Fetch(form, stop);
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    // Failed() tests only whether error_ is empty, so an exception without text must not read as
    // success.
    if (error_.empty()) error_ = "request failed";
  }
  Finish();
}

void Request::Finish() {
  // A request of an engine's workers leaves done_ alone: one whose task ends in the middle of
  // frame 7 reads as not done until the step of frame 8 publishes it, unless Wait() does so first.
  // The release stores make Run's results visible to the acquire loads in IsDone, Publish and
  // Wait.
  if (!publishedByEngine_) done_.store(true, std::memory_order_release);
  finished_.store(true, std::memory_order_release);
  finished_.notify_all();
}

// May succeed twice for one request: after Wait() has published it, the next step gets true again
// and drops it from the list.
bool Request::Publish() {
  if (!finished_.load(std::memory_order_acquire)) return false;
  done_.store(true, std::memory_order_release);
  return true;
}

void Request::Wait() {
  finished_.wait(false, std::memory_order_acquire);
  Publish();
}

std::shared_ptr<AudioClip> DecodeAudioClip(const Request& request) {
  const std::string& url = request.Url();
  // Checked before Failed(), because the worker may still be writing error_ until the request is
  // done.
  if (!request.IsDone()) throw std::runtime_error("request for " + url + " is not done");
  if (request.Failed()) throw std::runtime_error("request for " + url + " failed: " + request.Error());
  DecodedAudio decoded = DecodeAudioBytes(request.Bytes(), url);
  if (!decoded.cutOffLine.empty()) Log::Error(decoded.cutOffLine);
  return std::move(decoded.clip);
}

std::shared_ptr<ModelPackage> DecodeModelPackage(const Request& request) {
  const std::string& url = request.Url();
  if (!request.IsDone()) throw std::runtime_error("request for " + url + " is not done");
  if (request.Failed()) throw std::runtime_error("request for " + url + " failed: " + request.Error());
  // Parses on the calling thread, from bytes that only a plain Get or PostForm request keeps; the
  // package and audio kinds leave Bytes() empty.
  return ModelPackage::FromBytes(request.Bytes(), url);
}

}  // namespace quandelle
