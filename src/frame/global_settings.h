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

  // Applies the static defaults again (base_url from the settings, URL,
  // ModelPrePath "file://", DataFileName, empty paths and registries).
  static void ApplyDefaults();
};

}  // namespace quandelle
