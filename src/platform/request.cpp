/*
 * Fetches the bytes behind a URL on a detached thread, choosing the reader by the URL's prefix:
 * plain file, zip entry or libcurl transfer. The readers report trouble by throwing; Run turns a
 * standard exception into the stored error text, so a failure reaches the caller through Failed()
 * and Error(). The result fields have no lock: the request's thread writes them first and then
 * sets done_, and a caller may read them once it has seen that flag.
 */
#include "platform/request.h"

#include <curl/curl.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/background.h"

namespace quandelle {
namespace {

// A network request that has not finished in 30 s fails.
constexpr long kTimeoutMs = 30000;
// libcurl's global set-up must happen before any thread starts a transfer.
const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<uint8_t> ReadFile(const std::string& url, std::string path) {
  // "file:///" + "/abs" gives "//abs": one leading slash is enough.
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + " (" + url + ")");
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {  // a directory, an I/O error
    throw std::runtime_error("cannot read " + path + ": " + e.what() + " (" + url + ")");
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path + " (" + url + ")");
  return bytes;
}

// Splits at the first "!/": "/data/a.zip!/img/x.png" opens the package "/data/a.zip" and reads its
// entry "img/x.png", without a leading slash.
std::vector<uint8_t> ReadZipEntry(const std::string& url, const std::string& rest) {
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
    // Copied into a string because zip_error_fini releases the text that zip_error_strerror
    // returned.
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot open package " + package + ": " + why + " (" + url + ")");
  }
  // Closes the archive on every way out, the throws below included. zip_discard drops the handle
  // without writing anything back.
  struct Closer {
    zip_t* a;
    ~Closer() { zip_discard(a); }
  } closer{archive};
  zip_stat_t st;
  if (zip_stat(archive, entry.c_str(), 0, &st) != 0)
    throw std::runtime_error("no entry " + entry + " in " + package + " (" + url + ")");
  zip_file_t* file = zip_fopen(archive, entry.c_str(), 0);
  if (!file)
    throw std::runtime_error("cannot open entry " + entry + " of " + package + ": " + zip_strerror(archive) +
                             " (" + url + ")");
  std::vector<uint8_t> bytes(st.size);
  zip_int64_t got = zip_fread(file, bytes.data(), st.size);
  // libzip checks an entry's checksum when a read reaches its end, so read on.
  char probe;
  // 0 means the entry ended where the directory said, 1 that it is longer, and -1 a read or
  // checksum error.
  zip_int64_t tail = got < 0 ? -1 : zip_fread(file, &probe, 1);
  // Taken before zip_fclose, which frees the handle that owns the error text.
  std::string why = got < 0 || tail < 0 ? zip_file_strerror(file) : "size differs from the directory";
  zip_fclose(file);
  if (got < 0 || tail != 0 || static_cast<zip_uint64_t>(got) != st.size)
    throw std::runtime_error("cannot read entry " + entry + " of " + package + ": " + why + " (" + url + ")");
  return bytes;
}

// libcurl calls this once per piece of the body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

}  // namespace

bool Request::IsLocal(const std::string& url) {
  return StartsWith(url, "file://") || StartsWith(url, "jar:file://");
}

std::vector<uint8_t> Request::ReadLocal(const std::string& url) {
  if (StartsWith(url, "jar:file://")) return ReadZipEntry(url, url.substr(11));
  if (StartsWith(url, "file://")) return ReadFile(url, url.substr(7));
  throw std::runtime_error("not a local URL: " + url);
}

std::shared_ptr<Request> Request::Get(const std::string& url) {
  std::shared_ptr<Request> request(new Request(url));
  bool local = IsLocal(url);
  // Counted on the calling thread, before the new thread exists, so there is no gap in which a
  // started local request is not yet counted.
  if (local) BackgroundWork::Begin();
  // The thread's own shared_ptr keeps the request alive even if the caller drops its copy early.
  std::thread([request, local] {
    request->Run(nullptr);
    if (local) BackgroundWork::End();
  }).detach();
  return request;
}

std::shared_ptr<Request> Request::PostForm(const std::string& url, Form form) {
  std::shared_ptr<Request> request(new Request(url));
  // The form is moved into the closure, which outlives Run, so the pointer passed to Run stays
  // valid.
  std::thread([request, form = std::move(form)] { request->Run(&form); }).detach();
  return request;
}

void Request::Run(const Form* form) {
  try {
    if (IsLocal(url_)) {
      if (form) throw std::runtime_error("cannot post to a local URL: " + url_);
      bytes_ = ReadLocal(url_);
      // Lets a local read look like a successful HTTP answer to callers that check StatusCode().
      status_ = 200;
    } else if (StartsWith(url_, "http://") || StartsWith(url_, "https://")) {
      CURL* curl = curlReady ? curl_easy_init() : nullptr;
      if (!curl) throw std::runtime_error("cannot start a transfer for " + url_);
      char errorText[CURL_ERROR_SIZE] = "";
      // Declared out here because CURLOPT_POSTFIELDS keeps the pointer without copying: the text
      // must live until curl_easy_perform returns.
      std::string body;
      curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      // Keeps libcurl from using signals for timeouts, which does not work with transfers on
      // several threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes_);
      if (form) {
        for (auto& [k, v] : *form) {
          // Escaping keeps separators inside keys and values apart from the form's own: {"a b",
          // "1&2"} becomes "a%20b=1%262".
          char* ek = curl_easy_escape(curl, k.c_str(), static_cast<int>(k.size()));
          char* ev = curl_easy_escape(curl, v.c_str(), static_cast<int>(v.size()));
          if (!body.empty()) body += '&';
          body += std::string(ek) + "=" + ev;
          curl_free(ek);
          curl_free(ev);
        }
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      }
      CURLcode rc = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status_);
      curl_easy_cleanup(curl);
      if (rc != CURLE_OK)
        throw std::runtime_error(url_ + ": " + (errorText[0] ? errorText : curl_easy_strerror(rc)));
      // libcurl counts an HTTP error page as a successful transfer, so it is turned into a failure
      // here; bytes_ still holds the page's body.
      if (status_ >= 400) throw std::runtime_error(url_ + ": HTTP " + std::to_string(status_));
    } else {
      throw std::runtime_error("unsupported URL: " + url_);
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    // Failed() tests for a non-empty error_, so an exception without text must still leave some.
    if (error_.empty()) error_ = "request failed";
  }
  Finish();
}

// The release store pairs with the acquire loads in IsDone() and Wait(); it must come after the
// last write to the result fields.
void Request::Finish() { done_.store(true, std::memory_order_release); done_.notify_all(); }

void Request::Wait() const { done_.wait(false, std::memory_order_acquire); }

}  // namespace quandelle
