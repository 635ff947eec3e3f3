// `quandelle update --server URL --book-id ID [--content ROOT]`: the content
// update of one book without the app: finishes a placing that an earlier run
// (of the app or of this command) left half done, unpacks archives that were
// downloaded but never unpacked, runs the manifest check against the server,
// downloads the missing or changed files one after another, places them
// (archives unpacked into Data/Datasets/, other files moved to Data/PreSets/)
// and records each step in Data/Database/data.db3. Exit 0 when the book is
// current, 1 with the reasons otherwise, 130 when stopped by a signal; a rerun
// resumes.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "app/cli/command.h"
#include "app/cli/install_paths.h"
#include "frame/global_settings.h"
#include "frame/settings.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "update/console_progress.h"
#include "update/manifest.h"
#include "update/sqlite_kit.h"

namespace quandelle::cli {
namespace {

struct UpdateOptions {
  std::string server;
  std::string bookId;
  std::string content;  // empty: the installed demo
  std::string data;
  int threads = 4;
  std::string caFile;
};

std::string DataFolder(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/quandelle";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/quandelle";
  return ".quandelle";
}

int Update(const UpdateOptions& o) {
  namespace fs = std::filesystem;
  BlockStopSignals();
  Log::SetSink([](bool error, std::string_view line) {
    std::cerr << (error ? "ERROR: " : "") << line << '\n';
  });
  std::error_code ec;
  if (!fs::is_directory(o.content, ec)) {
    std::cerr << "quandelle update: content root " << o.content << " is not a folder\n";
    return 1;
  }
  Settings settings = Settings::FromEnvironment();
  settings.server = o.server;
  Settings::Apply(settings);

  PlatformConfig platform;
  platform.appDataFolder = fs::absolute(DataFolder(o.data)).string();
  fs::create_directories(platform.appDataFolder, ec);
  Platform::Configure(platform);
  Preferences::Load();

  std::string root = fs::absolute(o.content).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  const ContentPaths paths = ContentPaths::Under(root);
  Global::SetContentPaths(paths);
  if (!fs::is_regular_file(paths.database)) {
    std::cerr << "quandelle update: no download record database " << paths.database
              << " (tools/make-demo-db makes one)\n";
    return 1;
  }
  if (!SQLiteKit::db().log.empty()) {
    std::cerr << "quandelle update: " << SQLiteKit::db().log << '\n';
    return 1;
  }
  fs::create_directories(paths.downloads, ec);
  fs::create_directories(paths.dataSets, ec);

  std::vector<std::string> failures;
  try {
    // Before the check, which takes a file recorded downloaded for current:
    // what is recorded must first be what is in place. A file that could
    // not be placed is not current, whatever its record says.
    std::map<std::string, std::string> unplaced;
    if (RecoverInterruptedPlacing(paths, &unplaced)) CheckUnunzippedFiles(paths, &unplaced);
    for (const auto& [n, why] : unplaced) failures.push_back(n + ": " + why);

    HttpResult answer = PostManifestRequest({{"book_id", o.bookId}});
    if (!answer.Ok()) {
      std::cerr << "quandelle update: manifest request failed: " << answer.error << '\n';
      return 1;
    }
    if (answer.body.empty()) {
      std::cerr << "quandelle update: empty manifest from " << Global::URL << '\n';
      return 1;
    }
    UpdatePlan plan;
    HandleManifest(answer.body, paths, plan, {});

    const size_t count = plan.items.size();
    int present = 0;
    int updated = 0;
    for (size_t i = 0; i < count; ++i) {
      const UpdateItem& item = plan.items[i];
      const std::string& n = item.name;
      Download* d = item.download.get();
      if (!d) {
        if (!unplaced.contains(n)) ++present;
        continue;
      }
      std::cerr << "file " << (i + 1) << "/" << count << ": " << n << '\n';
      d->SetThreadCount(o.threads);
      DownloadResult result = RunDownloadToEnd(*d, n);
      if (result.outcome == DownloadOutcome::Interrupted) {
        std::cerr << "quandelle update: stopped; run again to resume\n";
        return 130;
      }
      if (result.outcome == DownloadOutcome::Failed) {
        failures.push_back(n + ": " + result.error);
        continue;
      }
      SQLiteKit::finishDownLoad(n);
      try {
        PlaceItem(item);
        ++updated;
      } catch (const std::exception& e) {
        SQLiteKit::unFinish(n);
        failures.push_back(n + ": " + e.what());
      }
    }
    std::cout << "book " << o.bookId << ": " << count << " files, " << present << " already current, "
              << updated << " updated\n";
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  for (const std::string& f : failures) std::cerr << "quandelle update: " << f << '\n';
  return failures.empty() ? 0 : 1;
}

const CommandRegistration registration{{
    "update",
    "Bring a book's content up to date from a content server",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<UpdateOptions>();
      sub.add_option("--server", o->server, "Content server base address, e.g. http://127.0.0.1:8080/pellowa/jsp/")
          ->required();
      sub.add_option("--book-id", o->bookId, "Book id asked of the manifest endpoint")->required();
      sub.add_option("--content", o->content, "Content root holding Data/ (default: the demo installed with the program)");
      sub.add_option("--data", o->data, "Persistent data folder (default: ~/.local/share/quandelle)");
      sub.add_option("--threads", o->threads, "Block threads per download, 1 to 100 (default 4)")
          ->check(CLI::Range(1, 100));
      AddCaFileOption(sub, o->caFile);
      return [o] {
        if (!TrustCaFile("update", o->caFile)) return 1;
        if (o->content.empty()) o->content = InstalledDemoRoot();
        return Update(*o);
      };
    },
}};

}  // namespace
}  // namespace quandelle::cli
