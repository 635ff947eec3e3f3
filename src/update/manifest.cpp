/*
 * Turns the server's JSON list of a book's files into prepared downloads, and puts completed files
 * in their place. HandleManifest takes the entries in order, turns each into a name and a version,
 * and lets the record store decide whether a Download is needed; the caller later passes finished
 * items to PlaceItem. At a start RecoverInterruptedPlacing comes first, then CheckUnunzippedFiles,
 * then the manifest check, as each relies on records the step before has put right. The file work
 * is done before its record is written, so that a run ended in between leaves a state the recovery
 * can recognise.
 */
#include "update/manifest.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "frame/global_settings.h"
#include "platform/core/log.h"
#include "update/content_names.h"
#include "update/sqlite_kit.h"
#include "update/unzip.h"

namespace fs = std::filesystem;

namespace quandelle {
namespace {

// The most introduction pictures a manifest may ask for. The driver makes one
// slot and one request per picture before it shows the first, and shows one
// every 5 seconds: a hundred outlasts any download.
constexpr int32_t kMaxIntroduceImages = 100;

// The longest name a folder entry may have on the systems we run on. The
// downloader keeps its side files beside the file ("NAME.cfg.tmp" is the
// longest), so a manifest name must leave room for that suffix.
constexpr size_t kMaxFileNameBytes = 255;
constexpr std::string_view kLongestSideSuffix = ".cfg.tmp";

// Counts from one for the reader of the message: index 0 gives "manifest entry 1".
std::string EntryName(size_t index) { return "manifest entry " + std::to_string(index + 1); }

// The text of a string or number value.
std::string TextOf(const nlohmann::json& entry, const char* key, size_t index) {
  auto it = entry.find(key);
  if (it == entry.end()) throw ManifestError(EntryName(index) + " has no \"" + key + "\"");
  if (it->is_string()) return it->get<std::string>();
  // A number is kept as its JSON text, so 12 and "12" read alike; 1.5 stays "1.5" and is refused
  // later, where ParseNumber wants an integer.
  if (it->is_number()) return it->dump();
  throw ManifestError(EntryName(index) + ": \"" + key + "\" is neither a string nor a number");
}

template <class T>
T ParseNumber(const std::string& text, const std::string& what) {
  T value = 0;
  // from_chars takes no leading blanks and no "+", and reports a value too large for T through ec.
  // It stops quietly at the first character that is no digit, so "12a" would give 12; comparing
  // ptr with the end of the text is what refuses it.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    throw ManifestError(what + " \"" + text + "\" is not a decimal integer");
  }
  return value;
}

}  // namespace

DownFileModel ReadManifestEntry(const nlohmann::json& entry, size_t index) {
  if (!entry.is_object()) throw ManifestError(EntryName(index) + " is not an object");
  DownFileModel model;
  model.version = TextOf(entry, "versions", index);
  model.filetype = TextOf(entry, "filetype", index);
  model.tagname = TextOf(entry, "abbrbook_name", index);
  model.fileurl = TextOf(entry, "fileurl", index);
  model.arName = TextOf(entry, "ar_name", index);
  // An entry without this key leaves the expected length as the model was constructed. A key that
  // is there but holds null is not taken as absent: TextOf throws for it.
  if (entry.contains(kManifestSizeKey)) {
    const std::string what = EntryName(index) + ": \"" + kManifestSizeKey + "\"";
    model.expected.length = ParseNumber<int64_t>(TextOf(entry, kManifestSizeKey, index), what);
    if (model.expected.length < 0) throw ManifestError(what + " is negative");
  }
  if (entry.contains(kManifestDigestKey)) {
    const std::string text = TextOf(entry, kManifestDigestKey, index);
    model.expected.sha256 = NormalDigest(text);
    if (model.expected.sha256.empty()) {
      // The quoted text is cut at 80 characters, enough to show a whole 64-digit digest with a few
      // stray characters while keeping a huge value out of the message.
      throw ManifestError(EntryName(index) + ": \"" + kManifestDigestKey + "\" \"" + text.substr(0, 80) +
                          "\" is not a SHA-256 (64 hexadecimal digits)");
    }
  }
  return model;
}

std::string ManifestFileName(const DownFileModel& entry) {
  std::string name;
  // The test for "1" comes first, so a type text holding both digits, such as "21", names an
  // archive.
  if (entry.filetype.find('1') != std::string::npos) {
    name = entry.tagname + ".zip";
  } else if (entry.filetype.find('2') != std::string::npos) {
    name = entry.tagname + ".pak3d";
  } else {
    throw ManifestError("manifest entry " + entry.tagname + ": file type \"" + entry.filetype +
                        "\" is neither an archive (1) nor a model package (2)");
  }
  try {
    // The name becomes part of paths in the downloads and target folders, so it is checked before
    // a caller can build one from it. The failure is rethrown as ManifestError, the type this
    // function promises.
    CheckPlainFileName(entry.tagname, "manifest name");
  } catch (const std::runtime_error& e) {
    throw ManifestError(e.what());
  }
  // With the 8 bytes of ".cfg.tmp" a name may have 247 bytes: 243 for the tag of a ".zip" and 241
  // for that of a ".pak3d".
  if (name.size() + kLongestSideSuffix.size() > kMaxFileNameBytes) {
    throw ManifestError("manifest name refused: \"" + entry.tagname.substr(0, 40) + "...\" is " +
                        std::to_string(entry.tagname.size()) + " bytes long, more than a file name can hold");
  }
  return name;
}

void HandleManifest(const std::string& body, const ContentPaths& paths, UpdatePlan& plan, const ManifestHooks& hooks) {
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw ManifestError(std::string("manifest from ") + Global::URL + " is not JSON: " + e.what());
  }
  if (!manifest.is_array()) throw ManifestError("manifest from " + Global::URL + " is not a JSON array");

  // One slot per entry, filled as the entry is handled.
  const size_t n = manifest.size();
  // Clearing first matters when a plan is used again: resize alone would keep old items, and an
  // entry not reached would then show the name and download of an earlier manifest.
  plan.items.clear();
  plan.items.resize(n);
  size_t present = 0;
  bool pictures = false;

  for (size_t i = 0; i < n; ++i) {
    DownFileModel entry = ReadManifestEntry(manifest[i], i);
    Log::Info("----------->" + entry.fileurl);
    if (!pictures) {
      // Only the first entry's "num" is read. Unlike the keys read through TextOf it must be a
      // JSON string; a bare number is refused.
      auto num = manifest[i].find("num");
      if (num == manifest[i].end() || !num->is_string()) {
        throw ManifestError(EntryName(i) + ": \"num\" must be a string holding a decimal integer");
      }
      const int32_t count = ParseNumber<int32_t>(num->get<std::string>(), EntryName(i) + ": \"num\"");
      if (count < 0 || count > kMaxIntroduceImages) {
        throw ManifestError(EntryName(i) + ": \"num\" " + std::to_string(count) + " is outside 0 to " +
                            std::to_string(kMaxIntroduceImages) + " (the number of introduction pictures)");
      }
      // Stored before the hook runs, so that a driver holding the plan can read the count from
      // inside it. The hook is called before this entry's name and version are checked, so an
      // error thrown below can come after the pictures have started.
      plan.Introduce_Image_Count = count;
      if (hooks.startIntroduceImages) hooks.startIntroduceImages();
      pictures = true;
    }
    // Name and version are both worked out before the slot is written, so an entry refused by
    // either leaves its item with an empty name.
    std::string name = ManifestFileName(entry);
    int64_t version = ParseNumber<int64_t>(entry.version, EntryName(i) + ": \"versions\"");
    UpdateItem& item = plan.items[i];
    item.name = name;
    item.version = version;
    item.url = entry.fileurl;
    item.target = item.IsArchive() ? paths.dataSets : paths.preSets + name;

    // The query also writes: when it answers false, the file has a row with this version for the
    // later finish calls to update. A present file keeps an empty item.download. The load hook
    // fires only if the last entry brings the count to n: with 3 entries and the second missing,
    // present ends at 2. An empty array never enters the loop, so the hook is not called.
    if (SQLiteKit::downloadExists(name, version, entry.arName)) {
      ++present;
      if (present == n && hooks.startSceneLoad) hooks.startSceneLoad();
      continue;
    }
    // An interrupted archive always starts again from its first byte.
    std::string stale = paths.downloads + entry.tagname + ".zip";
    if (fs::exists(stale + ".tfg")) {
      std::error_code ec;
      fs::remove(stale + ".cfg", ec);
      fs::remove(stale + ".cfg.tmp", ec);  // the block list's spare copy
      // Removed last because its presence is what starts this cleaning: if the run ends after the
      // first removals, the next check finds it and cleans again.
      fs::remove(stale + ".tfg", ec);
    }
    auto download = std::make_unique<Download>(entry.fileurl);
    download->SetDirectoryName(paths.downloads);
    // Side files of another version of the file are not resumed.
    download->SetVersionTag(entry.version);
    // A file whose bytes differ from what the entry says is never recorded
    // finished nor placed.
    download->SetExpectedContent(entry.expected);
    item.download = std::move(download);
  }
}

HttpResult PostManifestRequest(const std::map<std::string, std::string>& bookid, long timeoutMs) {
  // The form field is sent even when the map has no "book_id" key; find is used because the map is
  // const.
  auto it = bookid.find("book_id");
  std::string id = it == bookid.end() ? "" : it->second;
  return HttpPostForm(Global::URL, {{"book_id", id}}, timeoutMs);
}

void PlaceArchive(const std::string& path, const std::string& n, const std::string& target) {
  // unzipFile throws before the record is touched, so a failed archive stays recorded as not
  // unpacked.
  UnZip::unzipFile(path, target);
  SQLiteKit::finishUnzip(n);
}

void PlaceFile(const std::string& path, const std::string& n, const std::string& target) {
  CheckPlainFileName(n, "file name");
  std::error_code ec;
  // An error here is not examined: rename overwrites ec, and if the folder is still missing, the
  // move fails and reports it.
  fs::create_directories(fs::path(target).parent_path(), ec);
  // Being a rename and not a copy, it needs the downloads folder and the target on one file
  // system.
  fs::rename(path, target, ec);  // replaces an existing target
  if (ec) throw std::runtime_error("cannot move " + path + " to " + target + ": " + ec.message());
  // If the run ends between the move and this record, RecoverInterruptedPlacing finds the file at
  // its target and writes the record then.
  SQLiteKit::finishReplace(n);
}

void PlaceItem(const UpdateItem& item) {
  if (item.IsArchive()) {
    // An item whose file was already present has no download, so the caller must leave such items
    // out.
    PlaceArchive(item.download->Filename(), item.name, item.target);
  } else {
    PlaceFile(item.download->Filename(), item.name, item.target);
  }
}

bool RecoverInterruptedPlacing(const ContentPaths& paths, std::map<std::string, std::string>* failures) {
  auto unplaced = SQLiteKit::arrayQuery("downloadfiles", "fname", "isfinished = 1 AND isdeleted = 0");
  // No value means the query failed; an empty list is a good answer and leads to true.
  if (!unplaced) return false;
  for (const std::string& n : *unplaced) {
    try {
      CheckPlainFileName(n, "recorded file name");
      const std::string downloaded = paths.downloads + n;
      const std::string placed = paths.preSets + n;
      // As the placing after a download tells them apart: the manifest's
      // file type named the file.
      if (n.ends_with(".zip")) {
        // An archive still in the downloads folder needs no mending here; its row already passes
        // the filter of CheckUnunzippedFiles.
        if (fs::exists(downloaded)) continue;
        Log::Error("archive " + n + " is recorded downloaded but not unpacked and is no longer in " +
                   paths.downloads + "; it is fetched again");
        SQLiteKit::unFinish(n);
      } else if (fs::exists(downloaded)) {
        Log::Info("placing " + n + ", downloaded before the app last ended");
        // The downloads folder is looked at before the target folder because both may hold the
        // name: with version 3 just downloaded and version 2 still in place, testing the target
        // first would record the old file as the new version.
        PlaceFile(downloaded, n, placed);
      } else if (fs::exists(placed)) {
        SQLiteKit::finishReplace(n);
      } else {
        Log::Error(n + " is recorded downloaded but is neither in " + paths.downloads + " nor in " + paths.preSets +
                   "; it is fetched again");
        SQLiteKit::unFinish(n);
      }
    } catch (const std::exception& e) {
      Log::Error("recovering " + n + " failed: " + e.what());
      if (failures) (*failures)[n] = e.what();
    }
  }
  return true;
}

int CheckUnunzippedFiles(const ContentPaths& paths, std::map<std::string, std::string>* failures) {
  auto names = SQLiteKit::arrayQuery("downloadfiles", "fname", SQLiteKit::kUnpackPendingFilter);
  // A failed query and an empty list both give 0, so the caller cannot tell them apart from the
  // result.
  if (!names || names->empty()) return 0;
  int unpacked = 0;
  for (const std::string& n : *names) {
    Log::Info("----------->" + paths.downloads + n + "----------" + paths.dataSets);
    try {
      CheckPlainFileName(n, "recorded archive name");
      UnZip::unzipFile(paths.downloads + n, paths.dataSets);
      // Reached only when the whole archive was unpacked; after a failure the row is unchanged and
      // the archive is tried again at the next call.
      SQLiteKit::finishUnzip(n);
      ++unpacked;
    } catch (const std::exception& e) {
      Log::Error("unpacking " + n + " failed: " + e.what());
      if (failures) (*failures)[n] = e.what();
    }
  }
  return unpacked;
}

bool CheckNetwork(const std::string& url, long timeoutMs, HttpResult* response) {
  HttpResult result = HttpGet(url, timeoutMs);
  // Any answer, even an error status, shows that the server is reachable.
  bool ok = result.status > 0;
  if (!ok) Log::Error("checkNetwork: " + result.error);
  // The response is moved out, so this has to stay after the last use of result.
  if (response) *response = std::move(result);
  return ok;
}

}  // namespace quandelle
