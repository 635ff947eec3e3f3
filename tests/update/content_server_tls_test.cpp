// The content server over TLS: what it answers to a client that trusts its
// certificate's authority, what it refuses, and the certificates and keys it
// will not start with.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/core/log.h"
#include "platform/net/http_client.h"
#include "test_certificates.h"
#include "test_support.h"
#include "update/content_server.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A plain TCP connection to 127.0.0.1:`port`.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
  }
  ~Connection() { ::close(fd_); }
  void Send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Whether the server closed the connection within `ms`, reading away
  // whatever it sent before.
  bool ClosedWithin(int ms) {
    char buffer[4096];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
};

class ContentServerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "books/7/files");
    testing::WriteFile(root / "books/7/files/rex.pak3d", model);
    testing::WriteFile(root / "books/7/manifest.json",
                       R"([{"versions": 1, "filetype": 2, "abbrbook_name": "rex", "ar_name": "Rex"}])");
    Log::SetSink([this](bool error, std::string_view line) {
      std::lock_guard lock(logMutex);
      if (error) errors += std::string(line) + "\n";
    });
  }
  void TearDown() override {
    TrustAuthoritiesOf("");
    Log::Reset();
  }

  ContentServer::Options TlsOptions() const {
    ContentServer::Options options;
    options.root = root.string();
    options.port = 0;
    options.tlsCertificate = certificates.certificate.string();
    options.tlsKey = certificates.key.string();
    return options;
  }
  std::string Errors() {
    std::lock_guard lock(logMutex);
    return errors;
  }

  TempDir temp;
  fs::path root = temp.Path() / "server";
  testing::TestCertificates certificates = testing::MakeTestCertificates(temp.Path());
  // Larger than a TLS record and than what a socket takes at once, so that
  // the answer is written in many steps that wait for the client.
  std::string model = testing::RandomBytes(3 << 20, 5);
  std::mutex logMutex;
  std::string errors;
};

TEST_F(ContentServerTlsTest, AnswersOverHttpsAClientThatTrustsItsAuthority) {
  ContentServer server(TlsOptions());
  const int port = server.Start();
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(server.BaseUrl(), origin + "/pellowa/jsp/");
  TrustAuthoritiesOf(certificates.authority.string());

  HttpRequest manifest{server.BaseUrl() + "ltf/ltf.jsp"};
  manifest.postForm = true;
  manifest.form = {{"book_id", "7"}};
  const auto entries = nlohmann::json::parse(HttpFetch(manifest).body);
  // The files of a book served over https are fetched over https.
  const std::string fileUrl = entries.at(0).at("fileurl");
  EXPECT_EQ(fileUrl, origin + "/pellowa/jsp/files/7/rex.pak3d");

  HttpRequest part{fileUrl};
  part.range = "1000-1999";
  const HttpResponse partAnswer = HttpFetch(part);
  EXPECT_EQ(partAnswer.head.status, 206);
  EXPECT_EQ(partAnswer.body, model.substr(1000, 1000));
  // The whole file on one connection, then its end again on a second
  // request of the same connection.
  HttpTransfer transfer;
  std::string body;
  HttpHandlers collect;
  collect.body = [&](const char* data, size_t size) {
    body.append(data, size);
    return true;
  };
  ASSERT_TRUE(transfer.Perform(HttpRequest{fileUrl}, collect));
  EXPECT_TRUE(body == model) << body.size() << " of " << model.size() << " bytes";
  body.clear();
  HttpRequest tail{fileUrl};
  tail.range = "-10";
  ASSERT_TRUE(transfer.Perform(tail, collect));
  EXPECT_EQ(body, model.substr(model.size() - 10));
  EXPECT_EQ(Errors(), "");
}

TEST_F(ContentServerTlsTest, AClientWithoutItsAuthorityRefusesTheServer) {
  ContentServer server(TlsOptions());
  server.Start();
  try {
    HttpFetch(HttpRequest{server.BaseUrl() + "books.json"});
    FAIL() << "a server of an unknown authority was trusted";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("--ca-file"), std::string::npos) << e.what();
  }
  // The server says why the connection ended: the client did not know the
  // certificate's authority.
  for (int i = 0; i < 100 && Errors().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Errors().find("TLS handshake failed"), std::string::npos) << Errors();

  // Another authority's certificates in the CA file do not make it trusted.
  TempDir other;
  TrustAuthoritiesOf(testing::MakeTestCertificates(other.Path()).authority.string());
  EXPECT_THROW(HttpFetch(HttpRequest{server.BaseUrl() + "books.json"}), HttpError);
}

TEST_F(ContentServerTlsTest, PlainHttpAndSilentClientsAreClosedAndTheServerServesOn) {
  ContentServer::Options options = TlsOptions();
  options.requestDeadline = std::chrono::milliseconds(300);
  ContentServer server(options);
  const int port = server.Start();

  Connection plain(port);
  plain.Send("GET /pellowa/jsp/books.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(plain.ClosedWithin(5000));
  // A client that connects and starts no handshake is closed at the
  // deadline of its first request.
  Connection silent(port);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ClosedWithin(5000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  const std::string errors = Errors();
  EXPECT_NE(errors.find("(an http:// request to this https:// server)"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no TLS handshake within 300 ms"), std::string::npos) << errors;

  TrustAuthoritiesOf(certificates.authority.string());
  EXPECT_EQ(HttpFetch(HttpRequest{server.BaseUrl() + "books.json"}).body, R"(["7"])");
}

TEST_F(ContentServerTlsTest, ACertificateOrKeyThatCannotBeUsedIsRefusedAtStart) {
  const fs::path missing = temp.Path() / "missing.pem";
  const fs::path notPem = temp.Path() / "notes.txt";
  testing::WriteFile(notPem, "not a certificate\n");
  const std::string cert = certificates.certificate.string();
  struct Case {
    fs::path certificate, key;
    std::string message;
  } cases[] = {
      {missing, certificates.key, "TLS certificate " + missing.string() + ": No such file or directory"},
      {notPem, certificates.key, "TLS certificate " + notPem.string() + ": no PEM certificate in it"},
      {certificates.certificate, missing, "TLS key " + missing.string() + ": No such file or directory"},
      {certificates.certificate, certificates.certificate, "TLS key " + cert + ": no PEM private key in it"},
      {certificates.certificate, certificates.lockedKey,
       "TLS key " + certificates.lockedKey.string() + ": the key has a passphrase"},
      {certificates.certificate, certificates.otherKey,
       "TLS key " + certificates.otherKey.string() + " is not the key of the certificate " + cert},
  };
  for (const Case& c : cases) {
    ContentServer::Options options = TlsOptions();
    options.tlsCertificate = c.certificate.string();
    options.tlsKey = c.key.string();
    ContentServer server(options);
    try {
      server.Start();
      ADD_FAILURE() << "started with " << c.certificate << " and " << c.key;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }

  // The command says the same and exits 1; a certificate without its key
  // is a wrong command line.
  std::string output;
  EXPECT_EQ(testing::RunProcess({QUANDELLE_BINARY, "serve", "--root", root.string(), "--port", "0", "--tls-cert", cert,
                                 "--tls-key", certificates.otherKey.string()},
                                &output),
            1);
  EXPECT_NE(output.find("quandelle serve: TLS key " + certificates.otherKey.string() + " is not the key"),
            std::string::npos)
      << output;
  EXPECT_EQ(testing::RunProcess({QUANDELLE_BINARY, "serve", "--root", root.string(), "--tls-cert", cert}, &output), 2);
  EXPECT_NE(output.find("--tls-key"), std::string::npos) << output;
}

}  // namespace
}  // namespace quandelle
