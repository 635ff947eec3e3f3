/*
 * Holds one process-wide configuration that Configure replaces as a whole and the getters read
 * without locking. The folder getters return references into it, so a later Configure or
 * ResetForTests changes what a kept reference shows.
 */
#include "platform/core/platform_info.h"

namespace quandelle {
namespace {
PlatformConfig current;
}

void Platform::Configure(PlatformConfig config) { current = std::move(config); }
PlatformKind Platform::Kind() { return current.kind; }
const std::string& Platform::AppDataFolder() { return current.appDataFolder; }
const std::string& Platform::StreamingContentPath() { return current.streamingContentPath; }
const std::string& Platform::ApplicationPath() { return current.applicationPath; }
void Platform::ResetForTests() { current = PlatformConfig{}; }

const char* Platform::KindName(PlatformKind kind) {
  switch (kind) {
    case PlatformKind::Android: return "Android";
    case PlatformKind::IPhone: return "iPhone";
    case PlatformKind::DesktopEditor: return "desktop editor";
    case PlatformKind::Other: return "other";
  }
  // Reached only for a value outside the enumeration.
  return "other";
}

}  // namespace quandelle
