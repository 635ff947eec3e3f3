// Which platform the app runs on, and its folders.
//
// Process-wide, set once at start-up by app/ (or by a test) before any scene
// runs; read from the main thread afterwards.
//  - the persistent data folder: writable, per app, kept between runs;
//  - the packaged content folder: the read-only content that ships with the
//    app (a directory, or on Android the installed package read through
//    "jar:file://");
//  - the application path: the installed package file on Android.
#pragma once

#include <string>

namespace quandelle {

enum class PlatformKind { Android, IPhone, DesktopEditor, Other };

struct PlatformConfig {
  PlatformKind kind = PlatformKind::DesktopEditor;
  std::string appDataFolder;    // no trailing "/"
  std::string streamingContentPath;  // no trailing "/"
  std::string applicationPath;       // Android: the package file
};

class Platform {
 public:
  static void Configure(PlatformConfig config);
  static PlatformKind Kind();
  static const std::string& AppDataFolder();
  static const std::string& StreamingContentPath();
  static const std::string& ApplicationPath();
  static const char* KindName(PlatformKind kind);
  // Test helper: back to the defaults (desktop editor, empty folders).
  static void ResetForTests();
};

}  // namespace quandelle
