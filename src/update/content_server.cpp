#include "update/content_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/log.h"
#include "update/content_names.h"

namespace quandelle {
namespace {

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
  const std::string root = options_.root;

  if (options_.logRequests) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      Log::Info(req.method + " " + req.path + (req.has_header("Range") ? " " + req.get_header_value("Range") : "") +
                " -> " + std::to_string(res.status));
    });
  }

  // Sends the file at `path` (ranges are applied by the server library).
  auto sendFile = [this](const std::string& path, const std::string& name, httplib::Response& res) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    res.set_content_provider(
        static_cast<size_t>(info.st_size), MimeOf(name),
        [this, file](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[65536];
          size_t want = std::min(length, sizeof buffer);
          ssize_t got = ::pread(*file, buffer, want, static_cast<off_t>(offset));
          if (got <= 0) return false;
          if (!sink.write(buffer, static_cast<size_t>(got))) return false;
          bytesSent_ += got;
          return true;
        });
  };

  server_->Post(base + "ltf/ltf\\.jsp", [this, root](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::string id = req.get_param_value("book_id");
    std::ifstream in(root + "/books/" + id + "/manifest.json");
    if (!IsPlainFileName(id) || !in) {
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 404;
      res.set_content("no book \"" + id + "\"\n", "text/plain");
      return;
    }
    nlohmann::json manifest;
    try {
      manifest = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
      Log::Error("serve: manifest of book " + id + " unreadable: " + e.what());
      const_cast<httplib::Request&>(req).ranges.clear();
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

  server_->Get(base + "files/([^/]+)/([^/]+)",
               [this, root, sendFile](const httplib::Request& req, httplib::Response& res) {
                 ++requests_;
                 std::string id = req.matches[1];
                 std::string name = req.matches[2];
                 if (!IsPlainFileName(id) || !IsPlainFileName(name)) {
                   const_cast<httplib::Request&>(req).ranges.clear();
                   res.status = 404;
                   return;
                 }
                 sendFile(root + "/books/" + id + "/files/" + name, name, res);
                 if (res.status == 404) const_cast<httplib::Request&>(req).ranges.clear();
               });

  server_->Get(base + "pictures/(.+)", [this, root, sendFile](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::string path = req.matches[1];
    if (!IsPlainPath(path)) {
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 404;
      return;
    }
    sendFile(root + "/pictures/" + path, path.substr(path.rfind('/') + 1), res);
    if (res.status == 404) const_cast<httplib::Request&>(req).ranges.clear();
  });
}

}  // namespace quandelle
