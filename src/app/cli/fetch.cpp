// `quandelle fetch URL --dir DIR [--threads N]`: one segmented resumable
// download to completion. SIGINT or SIGTERM stops it with the side files
// kept (exit 130); running it again resumes.
#include <iostream>
#include <memory>

#include "app/cli/command.h"
#include "platform/log.h"
#include "update/console_progress.h"
#include "update/download.h"

namespace quandelle::cli {
namespace {

struct FetchOptions {
  std::string url;
  std::string dir;
  int threads = 4;
};

int Fetch(const FetchOptions& o) {
  if (o.threads < 1 || o.threads > 100) {
    // Refused before anything goes to the network; the system's own message
    // first, then what the command line accepts.
    std::cerr << "quandelle fetch: 无效的线程数量\n"
              << "quandelle fetch: --threads must be from 1 to 100 (got " << o.threads << ")\n";
    return 2;
  }
  BlockStopSignals();
  Log::SetSink([](bool error, std::string_view line) {
    std::cerr << (error ? "ERROR: " : "") << line << '\n';
  });
  std::string dir = o.dir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  Download download(o.url);
  try {
    download.SetDirectoryName(dir);
  } catch (const std::exception& e) {
    std::cerr << "quandelle fetch: " << e.what() << '\n';
    return 1;
  }
  download.SetThreadCount(o.threads);
  DownloadResult result = RunDownloadToEnd(download, o.url.substr(o.url.rfind('/') + 1));
  switch (result.outcome) {
    case DownloadOutcome::Finished:
      std::cout << download.Filename() << '\n';
      return 0;
    case DownloadOutcome::Interrupted:
      std::cerr << "quandelle fetch: stopped; side files kept, run again to resume\n";
      return 130;
    case DownloadOutcome::Failed:
      break;
  }
  std::cerr << "quandelle fetch: " << result.error << '\n';
  return 1;
}

const CommandRegistration registration{{
    "fetch",
    "Download one file in blocks over several connections, resumably",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<FetchOptions>();
      sub.add_option("URL", o->url, "Address of the file")->required();
      sub.add_option("--dir", o->dir, "Folder that receives the file and its side files")->required();
      sub.add_option("--threads", o->threads, "Block threads, 1 to 100 (default 4)");
      return [o] { return Fetch(*o); };
    },
}};

}  // namespace
}  // namespace quandelle::cli
