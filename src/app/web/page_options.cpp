/*
 * Builds the page's start options from the parameters in its address. Absent parameters mostly
 * pass on as empty strings, while the server address is completed and the seed keeps its default.
 */
#include "app/web/page_options.h"

#include <cstdlib>
#include <string>

#include "platform/web/page.h"

namespace quandelle {
namespace {

// The content server's base path (quandelle serve --base) for an address
// that names only the server.
constexpr const char* kServerBasePath = "/pellowa/jsp/";

// Returns an address that ends in a slash: "host" and "host/" both become "host/pellowa/jsp/", and
// "host/x" becomes "host/x/".
std::string ServerAddress(std::string given) {
  if (given.empty()) given = Page::Origin();
  size_t scheme = given.find("://");
  // The search starts after "://", whose own slashes would otherwise be taken for the start of the
  // path.
  size_t path = given.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos || path + 1 == given.size()) {
    if (path != std::string::npos) given.pop_back();
    given += kServerBasePath;
  }
  if (given.back() != '/') given += '/';
  return given;
}

}  // namespace

PageOptions ReadPageOptions() {
  PageOptions options;
  Settings& settings = options.settings;
  settings.server = ServerAddress(Page::Parameter("server"));
  settings.pictureServer = Page::Parameter("pictures");
  settings.privacyServer = Page::Parameter("privacy");
  // Only "0" turns the update off; a missing parameter leaves it on.
  settings.update = Page::Parameter("update") != "0";
  options.scenes.book = Page::Parameter("book");
  options.scenes.menu = Page::Parameter("menu") == "1";
  options.scenes.updateFirst = settings.update;
  const std::string seed = Page::Parameter("seed");
  // Text that is not a number gives seed 0, a missing one keeps the default.
  if (!seed.empty()) options.seed = static_cast<uint32_t>(std::strtoul(seed.c_str(), nullptr, 10));
  return options;
}

}  // namespace quandelle
