#include "update/download/content_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/core/unique_fd.h"

// The native build links the crypto library and says so; the browser build
// has none yet.
#ifndef QUANDELLE_HAVE_LIBCRYPTO
#define QUANDELLE_HAVE_LIBCRYPTO 0
#endif
#if QUANDELLE_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace quandelle {
namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

#if QUANDELLE_HAVE_LIBCRYPTO
// One SHA-256 computation of the library.
class Hasher {
 public:
  Hasher() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available from the crypto library");
  }
  void Add(const void* data, size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
  }
  std::string Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) throw std::runtime_error("SHA-256 failed");
    return Hex(digest, size);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};
#else
class Hasher {
 public:
  Hasher() { throw std::runtime_error("this build has no crypto library for SHA-256"); }
  void Add(const void*, size_t) {}
  std::string Finish() { return {}; }
};
#endif

}  // namespace

bool Sha256Available() { return QUANDELLE_HAVE_LIBCRYPTO != 0; }

std::string Sha256OfFile(const std::string& path) {
  Hasher hasher;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  auto buffer = std::make_unique<char[]>(1 << 20);
  for (;;) {
    ssize_t got = ::read(fd.Get(), buffer.get(), 1 << 20);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    hasher.Add(buffer.get(), static_cast<size_t>(got));
  }
  return hasher.Finish();
}

std::string Sha256Of(std::string_view bytes) {
  Hasher hasher;
  hasher.Add(bytes.data(), bytes.size());
  return hasher.Finish();
}

std::string NormalDigest(std::string_view text) {
  if (text.size() != 64) return {};
  std::string digest;
  for (char c : text) {
    if (c >= '0' && c <= '9') digest += c;
    else if (c >= 'a' && c <= 'f') digest += c;
    else if (c >= 'A' && c <= 'F') digest += static_cast<char>(c - 'A' + 'a');
    else return {};
  }
  return digest;
}

}  // namespace quandelle
