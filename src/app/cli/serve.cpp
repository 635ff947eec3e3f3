// `quandelle serve --root DIR [--host 127.0.0.1] [--port 8080] [--web DIR]
// [--tls-cert FILE --tls-key FILE]`: a content server for books
// (docs/content-server.md): the manifest endpoint, the books' files with byte
// ranges, the introduction pictures; with --web, the browser player beside
// them (docs/web.md); with a certificate and its key, over https. Runs until
// SIGINT or SIGTERM, then ends every connection at once and prints what it
// served. A port that is taken is refused (exit 1).
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/cli/command.h"
#include "platform/core/log.h"
#include "update/content_server.h"

namespace quandelle::cli {
namespace {

struct ServeOptions {
  ContentServer::Options server;
  bool quiet = false;
};

int Serve(ServeOptions o) {
  if (!std::filesystem::is_directory(o.server.root)) {
    std::cerr << "quandelle serve: " << o.server.root << " is not a folder\n";
    return 1;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the server's threads exist

  o.server.logRequests = !o.quiet;
  ContentServer server(o.server);
  try {
    server.Start();
  } catch (const std::runtime_error& e) {
    std::cerr << "quandelle serve: " << e.what() << "\n";
    return 1;
  }
  std::cout << "serving " << o.server.root << " at " << server.BaseUrl() << std::endl;
  int signal = 0;
  sigwait(&set, &signal);
  server.Stop();
  std::cout << "served " << server.BytesSent() << " bytes of files in " << server.Requests() << " requests"
            << std::endl;
  return 0;
}

const CommandRegistration registration{{
    "serve",
    "Serve books: the manifest endpoint, ranged files and pictures",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<ServeOptions>();
      sub.add_option("--root", o->server.root, "Folder with books/ and pictures/")->required();
      sub.add_option("--host", o->server.host, "Address to bind (default 127.0.0.1)");
      sub.add_option("--port", o->server.port, "Port (default 8080; 0: any free port)");
      sub.add_option("--base", o->server.basePath, "Base path of every address (default /pellowa/jsp/)");
      sub.add_option("--web", o->server.webRoot,
                     "Also serve this browser player's folder (build/web) at /, cross-origin isolated");
      auto* certificate = sub.add_option("--tls-cert", o->server.tlsCertificate,
                                         "Serve https with this certificate (PEM: the server's, then its authorities')");
      auto* key = sub.add_option("--tls-key", o->server.tlsKey, "The certificate's private key (PEM, no passphrase)");
      certificate->needs(key);
      key->needs(certificate);
      sub.add_flag("--quiet", o->quiet, "No line per request");
      return [o] { return Serve(*o); };
    },
}};

}  // namespace
}  // namespace quandelle::cli
