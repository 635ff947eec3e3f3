/*
 * Defines the shared addresses, paths and registries and puts them into their default state.
 * ApplyDefaults runs once during static initialisation and may be called again to return to that
 * state; start-up then fills in the paths. ContentPaths::Under derives the five paths from one
 * root.
 */
#include "frame/global_settings.h"

#include "frame/settings.h"

namespace quandelle {

std::string ServerUrl::base_url;
std::string ServerUrl::picture_url;
std::string ServerUrl::privacy_url;

std::string Global::URL;
std::string Global::ModelPrePath = "file://";
std::string Global::SDHomePath;
std::string Global::DataSetsPath;
std::string Global::DownloadPath;
std::string Global::PreSetPath;
std::string Global::DataPath;
std::string Global::DataFileName = "data.db3";
std::map<std::string, ObjectRef> Global::Buttons;
std::map<std::string, ObjectRef> Global::ResetBtn;
std::map<std::string, ObjectRef> Global::Lockobj;

namespace {
// Static defaults are in force from the first use of the settings.
const bool defaultsApplied = [] {
  // Runs after the members above are constructed, as they are defined earlier in the same file.
  Global::ApplyDefaults();
  return true;
}();
}  // namespace

ContentPaths ContentPaths::Under(const std::string& root) {
  // The root "/sd" gives "/sd/Data/Datasets/". The database name is read from Global at the time
  // of the call.
  return {root + "/Data/", root + "/Data/Datasets/", root + "/Data/Downloads/", root + "/Data/PreSets/",
          root + "/Data/Database/" + Global::DataFileName};
}

void Global::SetContentPaths(const ContentPaths& paths) {
  SDHomePath = paths.home;
  DataSetsPath = paths.dataSets;
  DownloadPath = paths.downloads;
  PreSetPath = paths.preSets;
  DataPath = paths.database;
}

ContentPaths Global::CurrentContentPaths() { return {SDHomePath, DataSetsPath, DownloadPath, PreSetPath, DataPath}; }

void Global::ApplyDefaults() {
  const Settings& s = Settings::Current();
  ServerUrl::base_url = s.server;
  // Joined without a separator, so the server address must end in "/".
  ServerUrl::picture_url = s.pictureServer.empty() ? s.server + "pictures/" : s.pictureServer;
  // Not derived from the server address: changing only that leaves the privacy address alone.
  ServerUrl::privacy_url = s.privacyServer.empty() ? "http://127.0.0.1:8080" : s.privacyServer;
  URL = ServerUrl::base_url + "ltf/ltf.jsp";
  ModelPrePath = "file://";
  SDHomePath.clear();
  DataSetsPath.clear();
  DownloadPath.clear();
  PreSetPath.clear();
  DataPath.clear();
  DataFileName = "data.db3";
  Buttons.clear();
  ResetBtn.clear();
  Lockobj.clear();
}

}  // namespace quandelle
