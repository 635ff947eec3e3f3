// The book manifest check and the steps of the content update that do not
// depend on the engine: reading the manifest, comparing it with the download
// records, preparing one Download per missing or changed file, placing a
// completed file, recovering archives that were never unpacked, and the
// reachability probe. The update driver (UpdateThread) runs them from its
// timed sequences and per-frame step; the `update` command runs them in a
// plain loop. They work on the content folders they are given; the record
// store they use works on Global's, which the caller sets from the same
// ContentPaths.
//
// Main thread only (they use the record store).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/global_settings.h"
#include "platform/net/http_client.h"
#include "update/download.h"

namespace quandelle {

class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The keys a manifest entry may carry beyond those the app has always read:
// the file's length in bytes (a decimal integer, number or string) and its
// SHA-256 (64 hexadecimal digits). A reader that knows them checks a
// downloaded file against them before it records or places it.
inline constexpr const char* kManifestSizeKey = "filesize";
inline constexpr const char* kManifestDigestKey = "sha256";

// One manifest entry, as text.
struct DownFileModel {
  std::string version;   // "versions"
  std::string filetype;  // "filetype"
  std::string tagname;   // "abbrbook_name"
  std::string fileurl;   // "fileurl"
  std::string arName;    // "ar_name"
  ExpectedContent expected;  // "filesize" and "sha256", when the entry has them
};

// One manifest entry as the download stage works on it. An entry the check
// did not reach (it stopped with an error before it) has an empty name.
struct UpdateItem {
  std::string name;     // the file name: "abbrbook_name" + ".zip" or ".pak3d"
  int64_t version = 0;  // "versions"
  std::string url;      // "fileurl"
  // Where the completed file goes: for an archive the folder it is unpacked
  // into, for any other file the path it is moved to.
  std::string target;
  std::unique_ptr<Download> download;  // not started; empty: the file is present

  // The manifest's file type named the file (".zip" for an archive), not
  // the server.
  bool IsArchive() const { return name.ends_with(".zip"); }
};

// What the manifest check prepares for the download stage: one item per
// entry, in manifest order.
struct UpdatePlan {
  std::vector<UpdateItem> items;
  int32_t Introduce_Image_Count = 0;
};

// Calls of the check back into its driver.
struct ManifestHooks {
  std::function<void()> startIntroduceImages;  // after "num" of the first entry was read
  std::function<void()> startSceneLoad;        // when every file is present
};

// Reads entry `index` of a manifest. Throws ManifestError naming the entry
// and the key when a key is missing or not a string or number, or when
// "filesize" or "sha256" is there but is not a length or a digest.
DownFileModel ReadManifestEntry(const nlohmann::json& entry, size_t index);
// The file name of an entry: "abbrbook_name" + ".zip" for type text
// containing "1", else + ".pak3d" for type text containing "2". Throws
// ManifestError for any other type, and when the name is not a plain file
// name.
std::string ManifestFileName(const DownFileModel& entry);

// Steps 3 and 4 of the manifest check on the server's answer `body`
// (non-empty): fills `plan`, consults and updates the record store, removes
// stale archive side files from `paths.downloads` and creates the downloads
// there (not started). Throws ManifestError at the entry concerned; entries
// before it have been handled.
void HandleManifest(const std::string& body, const ContentPaths& paths, UpdatePlan& plan, const ManifestHooks& hooks);

// The request form of the manifest check.
HttpResult PostManifestRequest(const std::map<std::string, std::string>& bookid, long timeoutMs = 30000);

// Placing a completed download named `n` (its file is at `path`): an
// archive is unpacked into the folder `target` and recorded unpacked
// (finishUnzip also deletes it); any other file replaces or becomes the
// file `target` and is recorded in place. Throws on failure; the caller
// marks the file not finished.
void PlaceArchive(const std::string& path, const std::string& n, const std::string& target);
void PlaceFile(const std::string& path, const std::string& n, const std::string& target);
// Places the completed download of `item` (which has one) by its kind, at
// its target.
void PlaceItem(const UpdateItem& item);

// Mends the records and files of a placing that a run ended half way left
// behind in `paths`, so that the manifest check after it sees the truth. Of
// the files recorded downloaded but not placed:
//  - a package is moved into place from the downloads folder, or, when the
//    move was made before the run ended, recorded placed; when it is in
//    neither folder it is recorded not finished, so the check fetches it
//    again;
//  - an archive whose file is gone (an archive is deleted only once
//    unpacked, but its record may not say so yet) is recorded not finished,
//    so that the check fetches and unpacks it again rather than failing to
//    unpack a missing file at every start. The others are left to
//    CheckUnunzippedFiles, which is to run next.
// A failure with one file is logged (and, when `failures` is given, kept
// there as file name -> reason) and the next follows. Returns false, doing
// nothing, when the record store cannot be read (the query has said why);
// the steps after it would only fail the same way.
bool RecoverInterruptedPlacing(const ContentPaths& paths, std::map<std::string, std::string>* failures = nullptr);

// Unpacks the archives recorded as downloaded but not unpacked from
// `paths.downloads` into `paths.dataSets`. A failure with one archive is
// logged (and kept in `failures` when given) and the next follows. Returns
// how many were unpacked.
int CheckUnunzippedFiles(const ContentPaths& paths, std::map<std::string, std::string>* failures = nullptr);

// GET `url` with a time-out; true when the server answered, whatever the
// status. Failures are logged.
bool CheckNetwork(const std::string& url, long timeoutMs, HttpResult* response = nullptr);

}  // namespace quandelle
