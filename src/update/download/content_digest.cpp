/*
 * Computes SHA-256 digests of files and of bytes in memory, and brings a digest given as text into
 * the same form, 64 lowercase hex digits. Both computations feed a Hasher and take its text at the
 * end, so their results can be compared with NormalDigest's as plain strings.
 */
#include "update/download/content_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <nettle/sha2.h>

#include "platform/core/unique_fd.h"

namespace quandelle {
namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first, with leading zeros kept: the byte 0x0a becomes "0a".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

// One SHA-256 computation of the library.
class Hasher {
 public:
  Hasher() { sha256_init(&context_); }
  void Add(const void* data, size_t size) { sha256_update(&context_, size, static_cast<const uint8_t*>(data)); }
  std::string Finish() {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context_, SHA256_DIGEST_SIZE, digest);
    return Hex(digest, SHA256_DIGEST_SIZE);
  }

 private:
  sha256_ctx context_;
};

}  // namespace

std::string Sha256OfFile(const std::string& path) {
  Hasher hasher;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  auto buffer = std::make_unique<char[]>(1 << 20);
  for (;;) {
    ssize_t got = ::read(fd.Get(), buffer.get(), 1 << 20);
    // A read broken off by a signal is repeated; any other error throws, so a partly read file
    // never yields a digest.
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
  // 32 bytes make 64 digits. An empty result means the text is no digest, so callers must test for
  // it before comparing.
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
