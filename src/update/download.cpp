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
#include <limits>
#include <sstream>

#include "platform/core/log.h"
#include "platform/core/text.h"
#include "update/content_names.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

template <class T>
bool ParseInt(std::string_view text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// "start,end[,flag]" -> start and end.
bool ParseBlockLine(const std::string& line, int64_t& start, int64_t& end) {
  size_t first = line.find(',');
  if (first == std::string::npos) return false;
  size_t second = line.find(',', first + 1);
  std::string_view text(line);
  std::string_view endText =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return ParseInt(Trim(line.substr(0, first)), start) && ParseInt(Trim(std::string(endText)), end);
}

// "bytes FIRST-LAST/TOTAL", nothing else.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
  std::string_view v(value);
  if (v.substr(0, 6) != "bytes ") return false;
  v.remove_prefix(6);
  size_t dash = v.find('-');
  size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return ParseInt(v.substr(0, dash), first) && ParseInt(v.substr(dash + 1, slash - dash - 1), last) &&
         ParseInt(v.substr(slash + 1), total);
}

// Answers that say "try again later" rather than "no".
bool IsRetryableStatus(long status) { return status == 429 || (status >= 500 && status <= 599); }

// --- Content-Disposition (RFC 6266, with the ext-value of RFC 8187).

bool IsTokenChar(char c) {
  return c != '\0' && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding; false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int high = HexValue(in[i + 1]);
    int low = HexValue(in[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The value of an ext-value (charset'language'pct-encoded); false when it is
// malformed or in a charset other than UTF-8 and ISO-8859-1.
bool DecodeExtValue(const std::string& value, std::string& out) {
  size_t first = value.find('\'');
  if (first == std::string::npos) return false;
  size_t second = value.find('\'', first + 1);
  if (second == std::string::npos) return false;
  std::string charset = Lower(value.substr(0, first));
  std::string decoded;
  if (!PercentDecode(std::string_view(value).substr(second + 1), decoded)) return false;
  if (charset == "utf-8") {
    out = decoded;
    return true;
  }
  if (charset == "iso-8859-1") {
    out = Latin1ToUtf8(decoded);
    return true;
  }
  return false;
}

// disposition = type *( OWS ";" OWS name OWS "=" OWS ( token / quoted-string ) )
// The file name it gives (filename* before filename); false when the value
// is malformed or names no file.
bool DispositionFileName(const std::string& value, std::string& name) {
  size_t i = 0;
  const size_t n = value.size();
  auto skipSpace = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto token = [&] {
    size_t begin = i;
    while (i < n && IsTokenChar(value[i])) ++i;
    return value.substr(begin, i - begin);
  };
  skipSpace();
  if (token().empty()) return false;
  bool hasPlain = false;
  bool hasExt = false;
  std::string plain;
  std::string ext;
  for (;;) {
    skipSpace();
    if (i == n) break;
    if (value[i] != ';') return false;
    ++i;
    skipSpace();
    if (i == n) break;  // a trailing ";" is tolerated
    std::string parameter = Lower(token());
    if (parameter.empty()) return false;
    skipSpace();
    if (i == n || value[i] != '=') return false;
    ++i;
    skipSpace();
    std::string text;
    if (i < n && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < n) c = value[i++];
        text += c;
      }
      if (!closed) return false;
    } else {
      text = token();
      if (text.empty()) return false;
    }
    if (parameter == "filename" && !hasPlain) {
      hasPlain = true;
      plain = text;
    } else if (parameter == "filename*" && !hasExt) {
      hasExt = DecodeExtValue(text, ext);
    }
  }
  if (hasExt) {
    name = ext;
    return true;
  }
  if (hasPlain) {
    name = plain;
    return true;
  }
  return false;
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

std::string Download::BlockList(int64_t length) {
  std::string text;
  if (length < kBlockSize) {
    text = "0," + std::to_string(length - 1) + ",0\n";
    return text;
  }
  int64_t q = length / kBlockSize;
  int64_t r = length % kBlockSize;
  int64_t n = r > 0 ? q + 1 : q;
  text.reserve(static_cast<size_t>(n) * 24);
  for (int64_t i = 0; i < n; ++i) {
    int64_t start = i * kBlockSize;
    int64_t end = i == n - 1 ? length - 1 : (i + 1) * kBlockSize;
    text += std::to_string(start) + "," + std::to_string(end) + ",0\n";
  }
  return text;
}

std::string Download::ServerFileName(const std::string& contentDisposition, const std::string& url) {
  std::string name;
  if (DispositionFileName(contentDisposition, name)) return name;
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!PercentDecode(segment, name)) name = segment;
  return name;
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
  RequestStop();
  if (thConnection.joinable() && thConnection.get_id() != std::this_thread::get_id()) thConnection.join();
  StopOtherBlockThreads();
  JoinThreads();
  ClosePartialFile();
  CloseConfigFile();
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
  {
    std::lock_guard lock(workMutex_);
    unclaimed_.clear();
    unclaimedBytes_ = 0;
    spans_.clear();
    pendingBlocks_.clear();
  }
  streaming_.store(false);
  connectionEverStarted_ = false;
  failed_.store(false);
  Start();
}

bool Download::RequestStop() {
  bool raised = stop_.Request();
  {
    std::lock_guard lock(workMutex_);  // no waiter misses the flag
    workChanged_.notify_all();
  }
  std::lock_guard lock(threadTableMutex_);
  for (auto& t : thDownloads) t->interrupt.Request();
  return raised;
}

void Download::StopOtherBlockThreads() {
  RequestStop();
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
  configFd_.Reset();  // a list loaded anew may be another file than the one open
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

void Download::CloseConfigFile() {
  std::lock_guard lock(configMutex_);
  configFd_.Reset();
  if (configPath_.empty()) return;
  ::unlink((configPath_ + ".tmp").c_str());  // left by a replacement cut short
}

void Download::WriteFlagsLocked(const std::vector<size_t>& changed) {
  // A list that is not byte for byte the one kept here (other line ends,
  // space around it) is replaced whole, once, through a spare copy that
  // takes its name atomically. After that only flags change, each written
  // in place as one byte: the list keeps its length and every other byte,
  // so at any moment (to a reader, or after a kill) it is whole, each flag
  // either as it was or as it is now, and a flag is set only once its
  // block is in the partial file.
  if (!configExact_) {
    configFd_.Reset();
    WriteConfigAtomically(configPath_, configText_);
    configExact_ = true;
    return;
  }
  if (!configFd_) {
    configFd_ = UniqueFd(::open(configPath_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!configFd_) throw DownloadError("cannot write block list " + configPath_ + ": " + std::strerror(errno));
  }
  for (size_t offset : changed) {
    ssize_t written = 0;
    do {
      written = ::pwrite(configFd_.Get(), "1", 1, static_cast<off_t>(offset));
    } while (written < 0 && errno == EINTR);
    if (written != 1) {
      int error = written < 0 ? errno : EIO;
      configExact_ = false;  // some flags may be on the file: it is replaced whole next time
      throw DownloadError("cannot write block list " + configPath_ + ": " + std::strerror(error));
    }
  }
}

void Download::UpdateConfigFile(const std::string& str) {
  std::lock_guard lock(configMutex_);
  int64_t start = 0;
  int64_t end = 0;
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
    // The kept list says "0" again, as the file (replaced whole next time
    // if a flag reached it) does.
    for (size_t offset : changed) configText_[offset] = '0';
    throw;
  }
}

// ---------------------------------------------------------------------------
// Connection step.

HttpHead Download::HeaderRequest() {
  for (int attempt = 0;; ++attempt) {
    // The transfer (and with it the connection) ends as soon as the headers
    // are in: the server stops pushing a body nobody reads.
    HttpRequest request;
    request.url = url_;
    request.options.totalTimeout = tuning_.headerTimeout;
    request.options.connectTimeout = std::min(tuning_.connectTimeout, tuning_.headerTimeout);
    request.headOnly = true;
    HttpHead headers;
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
      throw StopRequested{};
    } catch (const HttpError& e) {
      if (!answered) throw DownloadError(std::string("no answer: ") + e.what());
    }
    if (stop_.Requested()) throw StopRequested{};
    if (!answered) throw DownloadError("no answer from " + url_);
    if (!IsRetryableStatus(headers.status) || attempt >= tuning_.readRetries) return headers;
    Log::Error("header request: HTTP " + std::to_string(headers.status) + " from " + url_ + "; trying again");
    if (stop_.WaitFor(RetryDelay(attempt, headers))) throw StopRequested{};
  }
}

std::chrono::milliseconds Download::RetryDelay(int attempt, const HttpHead& head) const {
  auto delay = tuning_.retryDelay * (int64_t{1} << std::min(attempt, 16));
  int64_t seconds = 0;
  if (ParseInt(head.Get("retry-after"), seconds) && seconds >= 0) {
    delay = std::max<std::chrono::milliseconds>(delay, std::chrono::seconds(std::min<int64_t>(seconds, 86400)));
  }
  return std::min(delay, tuning_.maxRetryDelay);
}

std::string Download::ValidatorsText(const Validators& v) {
  std::string text = "length=" + std::to_string(v.length) + "\n";
  if (!v.etag.empty()) text += "etag=" + v.etag + "\n";
  if (!v.lastModified.empty()) text += "last-modified=" + v.lastModified + "\n";
  if (!v.version.empty()) text += "version=" + v.version + "\n";
  return text;
}

bool Download::ParseValidators(const std::string& text, Validators& v) {
  v = Validators{};
  for (const std::string& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "length") {
      if (!ParseInt(value, v.length)) return false;
    } else if (key == "etag") {
      v.etag = value;
    } else if (key == "last-modified") {
      v.lastModified = value;
    } else if (key == "version") {
      v.version = value;
    }
  }
  return v.length >= 0;
}

std::string Download::ResumeMismatch(const std::string& filename, const Validators& now) const {
  // The block list must lay out a file of the announced length.
  std::string list = ReadWholeFile(filename + ".cfg");
  std::vector<std::string> lines;
  for (const std::string& raw : SplitLines(list)) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    if (line.size() < 2 || line[line.size() - 2] != ',' || (line.back() != '0' && line.back() != '1')) {
      return "its block list has the line \"" + line + "\", which is no block";
    }
    lines.push_back(line.substr(0, line.size() - 1));
  }
  std::vector<std::string> layout;
  for (const std::string& line : SplitLines(BlockList(now.length)))
    if (!line.empty()) layout.push_back(line.substr(0, line.size() - 1));
  if (lines != layout) {
    return "its block list lays out another length than the " + std::to_string(now.length) +
           " bytes the server announces";
  }
  std::error_code ec;
  uintmax_t size = fs::file_size(filename + ".tfg", ec);
  if (!ec && size != static_cast<uintmax_t>(now.length)) {
    return "its partial file is " + std::to_string(size) + " bytes, not " + std::to_string(now.length);
  }
  const std::string path = filename + ".vfg";
  if (!fs::exists(path)) {
    // Side files from before validators were kept: only a version tag that
    // must be compared makes them unusable.
    if (!now.version.empty()) return "the version its blocks belong to is not recorded";
    return "";
  }
  Validators was;
  if (!ParseValidators(ReadWholeFile(path), was)) return "its record " + path + " is unreadable";
  if (was.length != now.length) {
    return "it was " + std::to_string(was.length) + " bytes and is now " + std::to_string(now.length);
  }
  if (!was.etag.empty() && !now.etag.empty() && was.etag != now.etag) {
    return "its ETag changed from " + was.etag + " to " + now.etag;
  }
  if (!was.lastModified.empty() && !now.lastModified.empty() && was.lastModified != now.lastModified) {
    return "it was modified (Last-Modified " + was.lastModified + ", now " + now.lastModified + ")";
  }
  if (!now.version.empty() && was.version != now.version) {
    return "its version changed from " + (was.version.empty() ? std::string("none") : was.version) + " to " +
           now.version;
  }
  return "";
}

void Download::RemoveSideFiles(const std::string& filename) {
  std::error_code ec;
  for (const char* suffix : {".cfg", ".cfg.tmp", ".vfg"}) {
    fs::remove(filename + suffix, ec);
    if (ec) throw DownloadError("cannot delete " + filename + suffix + ": " + ec.message());
  }
}

std::string Download::ChangedOnServer(const HttpHead& head) const {
  const Validators& v = validators_;
  int64_t length = -1;
  std::string announced = head.Get("content-length");
  if (!announced.empty() && (!ParseInt(announced, length) || length != v.length)) {
    return "it is now " + announced + " bytes, not " + std::to_string(v.length);
  }
  std::string etag = head.Get("etag");
  if (!v.etag.empty() && !etag.empty() && etag != v.etag) return "ETag " + v.etag + ", now " + etag;
  std::string modified = head.Get("last-modified");
  if (!v.lastModified.empty() && !modified.empty() && modified != v.lastModified) {
    return "Last-Modified " + v.lastModified + ", now " + modified;
  }
  return "";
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
  {
    std::lock_guard lock(infoMutex_);
    filename_ = target;
    configFile_ = target + ".cfg";
  }
  alreadyComplete_.store(true);
  MarkFinished();
  return true;
}

void Download::ConnectionStep() {
  try {
    HttpHead headers = HeaderRequest();
    if (headers.status >= 400) {
      throw DownloadError("HTTP " + std::to_string(headers.status) + " from " + url_);
    }
    std::string name =
        fileName_.empty() ? ServerFileName(headers.Get("content-disposition"), url_) : fileName_;
    std::string contentType = headers.Get("content-type");
    int64_t length = -1;
    if (!ParseInt(headers.Get("content-length"), length) || length < 0) {
      throw DownloadError("no length in the answer from " + url_);
    }
    contentLength_.store(length);
    Validators now;
    now.length = length;
    now.etag = headers.Get("etag");
    now.lastModified = headers.Get("last-modified");
    now.version = versionTag_;
    validators_ = now;
    // If-Range needs a strong validator: an ETag that is not weak (W/"..."),
    // or else the date of the last change.
    if (!now.etag.empty() && now.etag.rfind("W/", 0) != 0) {
      ifRange_ = now.etag;
    } else {
      ifRange_ = now.lastModified;
    }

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
    {
      std::lock_guard lock(infoMutex_);
      filename_ = filename;
      configFile_ = filename + ".cfg";
    }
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
      WriteConfigAtomically(validatorsFile, ValidatorsText(now));
      WriteConfigAtomically(config, BlockList(length));
    } else if (!fs::exists(validatorsFile)) {
      WriteConfigAtomically(validatorsFile, ValidatorsText(now));
    }

    std::string listText;
    {
      std::lock_guard lock(configMutex_);
      LoadConfigLocked(config);
      listText = configText_;
    }
    std::vector<PendingBlock> pending;
    int64_t finished = 0;
    for (const std::string& raw : SplitLines(listText)) {
      std::string line = Trim(raw);
      if (line.empty() || (line.back() != '0' && line.back() != '1')) continue;
      int64_t start = 0;
      int64_t end = 0;
      if (!ParseBlockLine(line, start, end) || end < start || start < 0 || end >= length) {
        throw DownloadError("unreadable line \"" + line + "\" in block list " + config);
      }
      if (line.back() == '1') {
        finished += end - start + 1;
      } else {
        pending.push_back(PendingBlock{start, end, line, end - start + 1});
      }
    }
    {
      // The pending blocks make the runs of bytes to fetch (blocks that
      // follow each other share a byte and make one run).
      std::lock_guard lock(workMutex_);
      pendingBlocks_ = std::move(pending);
      unclaimed_.clear();
      unclaimedBytes_ = 0;
      spans_.clear();
      for (const PendingBlock& block : pendingBlocks_) {
        if (!unclaimed_.empty() && block.start <= unclaimed_.back().second) {
          unclaimed_.back().second = std::max(unclaimed_.back().second, block.end + 1);
        } else {
          unclaimed_.emplace_back(block.start, block.end + 1);
        }
      }
      for (auto& [from, to] : unclaimed_) unclaimedBytes_ += to - from;
    }
    {
      std::lock_guard lock(lockFinishedLength);
      finishedLength_ = finished;
    }
    resumedLength_.store(finished);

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
  } catch (const StopRequested&) {
    // Stopped: ends without a report.
  } catch (const std::exception& e) {
    if (!stop_.Requested()) OnException(e);
  }
}

// ---------------------------------------------------------------------------
// Block threads.

// One request of a block thread.
struct Download::BlockState {
  BlockWriter* writer = nullptr;
  Span* span = nullptr;   // nullptr: the whole file in one stream
  size_t index = 0;       // the block thread
  HttpHead head;
  int64_t requested = 0;  // first byte asked for in this request
  int64_t end = 0;        // last byte asked for
  int64_t w = 0;          // next byte to receive
  bool whole = false;     // the whole file without a range
  bool rangeIgnored = false;  // answered 200 with the whole (same) file
  bool retryLater = false;    // answered 5xx or 429
  bool leftSpan = false;      // the span is done, or a faster stream has it
  std::string refusal;         // the answer is not the one asked for
  std::exception_ptr failure;  // writing or a notification failed
  std::chrono::steady_clock::time_point asked;  // when the request was sent
};

namespace {

// Why the head of a ranged answer is refused; empty when it is the range
// asked for, of a file of `length` bytes.
std::string RefusalOf(const HttpHead& head, int64_t requested, int64_t end, int64_t length) {
  const std::string asked = "bytes " + std::to_string(requested) + "-" + std::to_string(end);
  if (head.status != 206) return "HTTP " + std::to_string(head.status) + " instead of 206 for " + asked;
  std::string range = head.Get("content-range");
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
  if (!ParseContentRange(range, first, last, total) || first != requested || last != end) {
    return "answer with Content-Range \"" + range + "\" for " + asked;
  }
  if (total != length) {
    return "answer with Content-Range \"" + range + "\" for a file of " + std::to_string(length) +
           " bytes: another file";
  }
  return "";
}

}  // namespace

namespace {
// Whole-file answers to range requests, in a row, that show a server that
// ignores ranges (one such answer can be a passing fault).
constexpr int kRangeIgnoredAnswers = 3;
// The smallest piece split off a span under way: below twice this, a span
// at the tail gets a second stream instead.
constexpr int64_t kMinSplit = 65536;
// A span that its streams will finish sooner than this (beyond two waits
// for a helper's answer) is left to them: a helper's request (and the bytes
// a split leaves in flight) would cost more than it saves.
constexpr double kHelpWorthSeconds = 0.1;
// How long a span runs before its own speed is measured.
constexpr double kMeasuredSeconds = 0.25;
// How often a thread with nothing to do looks again at the spans under way.
constexpr std::chrono::milliseconds kHelpCheck{100};
}  // namespace

bool Download::OnBlockData(BlockState& st, const char* data, size_t k) {
  // Nothing past what was asked for is ever kept, let alone written.
  if (st.w + static_cast<int64_t>(k) > st.end + 1) {
    st.refusal = "answer runs past the end of bytes " + std::to_string(st.requested) + "-" + std::to_string(st.end);
    return false;
  }
  const int64_t at = st.w;
  const int64_t after = at + static_cast<int64_t>(k);
  int64_t from = at;
  int64_t to = after;
  bool more = true;  // whether the rest of this answer is still wanted
  if (!st.whole) {
    // Claims the bytes of this piece that no stream has brought yet.
    std::vector<size_t> finishedStreams;
    {
      std::lock_guard lock(workMutex_);
      Span& span = *st.span;
      if (streaming_.load()) {
        st.leftSpan = true;
        return false;
      }
      to = std::min(after, span.limit);
      if (to <= span.next) {
        // Behind a faster stream on this span (or past its end): given up
        // once far behind, else read on to catch up.
        if (after >= span.limit || span.next - after >= kMinSplit) {
          st.leftSpan = true;
          return false;
        }
        st.w = after;
        return true;
      }
      from = std::max(at, span.next);
      span.next = to;
      if (span.Done()) {
        for (size_t other : span.streams)
          if (other != st.index) finishedStreams.push_back(other);
        workChanged_.notify_all();
      }
      // The span was cut short of this answer's end: the rest is another's.
      more = !(span.limit <= st.end && after >= span.limit);
    }
    // A stream left behind on a finished span ends now, even when stalled.
    for (size_t other : finishedStreams) thDownloads[other]->interrupt.Request();
  }
  try {
    BlockWriter& b = *st.writer;
    const char* piece = data + (from - at);
    const size_t n = static_cast<size_t>(to - from);
    if (b.used > 0 && from != b.offset + static_cast<int64_t>(b.used)) Flush(b, true);
    if (b.used + n > b.capacity) Flush(b, true);
    if (n > b.capacity) {
      // Too long to gather: written as it is.
      b.offset = from;
      WriteAndCount(b, piece, n, true);
    } else if (n > 0) {
      if (b.used == 0) {
        b.offset = from;
        b.since = std::chrono::steady_clock::now();
        b.flushAt = b.creditBlocks ? PendingBlockEnd(from) : std::numeric_limits<int64_t>::max();
      }
      std::memcpy(b.data.get() + b.used, piece, n);
      b.used += n;
      if (b.used == b.capacity || b.offset + static_cast<int64_t>(b.used) >= b.flushAt) Flush(b, true);
    }
    st.w = after;
  } catch (...) {
    st.failure = std::current_exception();
    return false;
  }
  if (!more) st.leftSpan = true;
  return more;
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
  const int64_t offset = b.offset;
  if (!WritePartial(offset, data, k, wait)) return false;
  b.meter.sinceMark += static_cast<int64_t>(k);
  b.offset += static_cast<int64_t>(k);
  b.written += static_cast<int64_t>(k);
  if (b.creditBlocks) CreditWritten(offset, static_cast<int64_t>(k));
  CountWritten(static_cast<int64_t>(k));
  OnSpeed();
  return true;
}

void Download::CreditWritten(int64_t offset, int64_t size) {
  std::vector<std::string> whole;
  {
    std::lock_guard lock(workMutex_);
    auto it = std::lower_bound(pendingBlocks_.begin(), pendingBlocks_.end(), offset,
                               [](const PendingBlock& block, int64_t at) { return block.end < at; });
    for (; it != pendingBlocks_.end() && it->start < offset + size; ++it) {
      int64_t overlap = std::min(it->end + 1, offset + size) - std::max(it->start, offset);
      if (overlap <= 0 || it->left <= 0) continue;
      it->left -= overlap;
      if (it->left <= 0) whole.push_back(it->line);
    }
  }
  // Each block is marked once all its bytes are in the partial file.
  for (const std::string& line : whole) UpdateConfigFile(line);
}

int64_t Download::PendingBlockEnd(int64_t offset) {
  std::lock_guard lock(workMutex_);
  auto it = std::lower_bound(pendingBlocks_.begin(), pendingBlocks_.end(), offset,
                             [](const PendingBlock& block, int64_t at) { return block.end < at; });
  return it == pendingBlocks_.end() ? validators_.length : it->end + 1;
}

Download::Span* Download::TakeSpan(size_t index) {
  std::lock_guard lock(workMutex_);
  if (!unclaimed_.empty()) {
    // An equal share of what nobody has begun for each thread not at work,
    // asked for in one range request: connections that run alike end
    // together without a further request (each costs a round trip), and
    // the spans of slower ones are split below. Pieces end where a block
    // begins: the next piece's first byte (which the blocks share)
    // completes this piece's last block, and no block waits for the end of
    // another piece.
    auto& run = unclaimed_.front();
    int64_t busy = 0;
    for (const Span& span : spans_) busy += static_cast<int64_t>(span.streams.size());
    const int64_t idle = std::max<int64_t>(1, ThreadCount() - busy);
    int64_t cut = run.first + std::max<int64_t>(kBlockSize, (unclaimedBytes_ + idle - 1) / idle);
    cut = cut / kBlockSize * kBlockSize;
    if (cut <= run.first) cut += kBlockSize;
    if (cut >= run.second || run.second - cut < kBlockSize) cut = run.second;
    Span& span = spans_.emplace_back();
    span.next = run.first;
    span.limit = cut;
    span.streams = {index};
    span.began = span.next;
    span.since = std::chrono::steady_clock::now();
    unclaimedBytes_ -= cut - run.first;
    run.first = cut;
    if (run.first >= run.second) unclaimed_.pop_front();
    return &span;
  }
  // Help the span that will take longest: the end of it, or at the tail a
  // second stream on it (the streams race, each byte written by the first
  // to bring it).
  const auto now = std::chrono::steady_clock::now();
  Span* slowest = nullptr;
  double slowestSeconds = 0;
  double slowestSpeed = 0;
  for (Span& span : spans_) {
    if (span.Done() || span.streams.size() >= 2 ||
        std::find(span.streams.begin(), span.streams.end(), index) != span.streams.end()) {
      continue;
    }
    double elapsed = std::chrono::duration<double>(now - span.since).count();
    double left = static_cast<double>(span.limit - span.next);
    double speed = 0;
    double seconds = 0;
    if (elapsed >= kMeasuredSeconds) {
      speed = static_cast<double>(span.next - span.began) / elapsed;
      seconds = speed > 0 ? left / speed : 1e9;
    } else {
      // A span begun a moment ago is judged by its connection's last speed;
      // without one it is left to its stream.
      speed = thDownloads[span.streams.front()]->speed;
      if (speed > 0) seconds = left / speed;
    }
    if (!slowest || seconds > slowestSeconds) {
      slowest = &span;
      slowestSeconds = seconds;
      slowestSpeed = speed;
    }
  }
  // A helper's bytes begin to flow one answer's wait after it asks: help
  // pays only where the span would take longer than two such waits.
  const double wait = thDownloads[index]->latency;
  if (!slowest || slowestSeconds < kHelpWorthSeconds + 2 * wait) return nullptr;
  const int64_t remaining = slowest->limit - slowest->next;
  if (remaining >= 2 * kMinSplit) {
    // The helper takes as much of the end as lets both streams end together
    // at the speeds they last showed, its own wait for the answer counted:
    // a connection four times as fast takes about four fifths, a stalled
    // one keeps next to nothing. A helper not yet measured takes half.
    const double mine = thDownloads[index]->speed;
    const double rest = static_cast<double>(remaining);
    const double kept = mine > 0 ? slowestSpeed * (wait * mine + rest) / ((mine + slowestSpeed) * rest) : 0.5;
    int64_t mid = slowest->next + static_cast<int64_t>(rest * std::min(kept, 1.0));
    mid = std::clamp(mid, slowest->next + kMinSplit, slowest->limit - kMinSplit);
    int64_t aligned = mid / kBlockSize * kBlockSize;  // where a block begins, as above
    if (aligned - slowest->next >= kMinSplit && slowest->limit - aligned >= kMinSplit) mid = aligned;
    Span& span = spans_.emplace_back();
    span.next = mid;
    span.limit = slowest->limit;
    span.streams = {index};
    span.began = mid;
    span.since = now;
    slowest->limit = mid;
    return &span;
  }
  slowest->streams.push_back(index);
  return slowest;
}

bool Download::WorkUnderWayLocked() const {
  if (!unclaimed_.empty()) return true;
  for (const Span& span : spans_)
    if (!span.Done()) return true;
  return false;
}

bool Download::WaitForWork() {
  std::unique_lock lock(workMutex_);
  workChanged_.wait_for(lock, kHelpCheck, [this] { return stop_.Requested() || !WorkUnderWayLocked(); });
  if (stop_.Requested()) throw StopRequested{};
  return WorkUnderWayLocked();
}

void Download::LeaveSpan(Span* span, size_t index) {
  std::lock_guard lock(workMutex_);
  auto& streams = span->streams;
  if (streams.size() == 1 && span->next > span->began) {
    // Fetched alone: how fast this thread's connection is, for its share of
    // the next span it helps.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - span->since).count();
    if (elapsed > 0) thDownloads[index]->speed = static_cast<double>(span->next - span->began) / elapsed;
  }
  streams.erase(std::remove(streams.begin(), streams.end(), index), streams.end());
  if (!streams.empty()) return;
  if (!span->Done()) {
    // Nobody fetches the rest: it goes back to be taken again.
    unclaimed_.emplace_front(span->next, span->limit);
    unclaimedBytes_ += span->limit - span->next;
    workChanged_.notify_all();
  }
  for (auto it = spans_.begin(); it != spans_.end(); ++it) {
    if (&*it == span) {
      spans_.erase(it);
      break;
    }
  }
}

void Download::BlockThreadMain(size_t index) {
  std::string name = "T" + std::to_string(index);
  try {
    HttpTransfer transfer;
    BlockWriter writer;
    writer.threadName = name;
    writer.capacity = kWriteBufferSize;
    writer.data = std::make_unique<char[]>(writer.capacity);
    // The measuring point runs on from request to request: a piece alone
    // is often shorter than a sampling interval.
    writer.meter = SpeedMeter{std::chrono::steady_clock::now(), 0};
    for (;;) {
      if (stop_.Requested()) throw StopRequested{};
      if (streaming_.load()) break;  // another thread fetches the whole file
      Span* span = TakeSpan(index);
      if (!span) {
        // Nothing worth taking now; while spans are under way, one may turn
        // slow (a stalled connection) and worth helping later. Woken at once
        // when the work ends or the download stops.
        if (!WaitForWork()) break;
        continue;
      }
      try {
        FetchSpan(transfer, writer, index, span);
        Flush(writer, true);
        LeaveSpan(span, index);
      } catch (const RangesIgnored&) {
        Flush(writer, true);
        LeaveSpan(span, index);
        if (!streaming_.exchange(true)) {
          Log::Info(url_ + ": the server ignores byte ranges; the file is fetched in one stream from its first "
                           "byte, and an interrupted download of it starts again from the beginning");
          {
            std::lock_guard lock(lockFinishedLength);
            finishedLength_ = 0;  // the stream counts every byte anew
          }
          for (size_t k = 0; k < thDownloads.size(); ++k)
            if (k != index) thDownloads[k]->interrupt.Request();
          writer.creditBlocks = false;
          FetchSpan(transfer, writer, index, nullptr);
          Flush(writer, true);
          MarkAllFinished();
        }
        break;
      }
    }
    Flush(writer, true);
    CompletionCheck();
  } catch (const StopRequested&) {
    // Stopped: ends without a report.
  } catch (const std::exception& ex) {
    if (!stop_.Requested()) OnException(ex);
  }
  MarkEnded(index);
}

void Download::FetchSpan(HttpTransfer& transfer, BlockWriter& writer, size_t index, Span* span) {
  const bool whole = span == nullptr;
  const int64_t length = validators_.length;
  StopSignal& interrupt = thDownloads[index]->interrupt;
  BlockState st;
  st.writer = &writer;
  st.span = span;
  st.index = index;
  st.whole = whole;
  // When the connection has nothing more to read for the moment, what was
  // gathered is written if it is half a buffer or has waited 50 ms (fewer,
  // larger writes on a slow connection), unless another thread is writing:
  // then it waits for the next pause or a full buffer.
  auto betweenReads = [this, &st, &writer] {
    try {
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
  handlers.head = [this, &st](const HttpHead& head) {
    st.head = head;
    thDownloads[st.index]->latency =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - st.asked).count();
    if (IsRetryableStatus(head.status)) {
      st.retryLater = true;
      return false;
    }
    if (head.status == 200 && head.Get("content-range").empty()) {
      // The whole file: what a stream asks for, or a range not honoured
      // (If-Range makes a server send the whole file when it changed).
      std::string changed = ChangedOnServer(head);
      if (!changed.empty()) {
        st.refusal = "the file changed on the server during the download (" + changed + ")";
        return false;
      }
      if (st.whole) return true;
      st.rangeIgnored = true;
      return false;
    }
    if (st.whole) {
      st.refusal = "HTTP " + std::to_string(head.status) + " instead of 200 for the whole file";
      return false;
    }
    st.refusal = RefusalOf(head, st.requested, st.end, validators_.length);
    return st.refusal.empty();
  };
  handlers.body = [this, &st](const char* data, size_t k) { return OnBlockData(st, data, k); };
  handlers.betweenReads = betweenReads;

  int attempt = 0;
  int ignored = 0;
  for (;;) {
    int64_t from = 0;
    int64_t to = length;
    if (!whole) {
      std::lock_guard lock(workMutex_);
      if (span->Done() || streaming_.load()) return;
      from = span->next;
      to = span->limit;
    }
    const std::string piece = whole ? "the whole of " + url_
                                    : "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + " of " + url_;
    st.w = from;
    st.requested = from;
    st.end = to - 1;
    st.head = HttpHead{};
    st.rangeIgnored = false;
    st.retryLater = false;
    st.leftSpan = false;
    const int64_t writtenBefore = writer.written;
    HttpRequest request;
    request.url = url_;
    if (!whole) {
      request.range = std::to_string(from) + "-" + std::to_string(to - 1);
      if (!ifRange_.empty()) request.headers.push_back("If-Range: " + ifRange_);
    }
    request.receiveBuffer = kReadBufferSize;
    request.options.connectTimeout = tuning_.connectTimeout;
    request.options.stallTimeout = tuning_.stallTimeout;
    // An interrupt is meant for the request under way: one left from an
    // earlier span is dropped (a stop of the download is seen in stop_).
    interrupt.Reset();
    if (stop_.Requested()) throw StopRequested{};
    if (!whole) {
      // A stream that finishes the span interrupts the others after it
      // marked the span done: seen here, or by the transfer.
      std::lock_guard lock(workMutex_);
      if (span->Done()) return;
    }
    bool complete = false;
    bool interrupted = false;
    std::string why;
    try {
      st.asked = std::chrono::steady_clock::now();
      complete = transfer.Perform(request, handlers, &interrupt);
    } catch (const HttpStopped&) {
      interrupted = true;
    } catch (const HttpError& e) {
      why = e.what();
    }

    if (st.failure) std::rethrow_exception(st.failure);
    // What arrived before the answer ended (or was cut, or the download was
    // stopped) is written now, so that a retry goes on from the byte reached.
    Flush(writer, true);
    if (stop_.Requested()) throw StopRequested{};
    if (!st.refusal.empty()) throw DownloadError("block " + piece + " refused: " + st.refusal);
    if (!whole) {
      std::lock_guard lock(workMutex_);
      if (span->Done() || st.leftSpan || streaming_.load()) return;
    }
    if (interrupted) continue;  // the span is not done: the interrupt was for an earlier one
    if (complete && st.w == to) {
      if (whole) return;
      continue;  // the span's limit was not reached: the next request goes on
    }

    if (st.rangeIgnored) {
      // Tried again at once: the server is not asking to wait. Neither does
      // it use up an attempt; a few in a row mean ranges are not served.
      Log::Error("DownloadBlockERR:HTTP 200 with the whole file instead of " + piece + " (" + writer.threadName +
                 ")");
      if (++ignored >= kRangeIgnoredAnswers) throw RangesIgnored{};
      continue;
    }
    ignored = 0;
    if (st.retryLater) {
      why = "HTTP " + std::to_string(st.head.status);
    } else if (why.empty()) {
      why = "body ended at byte " + std::to_string(st.w) + " of " + std::to_string(to);
    }
    Log::Error("DownloadBlockERR:" + why + " (" + piece + ", " + writer.threadName + ")");
    if (attempt >= tuning_.readRetries) {
      throw DownloadError("block " + piece + " given up after " + std::to_string(attempt + 1) + " attempts: " + why);
    }
    if (stop_.WaitFor(RetryDelay(attempt, st.head))) throw StopRequested{};
    ++attempt;
    if (whole && writer.written > writtenBefore) {
      // The next answer starts at the first byte again: what this one wrote
      // is counted again as it is written again.
      CountWritten(writtenBefore - writer.written);
      writer.written = writtenBefore;
    }
  }
}

void Download::MarkAllFinished() {
  std::lock_guard lock(configMutex_);
  const std::string path = ConfigFile();
  if (configPath_ != path) LoadConfigLocked(path);
  std::vector<size_t> changed;
  for (auto& [block, offsets] : flagOffsets_) {
    for (size_t offset : offsets) {
      if (configText_[offset] == '0') {
        configText_[offset] = '1';
        changed.push_back(offset);
      }
    }
  }
  if (changed.empty() && configExact_) return;
  try {
    WriteFlagsLocked(changed);
  } catch (...) {
    for (size_t offset : changed) configText_[offset] = '0';
    throw;
  }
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
    CloseConfigFile();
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
    if (!RequestStop()) return;
    StopOtherBlockThreads();
  }
  Exception.Raise(*this, e);
  for (IDownload* h : Handlers()) h->OnException(*this, e);
  MarkFailed(e.what());
}

}  // namespace quandelle
