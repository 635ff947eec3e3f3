#include "update/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "update/content_names.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <class T>
bool ParseInt(std::string_view text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// "start,end[,flag]" -> start and end as 32-bit integers.
bool ParseBlockLine(const std::string& line, int32_t& start, int32_t& end) {
  size_t first = line.find(',');
  if (first == std::string::npos) return false;
  size_t second = line.find(',', first + 1);
  std::string_view text(line);
  std::string_view endText =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return ParseInt(Trim(line.substr(0, first)), start) && ParseInt(Trim(std::string(endText)), end);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  lines.push_back(current);
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, handlers, readers.

Download::Download(std::string url) : url_(std::move(url)) {}

Download::~Download() {
  Stop();
}

void Download::RegisterEventHandler(IDownload* eventHandler) {
  std::lock_guard lock(handlerMutex_);
  downloadHander.push_back(eventHandler);
  hasHandlers_.store(true);
}

bool Download::UnregisterEventHandler(IDownload* eventHandler) {
  std::lock_guard lock(handlerMutex_);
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
  std::lock_guard lock(handlerMutex_);
  return downloadHander;
}

std::string Download::DirectoryName() const {
  std::lock_guard lock(infoMutex_);
  return directoryName;
}

void Download::SetDirectoryName(const std::string& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) throw DownloadError("cannot create download folder " + directory + ": " + ec.message());
  std::lock_guard lock(infoMutex_);
  directoryName = directory;
}

std::string Download::Filename() const {
  std::lock_guard lock(infoMutex_);
  return filename_;
}

std::string Download::ConfigFile() const {
  std::lock_guard lock(infoMutex_);
  return configFile_;
}

int64_t Download::FinishedLength() const {
  std::lock_guard lock(lockFinishedLength);
  return finishedLength_;
}

std::string Download::LastError() const {
  std::lock_guard lock(infoMutex_);
  return lastError_;
}

void Download::MarkFailed(const std::string& what) {
  {
    std::lock_guard lock(infoMutex_);
    lastError_ = what;
  }
  {
    std::lock_guard lock(endMutex_);
    failed_.store(true);
  }
  ended_.notify_all();
}

void Download::MarkFinished() {
  {
    std::lock_guard lock(endMutex_);
    finish.store(true);
  }
  ended_.notify_all();
}

bool Download::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(endMutex_);
  return ended_.wait_for(lock, timeout, [this] { return finish.load() || failed_.load(); });
}

std::string Download::SpeedStr() const {
  std::lock_guard lock(speedMutex_);
  return speedStr_;
}

// ---------------------------------------------------------------------------
// Block arithmetic.

std::string Download::BlockList(int32_t length) {
  std::string text;
  if (length < kBlockSize) {
    text = "0," + std::to_string(length - 1) + ",0\n";
    return text;
  }
  int32_t q = length / kBlockSize;
  int32_t r = length % kBlockSize;
  int32_t n = r > 0 ? q + 1 : q;
  for (int32_t i = 0; i < n; ++i) {
    int64_t start = int64_t{i} * kBlockSize;
    int64_t end = i == n - 1 ? length - 1 : int64_t{i + 1} * kBlockSize;
    text += std::to_string(start) + "," + std::to_string(end) + ",0\n";
  }
  return text;
}

std::string Download::ServerFileName(const std::string& contentDisposition, const std::string& url) {
  std::string name;
  size_t at = contentDisposition.find("filename=");
  if (at != std::string::npos) {
    name = contentDisposition.substr(at + 9);
  } else {
    size_t slash = url.rfind('/');
    name = slash == std::string::npos ? url : url.substr(slash + 1);
  }
  std::string cleaned;
  for (char c : name)
    if (c != '"' && c != ';') cleaned += c;
  return cleaned;
}

int32_t Download::SpeedSample(int64_t bytes, double seconds) {
  if (seconds <= 0) return 0;
  return static_cast<int32_t>(static_cast<double>(bytes) / (seconds * 1024.0));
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
  stop_.Request();
  if (thConnection.joinable() && thConnection.get_id() != std::this_thread::get_id()) thConnection.join();
  StopOtherBlockThreads();
  JoinThreads();
  ClosePartialFile();
  RemoveSpareConfig();
  isStarted_.store(false);
}

void Download::restart() {
  Log::Error("restart");
  Stop();
  {
    std::lock_guard lock(threadTableMutex_);
    thDownloads.clear();
    hasBlockThreads_ = false;
    sharesDone_ = 0;
  }
  connectionEverStarted_ = false;
  failed_.store(false);
  Start();
}

void Download::StopOtherBlockThreads() {
  stop_.Request();
  auto self = std::this_thread::get_id();
  std::unique_lock lock(threadTableMutex_);
  threadEnded_.wait(lock, [&] {
    for (auto& t : thDownloads)
      if (t->id != self && !t->ended) return false;
    return true;
  });
}

void Download::JoinThreads() {
  std::vector<BlockThread*> threads;
  {
    std::lock_guard lock(threadTableMutex_);
    for (auto& t : thDownloads) threads.push_back(t.get());
  }
  auto self = std::this_thread::get_id();
  for (BlockThread* t : threads)
    if (t->id != self && t->thread.joinable()) t->thread.join();
}

void Download::MarkEnded(size_t index) {
  std::lock_guard lock(threadTableMutex_);
  thDownloads[index]->ended = true;
  threadEnded_.notify_all();
}

void Download::ClosePartialFile() {
  std::lock_guard lock(fileMutex_);
  fileStream.Reset();
}

bool Download::WritePartial(int64_t offset, const char* data, size_t size, bool wait) {
  // One write at a time: the file system serialises writes to one file
  // anyway, and waiting here sleeps where waiting in the kernel spins.
  std::unique_lock lock(fileMutex_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  if (!fileStream) throw DownloadError("partial file of " + url_ + " is closed");
  while (size > 0) {
    ssize_t written = ::pwrite(fileStream.Get(), data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw DownloadError("cannot write the partial file of " + url_ + " at offset " +
                          std::to_string(offset) + ": " + std::strerror(errno));
    }
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Block list file.

std::string Download::ReadConfigFile() const {
  return Trim(ReadWholeFile(ConfigFile()));
}

std::string Download::ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DownloadError("cannot read block list " + path);
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw DownloadError("cannot read block list " + path);
  return text.str();
}

void Download::WriteConfigAtomically(const std::string& path, const std::string& text) {
  // A kill at any moment leaves either the old list or the new one.
  std::string temp = path + ".tmp";
  WriteWholeFile(temp, text);
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) throw DownloadError("cannot replace block list " + path + ": " + ec.message());
}

void Download::WriteWholeFile(const std::string& path, const std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throw DownloadError("cannot write block list " + path + ": " + std::strerror(errno));
  const char* data = text.data();
  size_t left = text.size();
  int error = 0;
  while (left > 0) {
    ssize_t written = ::write(fd.Get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  int closed = fd.Close();
  if (error == 0) error = closed;
  if (error != 0) throw DownloadError("cannot write block list " + path + ": " + std::strerror(error));
}

void Download::LoadConfigLocked(const std::string& path) {
  std::string raw = ReadWholeFile(path);
  configPath_ = path;
  configText_ = Trim(raw) + "\n";
  configExact_ = raw == configText_;
  spareValid_ = false;
  spareStale_.clear();
  flagOffsets_.clear();
  // Each line "start,end,flag": the flag's offset, filed under "start,end,".
  size_t begin = 0;
  while (begin < configText_.size()) {
    size_t end = configText_.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = configText_.size();
    if (end - begin >= 2 && configText_[end - 2] == ',' &&
        (configText_[end - 1] == '0' || configText_[end - 1] == '1')) {
      flagOffsets_[configText_.substr(begin, end - 1 - begin)].push_back(end - 1);
    }
    begin = end + 1;
  }
}

void Download::RemoveSpareConfig() {
  std::lock_guard lock(configMutex_);
  if (configPath_.empty()) return;
  ::unlink((configPath_ + ".tmp").c_str());
  spareValid_ = false;
  spareStale_.clear();
}

bool Download::ExchangeConfig(const std::string& spare, const std::string& path) {
  if (!exchangeSupported_) return false;
  if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP) {
    exchangeSupported_ = false;  // this file system only replaces
    return false;
  }
  throw DownloadError("cannot replace block list " + path + ": " + std::strerror(errno));
}

void Download::WriteFlagsLocked(const std::vector<size_t>& changed) {
  const std::string& path = configPath_;
  const std::string spare = path + ".tmp";
  // The list file is never written in place: the new list is made in the
  // spare file and then takes the list's name in one atomic step, so a kill
  // at any moment leaves the old list or the new one. Swapping the two
  // (rather than renaming over the list) keeps the old list as the next
  // spare; it differs from the new one only in the flags set since, so an
  // update writes a few flag bytes instead of the whole list.
  if (spareValid_) {
    UniqueFd fd(::open(spare.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd) {
      int error = 0;
      auto put = [&](size_t offset) {
        if (error == 0 && ::pwrite(fd.Get(), "1", 1, static_cast<off_t>(offset)) != 1) error = errno ? errno : EIO;
      };
      for (size_t offset : spareStale_) put(offset);
      for (size_t offset : changed) put(offset);
      int closed = fd.Close();
      if (error == 0) error = closed;
      if (error != 0) throw DownloadError("cannot write block list " + spare + ": " + std::strerror(error));
      if (ExchangeConfig(spare, path)) {
        spareStale_ = changed;
        return;
      }
    }
  }
  // The whole list into a new spare file (someone may still be reading the
  // old one, a former list), then into place.
  const bool listWasExact = configExact_;
  spareValid_ = false;
  ::unlink(spare.c_str());
  WriteWholeFile(spare, configText_);
  if (ExchangeConfig(spare, path)) {
    // The spare now holds the list as it was before this update.
    spareValid_ = listWasExact;
    spareStale_ = changed;
  } else {
    std::error_code ec;
    fs::rename(spare, path, ec);
    if (ec) throw DownloadError("cannot replace block list " + path + ": " + ec.message());
  }
  configExact_ = true;
}

void Download::UpdateConfigFile(const std::string& str) {
  std::lock_guard lock(configMutex_);
  int32_t start = 0;
  int32_t end = 0;
  if (!ParseBlockLine(str, start, end)) throw DownloadError("unreadable block line \"" + str + "\"");
  const std::string path = ConfigFile();
  if (configPath_ != path) LoadConfigLocked(path);
  // Every line that is exactly "start,end,0" becomes "start,end,1".
  std::vector<size_t> changed;
  auto it = flagOffsets_.find(std::to_string(start) + "," + std::to_string(end) + ",");
  if (it != flagOffsets_.end()) {
    for (size_t offset : it->second) {
      if (configText_[offset] == '0') {
        configText_[offset] = '1';
        changed.push_back(offset);
      }
    }
  }
  if (changed.empty() && configExact_) return;  // the file already says so
  try {
    WriteFlagsLocked(changed);
  } catch (...) {
    // Nothing took the list's name: the file still says "0".
    for (size_t offset : changed) configText_[offset] = '0';
    spareValid_ = false;
    throw;
  }
}

// ---------------------------------------------------------------------------
// Connection step.

void Download::ConnectionStep() {
  try {
    HttpHead headers;
    {
      // The transfer (and with it the connection) ends as soon as the
      // headers are in: the server stops pushing a body nobody reads.
      HttpRequest request;
      request.url = url_;
      request.options.totalTimeout = tuning_.headerTimeout;
      request.options.connectTimeout = std::min(tuning_.connectTimeout, tuning_.headerTimeout);
      request.headOnly = true;
      bool answered = false;
      HttpHandlers handlers;
      handlers.head = [&](const HttpHead& head) {
        headers = head;
        answered = true;
        return false;
      };
      try {
        HttpTransfer transfer;
        transfer.Perform(request, handlers, &stop_);
      } catch (const HttpStopped&) {
        return;
      } catch (const HttpError& e) {
        if (!answered) throw DownloadError(std::string("no answer: ") + e.what());
      }
      if (stop_.Requested()) return;
      if (!answered) throw DownloadError("no answer from " + url_);
    }
    if (headers.status >= 400) {
      throw DownloadError("HTTP " + std::to_string(headers.status) + " from " + url_);
    }
    std::string name = ServerFileName(headers.Get("content-disposition"), url_);
    std::string contentType = headers.Get("content-type");
    int64_t length = -1;
    if (!ParseInt(headers.Get("content-length"), length) || length < 0) {
      throw DownloadError("no length in the answer from " + url_);
    }
    contentLength_.store(length);

    OnConnected(name, contentType);
    if (stop_.Requested()) return;

    CheckPlainFileName(name, "file name \"" + name + "\" from " + url_);
    if (length == 0) {
      CompleteEmpty(name);
      return;
    }
    if (length > kMaxLength) {
      throw DownloadError(url_ + " announces " + std::to_string(length) +
                          " bytes; files of 2^31 bytes or more are refused");
    }
    int32_t threads = ThreadCount();
    if (threads < 1 || threads > 100) throw DownloadError("无效的线程数量");

    std::string directory = DirectoryName();
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) throw DownloadError("cannot create download folder " + directory + ": " + ec.message());
    std::string filename = directory + name;
    std::string partial = filename + ".tfg";
    {
      std::lock_guard lock(infoMutex_);
      filename_ = filename;
      configFile_ = filename + ".cfg";
    }
    std::string config = ConfigFile();

    if (!fs::exists(config)) {
      // A fresh download: the partial file at full length first, then the
      // block list, so that a block list never exists without its partial
      // file.
      UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!fd) throw DownloadError("cannot create partial file " + partial + ": " + std::strerror(errno));
      // The space is reserved at once (zeros that need no writing): a full
      // disk fails here rather than half way, and writing into reserved
      // space is cheaper than into a hole. Where the file system cannot
      // reserve, the file is only given its length.
      int sized = ::fallocate(fd.Get(), 0, 0, static_cast<off_t>(length));
      if (sized != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) sized = ::ftruncate(fd.Get(), static_cast<off_t>(length));
      int saved = errno;
      fd.Reset();
      if (sized != 0) {
        throw DownloadError("cannot size partial file " + partial + " to " + std::to_string(length) +
                            " bytes: " + std::strerror(saved));
      }
      WriteConfigAtomically(config, BlockList(static_cast<int32_t>(length)));
    }

    std::string listText;
    {
      std::lock_guard lock(configMutex_);
      LoadConfigLocked(config);
      listText = configText_;
    }
    auto pending = std::make_shared<std::vector<std::string>>();
    int64_t finished = 0;
    for (const std::string& raw : SplitLines(listText)) {
      std::string line = Trim(raw);
      if (line.empty()) continue;
      if (line.back() == '0') {
        pending->push_back(line);
      } else if (line.back() == '1') {
        int32_t start = 0;
        int32_t end = 0;
        if (!ParseBlockLine(line, start, end)) {
          throw DownloadError("unreadable line \"" + line + "\" in block list " + config);
        }
        finished += int64_t{end} - start + 1;
      }
    }
    {
      std::lock_guard lock(lockFinishedLength);
      finishedLength_ = finished;
    }

    UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
      throw DownloadError("partial file " + partial + " of block list " + config + " cannot be opened: " +
                          std::strerror(errno));
    }
    {
      std::lock_guard lock(fileMutex_);
      fileStream = std::move(fd);
    }

    std::lock_guard lock(threadTableMutex_);
    if (stop_.Requested()) return;
    size_t c = pending->size();
    size_t share = c / static_cast<size_t>(threads);
    hasBlockThreads_ = true;
    for (int32_t k = 0; k < threads; ++k) {
      auto t = std::make_unique<BlockThread>();
      t->name = "T" + std::to_string(k);
      thDownloads.push_back(std::move(t));
    }
    for (int32_t k = 0; k < threads; ++k) {
      size_t s = static_cast<size_t>(k) * share;
      size_t e = k == threads - 1 ? c : s + share;
      BlockThread& t = *thDownloads[static_cast<size_t>(k)];
      t.thread = std::thread([this, k, s, e, pending] { BlockThreadMain(static_cast<size_t>(k), s, e, pending); });
      t.id = t.thread.get_id();
    }
  } catch (const std::exception& e) {
    if (!stop_.Requested()) OnException(e);
  }
}

// ---------------------------------------------------------------------------
// Block threads.

namespace {

bool RangeMatches(const std::string& contentRange, int64_t first, int64_t last) {
  long long a = -1;
  long long b = -1;
  if (std::sscanf(contentRange.c_str(), "bytes %lld-%lld", &a, &b) != 2) return false;
  return a == first && b == last;
}

}  // namespace

// One block request of a block thread.
struct Download::BlockState {
  BlockWriter* writer = nullptr;
  HttpHead head;
  bool answered = false;  // the head of the answer is in
  int64_t requested = 0;  // first byte asked for in this request
  int64_t end = 0;        // last byte of the block
  int64_t w = 0;          // next byte to receive
  std::string refusal;         // the answer is not the range asked for
  std::exception_ptr failure;  // writing or a notification failed
};

namespace {

// Why the head of a block answer is refused; empty when it is the range
// asked for.
std::string RefusalOf(const HttpHead& head, int64_t requested, int64_t end) {
  if (head.status != 206) {
    return "HTTP " + std::to_string(head.status) + " instead of 206 for bytes " + std::to_string(requested) + "-" +
           std::to_string(end);
  }
  std::string range = head.Get("content-range");
  if (!RangeMatches(range, requested, end)) {
    return "answer with Content-Range \"" + range + "\" for bytes " + std::to_string(requested) + "-" +
           std::to_string(end);
  }
  return "";
}

}  // namespace

bool Download::OnBlockData(BlockState& st, const char* data, size_t k) {
  // Nothing past the block's end is ever kept, let alone written.
  if (st.w + static_cast<int64_t>(k) > st.end + 1) {
    st.refusal = "answer runs past the end of bytes " + std::to_string(st.requested) + "-" + std::to_string(st.end);
    return false;
  }
  try {
    BlockWriter& b = *st.writer;
    // The previous block's tail goes first: the blocks overlap by a byte.
    FinishPrevious(b);
    if (b.used + k > b.capacity) Flush(b, true);
    if (k > b.capacity) {
      // Too long to gather: written as it is.
      b.offset = st.w;
      WriteAndCount(b, data, k, true);
    } else {
      if (b.used == 0) {
        b.offset = st.w;
        b.since = std::chrono::steady_clock::now();
      }
      std::memcpy(b.data.get() + b.used, data, k);
      b.used += k;
      if (b.used == b.capacity) Flush(b, true);
    }
    st.w += static_cast<int64_t>(k);
  } catch (...) {
    st.failure = std::current_exception();
    return false;
  }
  return true;
}

void Download::FinishPrevious(BlockWriter& b) {
  if (b.finishing.empty()) return;
  Flush(b, true);
  std::string line = std::move(b.finishing);
  b.finishing.clear();
  UpdateConfigFile(line);
}

bool Download::Flush(BlockWriter& b, bool wait) {
  if (b.used == 0) return true;
  if (!WriteAndCount(b, b.data.get(), b.used, wait)) return false;
  b.used = 0;
  return true;
}

bool Download::WriteAndCount(BlockWriter& b, const char* data, size_t k, bool wait) {
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - b.meter.mark).count();
  if (elapsed >= 0.1) {
    SetSpeed(b.threadName, SpeedSample(b.meter.sinceMark, elapsed));
    b.meter.mark = now;
    b.meter.sinceMark = 0;
  }
  if (!WritePartial(b.offset, data, k, wait)) return false;
  b.meter.sinceMark += static_cast<int64_t>(k);
  b.offset += static_cast<int64_t>(k);
  CountWritten(static_cast<int64_t>(k));
  OnSpeed();
  return true;
}

void Download::BlockThreadMain(size_t index, size_t s, size_t e,
                               std::shared_ptr<const std::vector<std::string>> pending) {
  std::string name = "T" + std::to_string(index);
  try {
    if (s < e) {
      HttpTransfer transfer;
      BlockWriter writer;
      writer.threadName = name;
      writer.capacity = kWriteBufferSize;
      writer.data = std::make_unique<char[]>(writer.capacity);
      // The measuring point runs on from block to block: a block alone is
      // often shorter than a sampling interval.
      writer.meter = SpeedMeter{std::chrono::steady_clock::now(), 0};
      for (size_t i = s; i < e; ++i) {
        if (stop_.Requested()) {
          FinishPrevious(writer);
          throw StopRequested{};
        }
        FetchBlock(transfer, writer, (*pending)[i]);
      }
      FinishPrevious(writer);
    }
    CompletionCheck();
  } catch (const StopRequested&) {
    // Stopped: ends without a report.
  } catch (const std::exception& ex) {
    if (!stop_.Requested()) OnException(ex);
  }
  MarkEnded(index);
}

void Download::FetchBlock(HttpTransfer& transfer, BlockWriter& writer, const std::string& line) {
  int32_t start = 0;
  int32_t end = 0;
  if (!ParseBlockLine(line, start, end) || end < start) {
    throw DownloadError("unreadable block line \"" + line + "\" of " + url_);
  }
  const std::string blockName = "bytes " + std::to_string(start) + "-" + std::to_string(end) + " of " + url_;
  BlockState st;
  st.writer = &writer;
  st.end = end;
  st.w = start;
  // When the connection has nothing more to read for the moment, what was
  // gathered is written if it is half a buffer or has waited 50 ms (fewer,
  // larger writes on a slow connection), unless another thread is writing:
  // then it waits for the next pause or a full buffer. The first pause comes
  // right after this block's request went out: the previous block, received
  // whole, is written and marked finished while the server prepares the
  // answer.
  auto betweenReads = [this, &st, &writer] {
    try {
      FinishPrevious(writer);
      if (writer.used >= writer.capacity / 2 ||
          std::chrono::steady_clock::now() - writer.since >= std::chrono::milliseconds(50)) {
        Flush(writer, false);
      }
      return true;
    } catch (...) {
      st.failure = std::current_exception();
      return false;
    }
  };

  HttpHandlers handlers;
  handlers.head = [&st](const HttpHead& head) {
    st.head = head;
    st.answered = true;
    st.refusal = RefusalOf(head, st.requested, st.end);
    return st.refusal.empty();
  };
  handlers.body = [this, &st](const char* data, size_t k) { return OnBlockData(st, data, k); };
  handlers.betweenReads = betweenReads;

  for (int attempt = 0;; ++attempt) {
    st.requested = st.w;
    st.answered = false;
    st.head = HttpHead{};
    HttpRequest request;
    request.url = url_;
    request.range = std::to_string(st.w) + "-" + std::to_string(end);
    request.receiveBuffer = kReadBufferSize;
    request.options.connectTimeout = tuning_.connectTimeout;
    request.options.stallTimeout = tuning_.stallTimeout;
    bool complete = false;
    bool stopped = false;
    std::string why;
    try {
      complete = transfer.Perform(request, handlers, &stop_);
    } catch (const HttpStopped&) {
      stopped = true;
    } catch (const HttpError& e) {
      why = e.what();
    }

    if (st.failure) std::rethrow_exception(st.failure);
    // Whatever became of this request, the previous block is whole.
    FinishPrevious(writer);
    if (stopped || stop_.Requested()) throw StopRequested{};
    // What arrived before the answer ended (or was cut) is the block's own:
    // written now, so that a retry goes on from the byte reached.
    Flush(writer, true);
    if (!st.refusal.empty()) throw DownloadError("block " + blockName + " refused: " + st.refusal);
    if (complete && st.w == int64_t{end} + 1) break;

    if (why.empty()) why = "body ended at byte " + std::to_string(st.w) + " of " + std::to_string(end + 1);
    Log::Error("DownloadBlockERR:" + why + " (" + blockName + ", " + writer.threadName + ")");
    if (attempt >= tuning_.readRetries) {
      throw DownloadError("block " + blockName + " given up after " + std::to_string(attempt + 1) +
                          " attempts: " + why);
    }
    if (stop_.WaitFor(tuning_.retryDelay * (attempt + 1))) throw StopRequested{};
  }
  // Written and marked finished once the next request is under way (or
  // when this thread's share ends).
  writer.finishing = line;
}

// ---------------------------------------------------------------------------
// Completion.

void Download::CompletionCheck() {
  bool last = false;
  {
    std::lock_guard lock(threadTableMutex_);
    ++sharesDone_;
    last = sharesDone_ == static_cast<int>(thDownloads.size()) && !stop_.Requested();
  }
  if (last) Complete();
}

void Download::Complete() {
  std::string target = Filename();
  try {
    ClosePartialFile();
    std::string partial = target + ".tfg";
    std::string config = ConfigFile();
    // The block list goes first: a kill between the two steps leaves a
    // partial file without a list, which the next run simply fetches again,
    // never a list whose partial file is gone.
    std::error_code ec;
    fs::remove(config, ec);
    if (ec) throw DownloadError("cannot delete block list " + config + ": " + ec.message());
    RemoveSpareConfig();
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
    {
      std::lock_guard lock(infoMutex_);
      filename_ = target;
      configFile_ = target + ".cfg";
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw DownloadError("cannot create " + target);
    out.close();
    // An empty file is complete: its rate is 100, without a progress
    // notification (the rate formula gives 0 for a length of 0).
    finishedRate_.store(100);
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

bool Download::UpdateRateLocked() {
  int64_t length = contentLength_.load();
  int32_t rate = length == 0 ? 0 : static_cast<int32_t>(finishedLength_ * 100 / length);
  if (rate == finishedRate_.load()) return false;
  finishedRate_.store(rate);
  return true;
}

void Download::CountWritten(int64_t k) {
  bool changed = false;
  {
    std::lock_guard lock(lockFinishedLength);
    finishedLength_ += k;
    changed = UpdateRateLocked();
  }
  if (changed) RaiseProgress();
}

void Download::OnProgress() {
  bool changed = false;
  {
    std::lock_guard lock(lockFinishedLength);
    changed = UpdateRateLocked();
  }
  if (changed) RaiseProgress();
}

void Download::RaiseProgress() {
  if (!Progress.Empty()) {
    std::lock_guard lock(progressEventLock_);
    Progress.Raise(*this);
  }
  for (IDownload* h : Handlers()) h->OnProgress(*this);
}

void Download::SetSpeed(const std::string& threadName, int32_t speed) {
  std::lock_guard lock(speedMutex_);
  SpeedDic[threadName] = speed;
  ++speedVersion_;
}

void Download::OnSpeed() {
  {
    // The text is made again only when a sample came in since.
    std::lock_guard lock(speedMutex_);
    if (shownVersion_ != speedVersion_) {
      int32_t sum = 0;
      for (auto& [name, speed] : SpeedDic) sum += speed;
      speedStr_ = std::to_string(sum) + "KB/s";
      shownVersion_ = speedVersion_;
    }
  }
  if (!Speed.Empty()) {
    std::lock_guard lock(speedEventLock_);
    Speed.Raise(*this);
  }
  for (IDownload* h : Handlers()) h->OnSpeed(*this);
}

void Download::OnFinished() {
  Finished.Raise(*this);
  for (IDownload* h : Handlers()) h->OnFinished(*this);
}

void Download::OnException(const std::exception& e) {
  bool blockThreads = false;
  {
    std::lock_guard lock(threadTableMutex_);
    blockThreads = hasBlockThreads_;
  }
  if (blockThreads) {
    // Only the first failure is reported; the threads it stops end silently.
    if (!stop_.Request()) return;
    StopOtherBlockThreads();
  }
  Exception.Raise(*this, e);
  for (IDownload* h : Handlers()) h->OnException(*this, e);
  MarkFailed(e.what());
}

}  // namespace quandelle
