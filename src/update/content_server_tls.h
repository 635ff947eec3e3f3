// TLS for the content server, on OpenSSL: the server's certificate and key,
// loaded and checked once at start, and one session per connection over the
// connection's non-blocking socket. The content server's connection stream
// drives a session step by step and does the waiting itself, within the
// deadlines it keeps for every connection (content_server.cpp).
#pragma once

#include <cstddef>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace quandelle {

// The certificate chain and the private key a TLS content server presents.
class ServerTls {
 public:
  // `certificateFile`: PEM certificates, the server's own first, then those
  // of the authorities between it and the root, if any; `keyFile`: its
  // private key in PEM, without a passphrase. Throws std::runtime_error
  // naming the file and what is wrong with it: missing or unreadable, no
  // certificate or key in it, a key with a passphrase, a key that is not
  // the certificate's.
  ServerTls(const std::string& certificateFile, const std::string& keyFile);
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  ssl_ctx_st* Context() const { return context_; }

 private:
  ssl_ctx_st* context_ = nullptr;
};

// What a step of a session needs before it can go on.
enum class TlsWait {
  None,      // the step is done
  Readable,  // the socket must have bytes to read
  Writable,  // the socket must take more bytes
  Closed,    // the client ended the session
  Failed,    // the session failed: Failure() says why
};

// One connection's TLS session, the server's side. Each call is one step
// that never waits: the socket is non-blocking, and a step that cannot go
// on says what it waits for. Belongs to the connection's worker.
class TlsSession {
 public:
  // Puts the socket into non-blocking mode. Throws std::runtime_error when
  // OpenSSL cannot make a session.
  TlsSession(const ServerTls& tls, int sock);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // A step of the handshake; None once it is complete.
  TlsWait Handshake();
  // Up to `size` bytes of the client's data: how many (> 0), or 0 with
  // `wait` set.
  size_t Read(char* buffer, size_t size, TlsWait& wait);
  // Sends up to `size` bytes: how many (> 0), or 0 with `wait` set. After
  // a wait, the same bytes must be given again.
  size_t Write(const char* data, size_t size, TlsWait& wait);
  // Whether data the client sent is decrypted and waiting to be read, so
  // that the socket need not become readable for Read to go on.
  bool HasBuffered() const;
  // Tells the client that the session ends, if the socket takes it at once.
  void Close();
  // Why the last failed step failed.
  const std::string& Failure() const { return failure_; }

 private:
  // The step's result `ret` as a wait, with the failure's reason kept.
  TlsWait WaitOf(int ret);

  ssl_st* ssl_ = nullptr;
  bool broken_ = false;  // a step failed for good: no close_notify then
  std::string failure_;
};

}  // namespace quandelle
