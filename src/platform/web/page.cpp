#include "platform/web/page.h"

#include <emscripten.h>

#include <cstdlib>

namespace quandelle {

std::string Page::Parameter(const std::string& name) {
  char* value = reinterpret_cast<char*>(EM_ASM_INT(
      {
        var value = new URLSearchParams(location.search).get(UTF8ToString($0));
        return value === null ? 0 : allocateUTF8(value);
      },
      name.c_str()));
  if (!value) return {};
  std::string result(value);
  std::free(value);
  return result;
}

void Page::KeepBackInPage() {
  EM_ASM({
    Module.backPresses = 0;
    if (!(history.state && history.state.quandelle === "player")) {
      history.replaceState({quandelle : "page"}, "");
      history.pushState({quandelle : "player"}, "");
    }
    addEventListener("popstate", function(event) {
      if (Module.leaving || !(event.state && event.state.quandelle === "page")) return;
      ++Module.backPresses;
      history.pushState({quandelle : "player"}, "");
    });
  });
}

int Page::TakeBackPresses() {
  return EM_ASM_INT({
    var presses = Module.backPresses | 0;
    Module.backPresses = 0;
    return presses;
  });
}

void Page::Leave() {
  EM_ASM({
    Module.leaving = true;
    if (Module.setStatus) Module.setStatus("Quandelle has ended. Reload the page to start it again.");
    history.go(history.state && history.state.quandelle === "player" ? -2 : -1);
  });
}

}  // namespace quandelle
