/*
 * Derives the demo content root from the running program's own location, so the answer does not
 * depend on the working folder.
 */
#include "app/cli/install_paths.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quandelle::cli {

std::string InstalledDemoRoot() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot tell where this program is (" + ec.message() + "); give --content ROOT");
  const fs::path bin = program.parent_path();
  // For /opt/q/bin/quandelle the candidates are /opt/q/demo, then /opt/q/share/quandelle/demo; the
  // first one that holds Data/Datasets is returned.
  const fs::path candidates[] = {bin.parent_path() / "demo", bin.parent_path() / "share" / "quandelle" / "demo"};
  for (const fs::path& root : candidates)
    if (fs::is_directory(root / "Data" / "Datasets", ec)) return root.lexically_normal().string();
  throw std::runtime_error("no demo content beside " + program.string() + " (looked in " + candidates[0].string() +
                           " and " + candidates[1].string() + "); give --content ROOT");
}

}  // namespace quandelle::cli
