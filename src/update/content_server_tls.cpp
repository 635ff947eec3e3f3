#include "update/content_server_tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/core/unique_fd.h"

namespace quandelle {
namespace {

// OpenSSL's queued reasons for the last failure, oldest first, and the
// queue emptied.
std::string TakeErrors() {
  std::string reasons;
  while (unsigned long code = ERR_get_error()) {
    if (!reasons.empty()) reasons += "; ";
    if (const char* reason = ERR_reason_error_string(code)) {
      reasons += reason;
    } else {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      reasons += text;
    }
  }
  return reasons;
}

// The whole of `path`, which holds the `what` (for the message).
std::string ReadWhole(const std::string& path, const std::string& what) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[16384];
  ssize_t got;
  // A certificate chain or a key is a few kilobytes; a megabyte is no PEM
  // file of either.
  while ((got = ::read(fd.Get(), buffer, sizeof buffer)) > 0 && text.size() < (1u << 20))
    text.append(buffer, static_cast<size_t>(got));
  if (got < 0) throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
  return text;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bio MemoryOf(const std::string& text) {
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  if (!bio) throw std::runtime_error("TLS: out of memory");
  return bio;
}

// Refuses a passphrase instead of asking for one on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

ServerTls::ServerTls(const std::string& certificateFile, const std::string& keyFile) {
  ERR_clear_error();
  const std::string chainText = ReadWhole(certificateFile, "TLS certificate");
  const std::string keyText = ReadWhole(keyFile, "TLS key");

  Bio chainBio = MemoryOf(chainText);
  Certificate certificate(PEM_read_bio_X509(chainBio.get(), nullptr, NoPassphrase, nullptr), &X509_free);
  if (!certificate)
    throw std::runtime_error("TLS certificate " + certificateFile + ": no PEM certificate in it (" + TakeErrors() + ")");
  std::vector<Certificate> chain;
  while (X509* next = PEM_read_bio_X509(chainBio.get(), nullptr, NoPassphrase, nullptr)) chain.emplace_back(next, &X509_free);
  // The end of the file reads as "no start line"; anything else is a
  // broken certificate after the first.
  const unsigned long last = ERR_peek_last_error();
  if (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
    throw std::runtime_error("TLS certificate " + certificateFile + ": a certificate after the first is broken (" +
                             TakeErrors() + ")");
  ERR_clear_error();

  Bio keyBio = MemoryOf(keyText);
  Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr), &EVP_PKEY_free);
  if (!key) {
    const bool encrypted = keyText.find("ENCRYPTED") != std::string::npos;
    throw std::runtime_error("TLS key " + keyFile + ": " +
                             (encrypted ? "the key has a passphrase; write it without one (openssl pkey -in KEY -out "
                                          "PLAIN_KEY) and keep that file private"
                                        : "no PEM private key in it (" + TakeErrors() + ")"));
  }
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("TLS key " + keyFile + " is not the key of the certificate " + certificateFile);
  }

  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_) throw std::runtime_error("TLS: cannot make a context (" + TakeErrors() + ")");
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  // A write may send part of what it is given, and may be given the same
  // bytes again from another place after it waited.
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  STACK_OF(X509)* intermediates = sk_X509_new_null();
  for (auto& c : chain) sk_X509_push(intermediates, c.release());
  const bool used = SSL_CTX_use_cert_and_key(context_, certificate.get(), key.get(), intermediates, 1) == 1;
  sk_X509_pop_free(intermediates, X509_free);
  if (!used) {
    const std::string why = TakeErrors();
    SSL_CTX_free(context_);
    throw std::runtime_error("TLS certificate " + certificateFile + " and key " + keyFile + " cannot be used (" + why +
                             ")");
  }
}

ServerTls::~ServerTls() { SSL_CTX_free(context_); }

TlsSession::TlsSession(const ServerTls& tls, int sock) {
  const int flags = ::fcntl(sock, F_GETFL);
  if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
    throw std::runtime_error(std::string("TLS: cannot make the connection non-blocking: ") + std::strerror(errno));
  ssl_ = SSL_new(tls.Context());
  if (!ssl_ || SSL_set_fd(ssl_, sock) != 1) {
    SSL_free(ssl_);
    throw std::runtime_error("TLS: cannot start a session (" + TakeErrors() + ")");
  }
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

TlsWait TlsSession::WaitOf(int ret) {
  const int error = SSL_get_error(ssl_, ret);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return TlsWait::Readable;
    case SSL_ERROR_WANT_WRITE:
      return TlsWait::Writable;
    case SSL_ERROR_ZERO_RETURN:
      return TlsWait::Closed;
    case SSL_ERROR_SYSCALL: {
      const int saved = errno;
      broken_ = true;
      failure_ = TakeErrors();
      // The client went away without ending the session: no failure of ours.
      if (failure_.empty() && (saved == 0 || saved == ECONNRESET || saved == EPIPE)) return TlsWait::Closed;
      if (failure_.empty()) failure_ = std::strerror(saved);
      return TlsWait::Failed;
    }
    default:
      broken_ = true;
      failure_ = TakeErrors();
      if (failure_.empty()) failure_ = "TLS error " + std::to_string(error);
      return TlsWait::Failed;
  }
}

TlsWait TlsSession::Handshake() {
  ERR_clear_error();
  const int ret = SSL_do_handshake(ssl_);
  return ret == 1 ? TlsWait::None : WaitOf(ret);
}

size_t TlsSession::Read(char* buffer, size_t size, TlsWait& wait) {
  ERR_clear_error();
  size_t got = 0;
  const int ret = SSL_read_ex(ssl_, buffer, size, &got);
  wait = ret == 1 ? TlsWait::None : WaitOf(ret);
  return ret == 1 ? got : 0;
}

size_t TlsSession::Write(const char* data, size_t size, TlsWait& wait) {
  ERR_clear_error();
  size_t sent = 0;
  const int ret = SSL_write_ex(ssl_, data, size, &sent);
  wait = ret == 1 ? TlsWait::None : WaitOf(ret);
  return ret == 1 ? sent : 0;
}

bool TlsSession::HasBuffered() const { return SSL_pending(ssl_) > 0; }

void TlsSession::Close() {
  // Not after a fatal error, which has ended the session already.
  if (!broken_ && SSL_is_init_finished(ssl_)) (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace quandelle
