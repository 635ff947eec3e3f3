/*
 * Keeps the preferences as one in-memory JSON object; getters and setters touch only that object,
 * and Save and Load move it to and from disk. Lookups by key need the store to stay a JSON object,
 * so Load accepts nothing else. The file path is worked out on each use and follows the configured
 * data folder.
 */
#include "platform/core/preferences.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/core/log.h"
#include "platform/core/platform_info.h"

namespace quandelle {
namespace {

nlohmann::json store = nlohmann::json::object();

std::filesystem::path StorePath() {
  return std::filesystem::path(Platform::AppDataFolder()) / "preferences.json";
}

}  // namespace

bool Preferences::HasKey(const std::string& key) { return store.contains(key); }

float Preferences::GetFloat(const std::string& key, float defaultValue) {
  auto it = store.find(key);
  // A value of another type counts as missing: a key set by SetString yields defaultValue here.
  return it != store.end() && it->is_number() ? it->get<float>() : defaultValue;
}

std::string Preferences::GetString(const std::string& key, const std::string& defaultValue) {
  auto it = store.find(key);
  return it != store.end() && it->is_string() ? it->get<std::string>() : defaultValue;
}

void Preferences::SetFloat(const std::string& key, float value) { store[key] = value; }
void Preferences::SetString(const std::string& key, const std::string& value) { store[key] = value; }
void Preferences::DeleteKey(const std::string& key) { store.erase(key); }

void Preferences::Save() {
  auto path = StorePath();
  std::error_code ec;
  // An error here is not reported at once; a missing folder makes the write below fail instead.
  std::filesystem::create_directories(path.parent_path(), ec);
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << store.dump(1) << '\n';
    if (!out) throw std::runtime_error("cannot write preferences " + temp.string());
  }
  // The stream's scope has ended, so the temporary file is closed before it takes the old file's
  // place.
  std::filesystem::rename(temp, path, ec);
  if (ec) throw std::runtime_error("cannot replace preferences " + path.string() + ": " + ec.message());
}

void Preferences::Load() {
  // Emptied first, so a missing, unparsable or non-object file leaves no old values behind.
  store = nlohmann::json::object();
  std::ifstream in(StorePath());
  if (!in) return;
  try {
    auto read = nlohmann::json::parse(in);
    if (read.is_object()) store = std::move(read);
  } catch (const nlohmann::json::exception& e) {
    Log::Error("preferences " + StorePath().string() + " unreadable, starting empty: " + e.what());
  }
}

void Preferences::ResetForTests() { store = nlohmann::json::object(); }

}  // namespace quandelle
