#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace quandelle::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a key");
  return key;
}

// The value is in OpenSSL's configuration syntax. The context supplies the certificates that some
// values are worked out from, such as "hash", which needs the subject's public key to be set
// already.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(certificate, extension, -1) != 1) throw std::runtime_error("cannot add an extension");
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_EXTENSION_free(extension);
}

// A certificate of `key` named `name`, valid from an hour ago for a day,
// signed by `issuerKey` in the name of `issuer` (null: by itself).
Certificate NewCertificate(EVP_PKEY* key, const char* name, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  Certificate certificate(X509_new(), &X509_free);
  // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // Without an issuer the certificate signs itself, so its subject name must be filled in before
  // it is copied as the issuer name.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (issuer) {
    AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
  } else {
    AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers everything set above. It returns the
  // signature's size, or 0 on failure.
  if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign a certificate");
  return certificate;
}

// Writes the certificate if there is one, otherwise the key; without a passphrase the key is
// written unencrypted.
void Write(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key, const char* passphrase = nullptr) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  const bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                              : PEM_write_PrivateKey(file, key, passphrase ? EVP_aes_256_cbc() : nullptr,
                                                     reinterpret_cast<const unsigned char*>(passphrase),
                                                     passphrase ? static_cast<int>(std::string(passphrase).size()) : 0,
                                                     nullptr, nullptr) == 1;
  // The file is closed before the result is judged, so the throw does not leave it open.
  std::fclose(file);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The folder must already exist, as fopen creates no directories.
TestCertificates MakeTestCertificates(const std::filesystem::path& folder) {
  TestCertificates made{folder / "authority.pem", folder / "server.pem", folder / "server.key", folder / "other.key",
                        folder / "locked.key"};
  Key authorityKey = NewKey(), serverKey = NewKey(), otherKey = NewKey();
  Certificate authority = NewCertificate(authorityKey.get(), "Quandelle test authority", 1, nullptr, nullptr);
  Certificate server = NewCertificate(serverKey.get(), "127.0.0.1", 2, authority.get(), authorityKey.get());
  Write(made.authority, authority.get(), nullptr);
  Write(made.certificate, server.get(), nullptr);
  Write(made.key, nullptr, serverKey.get());
  Write(made.otherKey, nullptr, otherKey.get());
  Write(made.lockedKey, nullptr, serverKey.get(), "secret");
  return made;
}

}  // namespace quandelle::testing
