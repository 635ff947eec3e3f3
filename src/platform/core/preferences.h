// The user's key-value preferences ("Sound", "show_manual", "unzip_finish").
//
// Process-wide, main thread only. Values are floats or strings; they are kept
// in memory and written to `<persistent data folder>/preferences.json` by
// Save(). Load() reads that file; a missing file is an empty store, a corrupt
// one is logged and also read as empty (the user's settings are only
// preferences, nothing else depends on them).
#pragma once

#include <string>

namespace quandelle {

class Preferences {
 public:
  static bool HasKey(const std::string& key);
  static float GetFloat(const std::string& key, float defaultValue = 0.0f);
  static std::string GetString(const std::string& key, const std::string& defaultValue = "");
  static void SetFloat(const std::string& key, float value);
  static void SetString(const std::string& key, const std::string& value);
  static void DeleteKey(const std::string& key);
  // Writes the store atomically (temporary file, then rename). Throws
  // std::runtime_error when the file cannot be written.
  static void Save();
  // Replaces the store with the saved one of the current persistent folder.
  static void Load();
  // Test helper: an empty store, nothing read or written.
  static void ResetForTests();
};

}  // namespace quandelle
