// Process-wide settings of the app: the content server's addresses, the
// content folders, the database file and the registries of on-screen
// objects that the stage and the control panel share.
//
// Static members, set by the static defaults and by InitializeResource's
// start-up (initialize_resource.h), read everywhere afterwards. Main thread,
// except the update path's worker threads, which read the paths only after
// start-up has set them.
#pragma once

#include <map>
#include <string>

#include "platform/core/scene_object.h"

namespace quandelle {

// The folders of one content root, each ending in "/" (the database a file
// path). What the update path works on is handed to it as a value of these;
// start-up and the `update` command set Global's paths from the same value.
struct ContentPaths {
  std::string home;       // ROOT/Data/
  std::string dataSets;   // ROOT/Data/Datasets/: one folder per book; archives unpack here
  std::string downloads;  // ROOT/Data/Downloads/: files being downloaded and their side files
  std::string preSets;    // ROOT/Data/PreSets/: downloaded files that are not archives
  std::string database;   // ROOT/Data/Database/ + Global::DataFileName

  // The folders under the content root `root` (given without a final "/").
  static ContentPaths Under(const std::string& root);
};

// Server addresses. The base address comes from the settings (settings.h):
// QUANDELLE_SERVER or `--server`; default "http://127.0.0.1:8080/pellowa/jsp/".
class ServerUrl {
 public:
  static std::string base_url;
  // Server of the books' introduction pictures (QUANDELLE_PICTURE_SERVER).
  static std::string picture_url;
  // The privacy-policy server (QUANDELLE_PRIVACY_SERVER); its page is
  // privacy_url + "/privpolicy.html".
  static std::string privacy_url;
};

class Global {
 public:
  static std::string URL;           // base_url + "ltf/ltf.jsp": the book manifest endpoint
  static std::string ModelPrePath;  // URL prefix of content paths: "file://", "file:///" or "jar:file://"
  static std::string SDHomePath;    // content root + "/Data/"
  static std::string DataSetsPath;  // content root + "/Data/Datasets/"
  static std::string DownloadPath;  // content root + "/Data/Downloads/"
  static std::string PreSetPath;    // content root + "/Data/PreSets/"
  static std::string DataPath;      // content root + "/Data/Database/" + DataFileName
  static std::string DataFileName;  // "data.db3"

  // Registries of on-screen objects, by name.
  static std::map<std::string, ObjectRef> Buttons;
  static std::map<std::string, ObjectRef> ResetBtn;
  static std::map<std::string, ObjectRef> Lockobj;

  // Sets SDHomePath, DataSetsPath, DownloadPath, PreSetPath and DataPath
  // from `paths`; reads them back as one value.
  static void SetContentPaths(const ContentPaths& paths);
  static ContentPaths CurrentContentPaths();

  // Applies the static defaults again (base_url from the settings, URL,
  // ModelPrePath "file://", DataFileName, empty paths and registries).
  static void ApplyDefaults();
};

}  // namespace quandelle
