// ContentServer: the content server of the content update, over cpp-httplib,
// in plain HTTP or over TLS (a certificate and key of its own).
// It answers the book manifest (POST <base>ltf/ltf.jsp with the form field
// "book_id"), the list of the books it has (GET <base>books.json), serves the books' files with byte ranges and a
// Content-Disposition naming the file, and serves the introduction pictures.
// File answers carry a strong ETag made of the file's identity and its
// Last-Modified, and honour If-Range, so that a client resuming a download
// can tell that the file is still the one it began.
// The folder layout is described in docs/content-server.md:
//
//   ROOT/books/<book_id>/manifest.json   the manifest of the book (JSON array)
//   ROOT/books/<book_id>/files/<name>    its files, at <base>files/<book_id>/<name>
//   ROOT/pictures/<path>                 pictures, at <base>pictures/<path>
//
// A manifest entry without "fileurl" gets the address of its file on this
// server. Names from requests must be plain file names; anything else is
// answered 404. Only regular files whose real path is inside the root are
// served: a link (to a file or a book folder) that leads out of it, a
// folder or a FIFO under a served name is answered 404 with a log line.
//
// Each admitted connection is served on a worker thread of its own, within
// the limits of Options, so that slow clients cannot starve the others.
//
// Owned by the `serve` command or a test; Start and Stop from the owner's
// thread. Requests are served on the server's own threads; the counters may
// be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "platform/core/unique_fd.h"

namespace httplib {
struct Request;
struct Response;
}

namespace quandelle {

class ServerTls;

class ContentServer {
 public:
  struct Options {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port
    std::string basePath = "/pellowa/jsp/";
    // A browser player's folder (build/web), served at "/" beside the books:
    // every answer then carries the cross-origin isolation headers its
    // threads need, and a page's files are shown, not downloaded. Empty:
    // none.
    std::string webRoot;
    // TLS: the server's certificate chain and its private key, PEM files
    // (content_server_tls.h); both empty: plain HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
    bool logRequests = false;  // one log line per request

    // Limits that keep clients which hold connections without using them
    // from starving the others. A connection beyond a limit is answered
    // 503 and closed at once, with a log line.
    // Connections served at once, each on a worker of its own.
    int maxConnections = 256;
    // Connections served at once for one client address; a download opens
    // up to 101.
    int maxConnectionsPerClient = 128;
    // While the server is near its cap (three quarters of maxConnections
    // being served), connections of one client address that have not yet
    // sent their first request's line and headers: beyond it, a connection
    // from that address is refused. Slow clients spread over a few
    // addresses then leave a quarter of the connections to the others.
    int maxWaitingPerClient = 16;
    // A request's line, headers and body must have arrived this long after
    // it began (the first one: after the connection was accepted), else the
    // connection is answered 408 and closed, with a log line.
    std::chrono::milliseconds requestDeadline{10000};
    // The deadline of the first request instead, for a connection accepted
    // while the server is near its cap.
    std::chrono::milliseconds crowdedRequestDeadline{2000};
    // A kept-alive connection waits this long for its next request.
    std::chrono::milliseconds idleTimeout{5000};
    // Requests on one connection; the last answer closes it.
    int maxRequestsPerConnection = 1000;
  };

  explicit ContentServer(Options options);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Binds and serves on a thread of its own. Returns the port. Throws
  // std::runtime_error when the root or the web root is not a folder, the
  // TLS certificate or key cannot be used, or the address cannot be bound,
  // the port being taken included (no second server listens beside
  // another).
  int Start();
  // Ends every connection at once, in the middle of a request or an answer
  // too, and returns when the server's threads have ended.
  void Stop();

  // "http://host:port" + base path ("https://" with TLS).
  std::string BaseUrl() const;
  int Port() const { return port_; }
  int64_t BytesSent() const { return bytesSent_.load(); }
  int64_t Requests() const { return requests_.load(); }

  // What a Range header asks of a file of `length` bytes. No header, or
  // ranges in a unit other than bytes: the whole file. Ranges are clamped
  // to the file; those that start at or past its end are dropped; several
  // ranges are answered with one part, from the first byte asked to the
  // last, so that no header makes the answer longer than the file. A
  // malformed byte range, or none left: unsatisfiable.
  struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    uint64_t first = 0, last = 0;  // Part: the bytes to send, both included
  };
  static ByteRange ChooseRange(const std::string& header, uint64_t length);

 private:
  class GuardedServer;

  std::string Scheme() const;  // "http://" or "https://"
  void Route();
  // Answers a request by its method and path (404 for any other).
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  void AnswerManifest(const std::string& id, std::string host, httplib::Response& res);
  // The ids of the books whose manifest may be served, sorted, as a JSON
  // array of strings.
  void AnswerBookList(httplib::Response& res) const;
  // The descriptor of ROOT/`relative` when it may be served, else none (a
  // refusal is logged).
  UniqueFd OpenInsideRoot(const std::string& relative) const { return OpenInside(realRoot_, relative); }
  // The same inside another canonical folder.
  UniqueFd OpenInside(const std::string& root, const std::string& relative) const;
  // The whole of ROOT/`relative` into `text`; false when it may not be
  // served or cannot be read.
  bool ReadInsideRoot(const std::string& relative, std::string& text) const;
  // The file at ROOT/`relative`, named `name` in Content-Disposition, or
  // the part of it that the request's Range header asks for: 206 with
  // Content-Range, or 416 with "Content-Range: bytes */LENGTH"; 404 when it
  // may not be served. Every answer of the file carries its ETag and
  // Last-Modified; an If-Range that names neither makes the answer the
  // whole file.
  void AnswerFile(const std::string& relative, const std::string& name, const httplib::Request& req,
                  httplib::Response& res);
  // The same for a file of the web root, named nowhere (a page shows it):
  // its precompressed copy beside it (NAME.br, NAME.gz) instead, with its
  // Content-Encoding, when there is one in an encoding the request accepts.
  void AnswerWebFile(const std::string& relative, const httplib::Request& req, httplib::Response& res);
  // ROOT/`relative` sent as `type` (empty: the type of its name).
  void AnswerFrom(const std::string& root, const std::string& relative, const std::string& name,
                  const httplib::Request& req, httplib::Response& res, const std::string& type = "");

  Options options_;
  std::string realRoot_;  // the root's canonical path, set by Start
  std::string realWebRoot_;  // the web root's, when there is one
  std::regex manifestPattern_, filePattern_, picturePattern_;  // paths, set by Route
  std::unique_ptr<ServerTls> tls_;  // set by Start for a TLS server
  std::unique_ptr<GuardedServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int64_t> bytesSent_{0};
  std::atomic<int64_t> requests_{0};
};

}  // namespace quandelle
