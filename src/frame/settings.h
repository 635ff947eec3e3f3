// The app's settings: values a user or a deployment chooses, read once at
// start-up from the environment and overridden by the command line.
//
//   QUANDELLE_SERVER          content server base address
//                             (default "http://127.0.0.1:8080/pellowa/jsp/")
//   QUANDELLE_PICTURE_SERVER  introduction pictures (default: base address + "pictures/")
//   QUANDELLE_PRIVACY_SERVER  privacy-policy server (default "http://127.0.0.1:8080")
//   QUANDELLE_UPDATE          "1" turns the content update on (default off)
//   QUANDELLE_STORAGE         external storage folder (default: ~/Pictures)
#pragma once

#include <string>

namespace quandelle {

struct Settings {
  std::string server = "http://127.0.0.1:8080/pellowa/jsp/";
  std::string pictureServer;  // empty: server + "pictures/"
  std::string privacyServer;  // empty: "http://127.0.0.1:8080"
  bool update = false;
  std::string externalStorage;  // empty: the user's pictures folder

  // Settings from the environment over the defaults.
  static Settings FromEnvironment();
  // Makes `settings` the process's settings and applies them to ServerUrl
  // and Global.
  static void Apply(const Settings& settings);
  static const Settings& Current();
};

}  // namespace quandelle
