#include "update/download.h"

#include <filesystem>
#include <fstream>

#include "platform/core/log.h"
#include "platform/core/text.h"
#include "update/content_names.h"
#include "update/download/server_file_name.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

// How often a thread with nothing to do looks again at the spans under way.
constexpr std::chrono::milliseconds kHelpCheck{100};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, handlers, readers.

Download::Download(std::string url) : url_(std::move(url)) {}

Download::~Download() {
  Stop();
}

void Download::RegisterEventHandler(IDownload* eventHandler) {
  std::lock_guard lock(mutex_);
  downloadHander.push_back(eventHandler);
  hasHandlers_.store(true);
}

bool Download::UnregisterEventHandler(IDownload* eventHandler) {
  std::lock_guard lock(mutex_);
  for (auto it = downloadHander.begin(); it != downloadHander.end(); ++it) {
    if (*it == eventHandler) {
      downloadHander.erase(it);
      hasHandlers_.store(!downloadHander.empty());
      return true;
    }
  }
  return false;
}

std::vector<IDownload*> Download::Handlers() const {
  if (!hasHandlers_.load()) return {};  // neither lock nor allocation on every write
  std::lock_guard lock(mutex_);
  return downloadHander;
}

std::string Download::DirectoryName() const {
  std::lock_guard lock(mutex_);
  return directoryName;
}

void Download::SetDirectoryName(const std::string& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) throw DownloadError("cannot create download folder " + directory + ": " + ec.message());
  std::lock_guard lock(mutex_);
  directoryName = directory;
}

std::string Download::Filename() const {
  std::lock_guard lock(mutex_);
  return filename_;
}

std::string Download::ConfigFile() const {
  std::lock_guard lock(mutex_);
  return configFile_;
}

void Download::SetPaths(const std::string& target) {
  std::lock_guard lock(mutex_);
  filename_ = target;
  configFile_ = target + ".cfg";
}

std::string Download::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void Download::MarkFailed(const std::string& what) {
  {
    std::lock_guard lock(mutex_);
    lastError_ = what;
    failed_.store(true);
  }
  ended_.notify_all();
}

void Download::MarkFinished() {
  {
    std::lock_guard lock(mutex_);
    finish.store(true);
  }
  ended_.notify_all();
}

bool Download::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return finish.load() || failed_.load(); });
}

std::string Download::ServerFileName(const std::string& contentDisposition, const std::string& url) {
  return quandelle::ServerFileName(contentDisposition, url);
}

// ---------------------------------------------------------------------------
// Start, stop.

void Download::Start() {
  if (connectionEverStarted_) return;
  connectionEverStarted_ = true;
  stop_.Reset();
  isStarted_.store(true);
  thConnection = std::thread([this] { ConnectionStep(); });
}

void Download::Stop() {
  RequestStop();
  if (thConnection.joinable() && thConnection.get_id() != std::this_thread::get_id()) thConnection.join();
  StopOtherBlockThreads();
  JoinThreads();
  fileStream.Close();
  blockList_.Close();
  isStarted_.store(false);
}

void Download::restart() {
  Log::Error("restart");
  Stop();
  {
    std::lock_guard lock(mutex_);
    thDownloads.clear();
    hasBlockThreads_ = false;
    sharesDone_ = 0;
    scheduler_.Clear();
  }
  streaming_.store(false);
  connectionEverStarted_ = false;
  failed_.store(false);
  contentRefused_.store(false);
  Start();
}

bool Download::RetryRefusedContent() {
  if (!contentRefused_.load() || refetched_) return false;
  refetched_ = true;
  Log::Info("fetching " + url_ + " again from its first byte");
  restart();
  return true;
}

bool Download::RequestStop() {
  bool raised = stop_.Request();
  std::lock_guard lock(mutex_);
  workChanged_.notify_all();  // under the lock: no waiter misses the flag
  for (auto& t : thDownloads) t->interrupt.Request();
  return raised;
}

void Download::StopOtherBlockThreads() {
  RequestStop();
  auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  threadEnded_.wait(lock, [&] {
    for (auto& t : thDownloads)
      if (t->id != self && !t->ended) return false;
    return true;
  });
}

void Download::JoinThreads() {
  std::vector<BlockThread*> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& t : thDownloads) threads.push_back(t.get());
  }
  auto self = std::this_thread::get_id();
  for (BlockThread* t : threads)
    if (t->id != self && t->thread.joinable()) t->thread.join();
}

void Download::MarkEnded(size_t index) {
  std::lock_guard lock(mutex_);
  thDownloads[index]->ended = true;
  threadEnded_.notify_all();
}

// ---------------------------------------------------------------------------
// Block list file.

std::string Download::ReadConfigFile() const {
  return Trim(ReadSideFile(ConfigFile()));
}

void Download::UpdateConfigFile(const std::string& str) {
  blockList_.MarkFinished(ConfigFile(), str);
}

// ---------------------------------------------------------------------------
// Connection step.

std::string Download::ResumeMismatch(const std::string& filename, const Validators& now) const {
  std::string list = ReadSideFile(filename + ".cfg");
  std::error_code ec;
  uintmax_t size = fs::file_size(filename + ".tfg", ec);
  const std::string record = filename + ".vfg";
  const bool hasRecord = fs::exists(record);
  return quandelle::ResumeMismatch(list, ec ? -1 : static_cast<int64_t>(size), hasRecord,
                                   hasRecord ? ReadSideFile(record) : std::string(), record, now);
}

bool Download::KeptAsComplete(const std::string& target, int64_t length) {
  std::error_code ec;
  if (fs::exists(target + ".cfg") || !fs::exists(target)) return false;  // no file, or one under way
  uintmax_t size = fs::file_size(target, ec);
  if (ec) throw DownloadError("cannot read the length of " + target + ": " + ec.message());
  if (size != static_cast<uintmax_t>(length)) {
    throw DownloadError(target + " is already there and is not this file (" + std::to_string(size) + " bytes; " +
                        url_ + " has " + std::to_string(length) + "); it is left as it is");
  }
  if (std::string why = ContentMismatch(target, length); !why.empty()) {
    Log::Error(target + " is already there, but " + why + ": it is fetched again");
    return false;
  }
  SetPaths(target);
  alreadyComplete_.store(true);
  MarkFinished();
  return true;
}

void Download::ConnectionStep() {
  try {
    HttpHead headers = RequestHead(url_, tuning_, stop_);
    if (headers.status >= 400) {
      throw DownloadError("HTTP " + std::to_string(headers.status) + " from " + url_);
    }
    // Only these carry the file: an answer of any other status (no content,
    // not modified, a redirect that was not followed) is not the file, even
    // when it announces a length of 0.
    if (headers.status != 200 && headers.status != 206) {
      throw DownloadError("HTTP " + std::to_string(headers.status) + " from " + url_ +
                          ": an answer without the file (only 200 and 206 carry it)");
    }
    std::string name =
        fileName_.empty() ? ServerFileName(headers.Get("content-disposition"), url_) : fileName_;
    std::string contentType = headers.Get("content-type");
    int64_t length = -1;
    if (!ParseDecimal(headers.Get("content-length"), length) || length < 0) {
      throw DownloadError("no length in the answer from " + url_);
    }
    if (expected_.length >= 0 && length != expected_.length) {
      throw DownloadError(url_ + " has " + std::to_string(length) + " bytes, but " +
                          std::to_string(expected_.length) +
                          " are expected: the server's file is not the one described (a manifest older or "
                          "newer than the file)");
    }
    meter_.SetContentLength(length);
    Validators now;
    now.length = length;
    now.etag = headers.Get("etag");
    now.lastModified = headers.Get("last-modified");
    now.version = versionTag_;
    source_.url = url_;
    source_.tuning = tuning_;
    source_.validators = now;
    // If-Range needs a strong validator: an ETag that is not weak (W/"..."),
    // or else the date of the last change.
    source_.ifRange = !now.etag.empty() && now.etag.rfind("W/", 0) != 0 ? now.etag : now.lastModified;

    OnConnected(name, contentType);
    if (stop_.Requested()) return;

    CheckPlainFileName(name, "file name \"" + name + "\" from " + url_);
    if (existingTarget_ == ExistingTarget::KeepComplete && KeptAsComplete(DirectoryName() + name, length)) return;
    if (length == 0) {
      CompleteEmpty(name);
      return;
    }
    int32_t threads = ThreadCount();
    if (threads < 1 || threads > 100) throw DownloadError("无效的线程数量");

    std::string directory = DirectoryName();
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw DownloadError("cannot create download folder " + directory + ": " + ec.message());
    std::string filename = directory + name;
    std::string partial = filename + ".tfg";
    SetPaths(filename);
    std::string config = ConfigFile();
    std::string validatorsFile = filename + ".vfg";

    if (startAfresh_) RemoveSideFiles(filename);
    bool fresh = !fs::exists(config);
    if (!fresh) {
      std::string why = ResumeMismatch(filename, now);
      if (!why.empty()) {
        Log::Info(url_ + " changed since its download began (" + why + "): starting again from the first byte");
        RemoveSideFiles(filename);
        fresh = true;
      }
    }
    if (fresh) {
      // A fresh download: the partial file at full length first, then the
      // record of which file it is, then the block list, so that a block
      // list never exists without the other two.
      PartialFile::Create(partial, length);
      WriteSideFileAtomically(validatorsFile, ValidatorsText(now));
      WriteSideFileAtomically(config, BlockListLayout(length));
    } else if (!fs::exists(validatorsFile)) {
      WriteSideFileAtomically(validatorsFile, ValidatorsText(now));
    }

    BlockListState list = ReadBlockList(blockList_.Load(config), length, config);
    {
      std::lock_guard lock(mutex_);
      scheduler_.Reset(std::move(list.pending), static_cast<size_t>(threads));
    }
    meter_.SetFinishedLength(list.finished);
    resumedLength_.store(list.finished);

    fileStream.Open(partial, "block list " + config);

    std::lock_guard lock(mutex_);
    if (stop_.Requested()) return;
    hasBlockThreads_ = true;
    for (int32_t k = 0; k < threads; ++k) {
      auto t = std::make_unique<BlockThread>();
      t->name = "T" + std::to_string(k);
      thDownloads.push_back(std::move(t));
    }
    for (int32_t k = 0; k < threads; ++k) {
      BlockThread& t = *thDownloads[static_cast<size_t>(k)];
      t.thread = std::thread([this, k] { BlockThreadMain(static_cast<size_t>(k)); });
      t.id = t.thread.get_id();
    }
  } catch (const TransferStopped&) {
    // Stopped: ends without a report.
  } catch (const std::exception& e) {
    if (!stop_.Requested()) OnException(e);
  }
}

// ---------------------------------------------------------------------------
// Block threads.

bool Download::Remaining(Span& span, int64_t& next, int64_t& limit) {
  std::lock_guard lock(mutex_);
  if (span.Done() || streaming_.load()) return false;
  next = span.next;
  limit = span.limit;
  return true;
}

SpanScheduler::Claim Download::Claim(Span& span, size_t index, int64_t at, int64_t after, int64_t requestEnd) {
  SpanScheduler::Claim claim;
  {
    std::lock_guard lock(mutex_);
    if (streaming_.load()) {
      claim.kind = SpanScheduler::Claim::kGiveUp;
      return claim;
    }
    claim = scheduler_.ClaimPiece(span, index, at, after, requestEnd);
    if (claim.finishedSpan) workChanged_.notify_all();
  }
  // A stream left behind on a finished span ends now, even when stalled.
  for (size_t other : claim.others) thDownloads[other]->interrupt.Request();
  return claim;
}

int64_t Download::PendingBlockEnd(int64_t offset) {
  std::lock_guard lock(mutex_);
  return scheduler_.PendingBlockEnd(offset, source_.validators.length);
}

bool Download::Write(int64_t offset, const char* data, size_t size, bool wait, bool creditBlocks) {
  if (!fileStream.Write(offset, data, size, wait, url_)) return false;
  if (creditBlocks) CreditWritten(offset, static_cast<int64_t>(size));
  CountWritten(static_cast<int64_t>(size));
  OnSpeed();
  return true;
}

void Download::CreditWritten(int64_t offset, int64_t size) {
  std::vector<std::string> whole;
  {
    std::lock_guard lock(mutex_);
    whole = scheduler_.Credit(offset, size);
  }
  // Each block is marked once all its bytes are in the partial file.
  for (const std::string& line : whole) UpdateConfigFile(line);
}

bool Download::WaitForWork() {
  std::unique_lock lock(mutex_);
  workChanged_.wait_for(lock, kHelpCheck, [this] { return stop_.Requested() || !scheduler_.WorkUnderWay(); });
  if (stop_.Requested()) throw TransferStopped{};
  return scheduler_.WorkUnderWay();
}

void Download::BlockThreadMain(size_t index) {
  BlockThread& self = *thDownloads[index];
  try {
    RangeTransfer transfer(*this, source_, index, self.name, stop_, self.interrupt);
    for (;;) {
      if (stop_.Requested()) throw TransferStopped{};
      if (streaming_.load()) break;  // another thread fetches the whole file
      Span* span = nullptr;
      {
        std::lock_guard lock(mutex_);
        span = scheduler_.Take(index, std::chrono::steady_clock::now(), transfer.Latency());
      }
      if (!span) {
        // Nothing worth taking now; while spans are under way, one may turn
        // slow (a stalled connection) and worth helping later. Woken at once
        // when the work ends or the download stops.
        if (!WaitForWork()) break;
        continue;
      }
      auto leave = [&] {
        std::lock_guard lock(mutex_);
        if (scheduler_.Leave(span, index, std::chrono::steady_clock::now())) workChanged_.notify_all();
      };
      try {
        transfer.FetchSpan(*span);
        transfer.Flush();
        leave();
      } catch (const RangesIgnored&) {
        transfer.Flush();
        leave();
        if (!streaming_.exchange(true)) {
          Log::Info(url_ + ": the server ignores byte ranges; the file is fetched in one stream from its first "
                           "byte, and an interrupted download of it starts again from the beginning");
          meter_.SetFinishedLength(0);  // the stream counts every byte anew
          for (size_t k = 0; k < thDownloads.size(); ++k)
            if (k != index) thDownloads[k]->interrupt.Request();
          transfer.FetchWholeFile();
          transfer.Flush();
          blockList_.MarkAll(ConfigFile());
        }
        break;
      }
    }
    transfer.Flush();
    CompletionCheck();
  } catch (const TransferStopped&) {
    // Stopped: ends without a report.
  } catch (const std::exception& ex) {
    if (!stop_.Requested()) OnException(ex);
  }
  MarkEnded(index);
}

// ---------------------------------------------------------------------------
// Completion.

void Download::CompletionCheck() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    ++sharesDone_;
    last = sharesDone_ == static_cast<int>(thDownloads.size()) && !stop_.Requested();
  }
  if (last) Complete();
}

std::string Download::ContentMismatch(const std::string& path, int64_t length) const {
  if (expected_.length >= 0 && length != expected_.length) {
    return "it has " + std::to_string(length) + " bytes, not the " + std::to_string(expected_.length) + " expected";
  }
  if (expected_.sha256.empty()) return {};
  const std::string digest = Sha256OfFile(path);
  if (digest == expected_.sha256) return {};
  return "its SHA-256 is " + digest + ", not the " + expected_.sha256 + " expected";
}

void Download::RefuseContent(const std::string& target, const std::string& partial, const std::string& why) {
  // Why the bytes can differ although every block arrived whole.
  std::string cause;
  if (resumedLength_.load() > 0 && source_.validators.etag.empty() && source_.validators.lastModified.empty()) {
    cause = "part of it was resumed from an earlier run, and the server gives no ETag or Last-Modified that "
            "would have shown its file changed in between";
  } else if (resumedLength_.load() > 0) {
    cause = "part of it was resumed from an earlier run; the server's file is not the one described";
  } else {
    cause = "the server's file is not the one described (it changed after the description was made, or was "
            "damaged on the way)";
  }
  const std::string message = url_ + ": the downloaded file is refused: " + why + "; " + cause;
  Log::Error(message + "; its bytes are discarded");
  fileStream.Close();
  blockList_.Close();
  RemoveSideFiles(target);
  std::error_code ec;
  fs::remove(partial, ec);
  if (ec) Log::Error("cannot delete " + partial + ": " + ec.message());
  contentRefused_.store(true);
  OnException(DownloadError(message));
}

void Download::Complete() {
  std::string target = Filename();
  try {
    fileStream.Close();
    std::string partial = target + ".tfg";
    if (std::string why = ContentMismatch(partial, ContentLength()); !why.empty()) {
      RefuseContent(target, partial, why);
      return;
    }
    std::string config = ConfigFile();
    // The block list goes first: a kill between the two steps leaves a
    // partial file without a list, which the next run simply fetches again,
    // never a list whose partial file is gone.
    std::error_code ec;
    fs::remove(config, ec);
    if (ec) throw DownloadError("cannot delete block list " + config + ": " + ec.message());
    blockList_.Close();
    fs::remove(target + ".vfg", ec);
    if (ec) throw DownloadError("cannot delete " + target + ".vfg: " + ec.message());
    fs::rename(partial, target, ec);
    if (ec) throw DownloadError("cannot move " + partial + " to " + target + ": " + ec.message());
    OnFinished();
    MarkFinished();
  } catch (const std::exception& e) {
    Log::Error("completion of " + target + " failed: " + e.what());
    MarkFailed("completion of " + target + " failed: " + e.what());
  }
}

void Download::CompleteEmpty(const std::string& name) {
  std::string directory = DirectoryName();
  std::string target = directory + name;
  try {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw DownloadError("cannot create download folder " + directory + ": " + ec.message());
    SetPaths(target);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw DownloadError("cannot create " + target);
    out.close();
    if (std::string why = ContentMismatch(target, 0); !why.empty()) {
      RefuseContent(target, target, why);
      return;
    }
    // An empty file is complete: its rate is 100, without a progress
    // notification (the rate formula gives 0 for a length of 0).
    meter_.SetComplete();
    OnFinished();
    MarkFinished();
  } catch (const std::exception& e) {
    Log::Error("completion of " + target + " failed: " + e.what());
    MarkFailed("completion of " + target + " failed: " + e.what());
  }
}

// ---------------------------------------------------------------------------
// Notifications.

void Download::OnConnected(const std::string& filename, const std::string& contentType) {
  Connected.Raise(*this, filename, contentType);
  for (IDownload* h : Handlers()) h->OnConnected(*this);
}

void Download::CountWritten(int64_t k) {
  if (meter_.Count(k)) RaiseProgress();
}

void Download::OnProgress() {
  if (meter_.UpdateRate()) RaiseProgress();
}

void Download::RaiseProgress() {
  Progress.RaiseOneAtATime(*this);
  for (IDownload* h : Handlers()) h->OnProgress(*this);
}

void Download::OnSpeed() {
  meter_.RefreshSpeedStr();  // made again only when a sample came in since
  Speed.RaiseOneAtATime(*this);
  for (IDownload* h : Handlers()) h->OnSpeed(*this);
}

void Download::OnFinished() {
  Finished.Raise(*this);
  for (IDownload* h : Handlers()) h->OnFinished(*this);
}

void Download::OnException(const std::exception& e) {
  bool blockThreads = false;
  {
    std::lock_guard lock(mutex_);
    blockThreads = hasBlockThreads_;
  }
  if (blockThreads) {
    // Only the first failure is reported; the threads it stops end silently.
    if (!RequestStop()) return;
    StopOtherBlockThreads();
  }
  Exception.Raise(*this, e);
  for (IDownload* h : Handlers()) h->OnException(*this, e);
  MarkFailed(e.what());
}

}  // namespace quandelle
