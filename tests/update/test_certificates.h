// Certificates for the TLS tests, made with OpenSSL when a test runs: a
// local authority and a server certificate it signed for 127.0.0.1 and
// localhost, as PEM files.
#pragma once

#include <filesystem>

namespace quandelle::testing {

struct TestCertificates {
  std::filesystem::path authority;    // the authority's certificate (a CA file)
  std::filesystem::path certificate;  // the server's, signed by the authority
  std::filesystem::path key;          // the server's private key
  std::filesystem::path otherKey;     // a key of no certificate
  std::filesystem::path lockedKey;    // the server's key under a passphrase
};

// Writes them into `folder`.
TestCertificates MakeTestCertificates(const std::filesystem::path& folder);

}  // namespace quandelle::testing
