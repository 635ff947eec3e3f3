// ContentServer: the content server of the content update, over cpp-httplib.
// It answers the book manifest (POST <base>ltf/ltf.jsp with the form field
// "book_id"), serves the books' files with byte ranges and a
// Content-Disposition naming the file, and serves the introduction pictures.
// The folder layout is described in docs/content-server.md:
//
//   ROOT/books/<book_id>/manifest.json   the manifest of the book (JSON array)
//   ROOT/books/<book_id>/files/<name>    its files, at <base>files/<book_id>/<name>
//   ROOT/pictures/<path>                 pictures, at <base>pictures/<path>
//
// A manifest entry without "fileurl" gets the address of its file on this
// server. Names from requests must be plain file names; anything else is
// answered 404.
//
// Owned by the `serve` command or a test; Start and Stop from the owner's
// thread. Requests are served on the server's own threads; the counters may
// be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quandelle {

class ContentServer {
 public:
  struct Options {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port
    std::string basePath = "/pellowa/jsp/";
    bool logRequests = false;  // one log line per request
  };

  explicit ContentServer(Options options);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Binds and serves on a thread of its own. Returns the port. Throws
  // std::runtime_error when the address cannot be bound.
  int Start();
  void Stop();

  // "http://host:port" + base path.
  std::string BaseUrl() const;
  int64_t BytesSent() const { return bytesSent_.load(); }
  int64_t Requests() const { return requests_.load(); }

 private:
  void Route();

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int64_t> bytesSent_{0};
  std::atomic<int64_t> requests_{0};
};

}  // namespace quandelle
