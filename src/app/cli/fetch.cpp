// `quandelle fetch URL [--dir DIR | -o FILE] [--threads N] [-q] [--force]
// [--length N] [--sha256 HEX]`: one segmented resumable download to
// completion, into the current folder unless told otherwise. A complete file
// of the same length that is already there is not fetched again nor
// overwritten (--force fetches it anew). With --length or --sha256 (what a
// manifest says of the file), a completed file that differs is discarded
// and fetched once more, and a file already there that differs is fetched
// again.
// SIGINT or SIGTERM stops it with the side files kept (exit 130); running it
// again resumes. Exit 0 when the file is there, 1 on failure, 2 when the
// command line is refused.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli/command.h"
#include "platform/core/log.h"
#include "update/console_progress.h"
#include "update/download.h"
#include "update/download/content_digest.h"

namespace quandelle::cli {
namespace {

namespace fs = std::filesystem;

struct FetchOptions {
  std::string url;
  std::string dir;
  std::string output;
  int threads = 4;
  bool quiet = false;
  bool force = false;
  int64_t length = -1;
  std::string sha256;
  std::string caFile;
};

int Fetch(const FetchOptions& o) {
  if (o.threads < 1 || o.threads > 100) {
    // Refused before anything goes to the network, in the command line's
    // words (the download's own message is for the app's log).
    std::cerr << "quandelle fetch: --threads must be from 1 to 100 (got " << o.threads << ")\n";
    return 2;
  }
  ExpectedContent expected{o.length, NormalDigest(o.sha256)};
  if (!o.sha256.empty() && expected.sha256.empty()) {
    std::cerr << "quandelle fetch: --sha256 must be 64 hexadecimal digits (got " << o.sha256 << ")\n";
    return 2;
  }
  // The folder and, with -o, the name of the target.
  fs::path folder = o.dir.empty() ? fs::path(".") : fs::path(o.dir);
  std::string name;
  if (!o.output.empty()) {
    fs::path output = folder / o.output;  // an absolute -o stands for itself
    name = output.filename().string();
    if (name.empty() || name == "." || name == "..") {
      std::cerr << "quandelle fetch: -o " << o.output << " names no file\n";
      return 2;
    }
    folder = output.parent_path();
  }
  std::string dir = folder.string();
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';

  BlockStopSignals();
  Log::SetSink([quiet = o.quiet](bool error, std::string_view line) {
    if (!quiet) std::cerr << (error ? "ERROR: " : "") << line << '\n';
  });
  Download download(o.url);
  try {
    download.SetDirectoryName(dir);
  } catch (const std::exception& e) {
    std::cerr << "quandelle fetch: " << e.what() << '\n';
    return 1;
  }
  download.SetThreadCount(o.threads);
  download.SetExpectedContent(expected);
  if (!name.empty()) download.SetFileName(name);
  if (o.force) {
    download.SetStartAfresh(true);
  } else {
    download.SetExistingTarget(Download::ExistingTarget::KeepComplete);
  }
  std::string label = name.empty() ? o.url.substr(o.url.rfind('/') + 1) : name;
  DownloadResult result = RunDownloadToEnd(download, label, o.quiet);
  switch (result.outcome) {
    case DownloadOutcome::Finished:
      if (download.AlreadyComplete() && !o.quiet) {
        std::cerr << "quandelle fetch: " << download.Filename() << " is already complete ("
                  << HumanSize(download.ContentLength()) << "); not fetched again (--force fetches it anew)\n";
      }
      std::cout << download.Filename() << '\n';
      return 0;
    case DownloadOutcome::Interrupted:
      std::cerr << "quandelle fetch: stopped; side files kept, run again to resume\n";
      return 130;
    case DownloadOutcome::Failed:
      break;
  }
  std::cerr << "quandelle fetch: " << result.error << '\n';
  if (result.error.find("is already there") != std::string::npos) {
    std::cerr << "quandelle fetch: --force replaces it\n";
  }
  return 1;
}

const CommandRegistration registration{{
    "fetch",
    "Download one file in blocks over several connections, resumably",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<FetchOptions>();
      sub.add_option("URL", o->url, "Address of the file")->required();
      sub.add_option("--dir", o->dir, "Folder that receives the file and its side files (default: the current one)");
      sub.add_option("-o,--output", o->output, "Save as FILE (in --dir when relative and --dir is given)");
      sub.add_option("--threads", o->threads, "Block threads, 1 to 100 (default 4)");
      sub.add_flag("-q,--quiet", o->quiet, "No progress and no log lines; failures are still said");
      sub.add_flag("--force", o->force, "Fetch anew: discard side files and replace a file that is there");
      sub.add_option("--length", o->length, "The file's expected length in bytes")->check(CLI::NonNegativeNumber);
      sub.add_option("--sha256", o->sha256, "The file's expected SHA-256; a file that differs is fetched again");
      AddCaFileOption(sub, o->caFile);
      return [o] { return TrustCaFile("fetch", o->caFile) ? Fetch(*o) : 1; };
    },
}};

}  // namespace
}  // namespace quandelle::cli
