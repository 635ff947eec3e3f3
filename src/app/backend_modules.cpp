#include "app/backend_modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

// Defined by the modules' own code: present when a program links that code
// in, null in the executable, which opens the module instead.
extern "C" const quandelle::VisionModule* quandelle_vision_module() __attribute__((weak));
extern "C" const quandelle::DesktopModule* quandelle_desktop_module() __attribute__((weak));

namespace quandelle {

namespace {

// Opens FILE beside the running executable and calls its ENTRY.
template <typename Table>
const Table& Open(const char* file, const char* entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const std::string path = (ec ? fs::path(file) : self.parent_path() / file).string();
  // Kept open for the rest of the process: its code is in use until exit.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string why = dlerror();  // "PATH: cause"
    if (why.starts_with(path + ": ")) why = why.substr(path.size() + 2);
    throw std::runtime_error("cannot load the module " + path + ": " + why);
  }
  using Entry = const Table* (*)();
  auto get = reinterpret_cast<Entry>(dlsym(handle, entry));
  if (!get) throw std::runtime_error("the module " + path + " has no " + entry);
  const Table* table = get();
  if (table->version != kBackendModuleVersion)
    throw std::runtime_error("the module " + path + " is from another build of quandelle (version " +
                             std::to_string(table->version) + ", " + std::to_string(kBackendModuleVersion) +
                             " expected)");
  return *table;
}

}  // namespace

const VisionModule& LoadVisionModule() {
  if (quandelle_vision_module) return *quandelle_vision_module();
  static const VisionModule& table = Open<VisionModule>("quandelle-vision.so", "quandelle_vision_module");
  return table;
}

const DesktopModule& LoadDesktopModule() {
  if (quandelle_desktop_module) return *quandelle_desktop_module();
  static const DesktopModule& table = Open<DesktopModule>("quandelle-desktop.so", "quandelle_desktop_module");
  return table;
}

}  // namespace quandelle
