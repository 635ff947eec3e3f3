/*
 * Holds the one Settings object of the process, built from the environment on first use and
 * replaced as a whole by Apply.
 */
#include "frame/settings.h"

#include <cstdlib>

#include "frame/global_settings.h"

namespace quandelle {
namespace {

Settings& Stored() {
  static Settings settings = Settings::FromEnvironment();
  return settings;
}

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Settings Settings::FromEnvironment() {
  Settings s;
  if (auto v = Env("QUANDELLE_SERVER"); !v.empty()) {
    s.server = v;
    // The address must end in a slash because "pictures/" and the like are appended directly.
    if (s.server.back() != '/') s.server += '/';
  }
  s.pictureServer = Env("QUANDELLE_PICTURE_SERVER");
  s.privacyServer = Env("QUANDELLE_PRIVACY_SERVER");
  s.update = Env("QUANDELLE_UPDATE") == "1";
  s.externalStorage = Env("QUANDELLE_STORAGE");
  return s;
}

const Settings& Settings::Current() { return Stored(); }

void Settings::Apply(const Settings& settings) {
  Stored() = settings;
  if (!Stored().server.empty() && Stored().server.back() != '/') Stored().server += '/';
  Global::ApplyDefaults();
}

}  // namespace quandelle
