#include "update/content_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/log.h"
#include "update/content_names.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

std::string EscapeRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string MimeOf(const std::string& name) {
  auto ends = [&](const char* suffix) {
    std::string s = suffix;
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".zip")) return "application/zip";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Every "/"-separated part of `path` must be a plain file name.
bool IsPlainPath(const std::string& path) {
  std::stringstream parts(path);
  std::string part;
  bool any = false;
  while (std::getline(parts, part, '/')) {
    if (!IsPlainFileName(part)) return false;
    any = true;
  }
  return any && path.back() != '/';
}

// Ranges are applied by the library only on answers that carry a file;
// an error answer is sent whole.
void NoLibraryRanges(const httplib::Request& req) {
  // The request object is the library's own, non-const one.
  const_cast<httplib::Request&>(req).ranges.clear();
}

// Opens `path` for reading when it is a regular file whose real path lies
// inside `root` (a canonical folder path). Returns the descriptor, or -1 with
// the reason in `why` ("" when there is simply no such file). The check is
// made on the file actually opened, so a link swapped in between cannot
// lead elsewhere; O_NONBLOCK keeps a FIFO from blocking the open.
int OpenInsideRoot(const std::string& root, const std::string& path, std::string& why) {
  why.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    if (error != ENOENT && error != ENOTDIR) why = std::strerror(error);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
  } else {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) {
      why = "its real path is unknown: " + ec.message();
    } else if (real.string().compare(0, root.size() + 1, root + "/") != 0 && root != "/") {
      why = "it leads to " + real.string() + ", outside the root";
    } else {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

}  // namespace

ContentServer::ContentServer(Options options) : options_(std::move(options)) {
  if (options_.basePath.empty() || options_.basePath.back() != '/') options_.basePath += '/';
  if (options_.basePath.front() != '/') options_.basePath.insert(0, "/");
}

ContentServer::~ContentServer() { Stop(); }

std::string ContentServer::BaseUrl() const {
  return "http://" + options_.host + ":" + std::to_string(port_) + options_.basePath;
}

int ContentServer::Start() {
  std::error_code ec;
  realRoot_ = fs::canonical(options_.root, ec).string();
  if (ec) throw std::runtime_error("content root " + options_.root + ": " + ec.message());
  server_ = std::make_unique<httplib::Server>();
  // Block threads keep their connection from block to block: enough
  // workers for 100 of them, and no cap on requests per connection.
  server_->new_task_queue = [] { return new httplib::ThreadPool(128); };
  server_->set_keep_alive_max_count(100000);
  // Answers are headers then body pieces: no waiting for acknowledgements
  // between them.
  server_->set_tcp_nodelay(true);
  Route();
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ < 0) throw std::runtime_error("cannot bind " + options_.host + " on any port");
  } else {
    if (!server_->bind_to_port(options_.host, options_.port)) {
      throw std::runtime_error("cannot bind " + options_.host + ":" + std::to_string(options_.port));
    }
    port_ = options_.port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the loop runs would be lost and leave the loop running.
  while (!server_->is_running()) std::this_thread::yield();
  return port_;
}

void ContentServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void ContentServer::Route() {
  const std::string base = EscapeRegex(options_.basePath);

  if (options_.logRequests) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      Log::Info(req.method + " " + req.path + (req.has_header("Range") ? " " + req.get_header_value("Range") : "") +
                " -> " + std::to_string(res.status));
    });
  }

  server_->Post(base + "ltf/ltf\\.jsp", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    NoLibraryRanges(req);
    std::string id = req.get_param_value("book_id");
    std::string text;
    if (!IsPlainFileName(id) || !ReadInsideRoot("books/" + id + "/manifest.json", text)) {
      res.status = 404;
      res.set_content("no book \"" + id + "\"\n", "text/plain");
      return;
    }
    nlohmann::json manifest;
    try {
      manifest = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      Log::Error("serve: manifest of book " + id + " unreadable: " + e.what());
      res.status = 500;
      res.set_content("manifest unreadable\n", "text/plain");
      return;
    }
    std::string host = req.get_header_value("Host");
    if (host.empty()) host = options_.host + ":" + std::to_string(port_);
    if (manifest.is_array()) {
      for (auto& entry : manifest) {
        if (!entry.is_object() || entry.contains("fileurl") || !entry.contains("abbrbook_name")) continue;
        const nlohmann::json typeValue = entry.contains("filetype") ? entry["filetype"] : nlohmann::json("");
        std::string type = typeValue.is_string() ? typeValue.get<std::string>() : typeValue.dump();
        std::string ext = type.find('1') != std::string::npos ? ".zip" : ".pak3d";
        std::string tag = entry["abbrbook_name"].is_string() ? entry["abbrbook_name"].get<std::string>() : "";
        entry["fileurl"] = "http://" + host + options_.basePath + "files/" + id + "/" + tag + ext;
      }
    }
    res.set_content(manifest.dump(), "application/json");
  });

  server_->Get(base + "files/([^/]+)/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::string id = req.matches[1];
    std::string name = req.matches[2];
    if (!IsPlainFileName(id) || !IsPlainFileName(name)) {
      NoLibraryRanges(req);
      res.status = 404;
      return;
    }
    SendFile("books/" + id + "/files/" + name, name, res);
    if (res.status == 404) NoLibraryRanges(req);
  });

  server_->Get(base + "pictures/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::string path = req.matches[1];
    if (!IsPlainPath(path)) {
      NoLibraryRanges(req);
      res.status = 404;
      return;
    }
    SendFile("pictures/" + path, path.substr(path.rfind('/') + 1), res);
    if (res.status == 404) NoLibraryRanges(req);
  });
}

int ContentServer::OpenInsideRoot(const std::string& relative) const {
  std::string why;
  int fd = quandelle::OpenInsideRoot(realRoot_, realRoot_ + "/" + relative, why);
  if (fd < 0 && !why.empty()) Log::Error("serve: refused " + relative + ": " + why);
  return fd;
}

bool ContentServer::ReadInsideRoot(const std::string& relative, std::string& text) const {
  int fd = OpenInsideRoot(relative);
  if (fd < 0) return false;
  text.clear();
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  int error = errno;
  ::close(fd);
  if (got < 0) {
    Log::Error("serve: cannot read " + relative + ": " + std::strerror(error));
    return false;
  }
  return true;
}

void ContentServer::SendFile(const std::string& relative, const std::string& name, httplib::Response& res) {
  int fd = OpenInsideRoot(relative);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  res.set_content_provider(static_cast<size_t>(info.st_size), MimeOf(name),
                           [this, file](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buffer[65536];
                             size_t want = std::min(length, sizeof buffer);
                             ssize_t got = ::pread(*file, buffer, want, static_cast<off_t>(offset));
                             if (got <= 0) return false;
                             if (!sink.write(buffer, static_cast<size_t>(got))) return false;
                             bytesSent_ += got;
                             return true;
                           });
}

}  // namespace quandelle
