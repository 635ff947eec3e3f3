/*
 * Runs short pieces of script in the page and brings their results back to C++. A string returns
 * as a heap copy made by allocateUTF8, which the C++ side copies and frees. The history methods
 * share state on Module: KeepBackInPage sets up the press counter and its listener,
 * TakeBackPresses empties the counter, and Leave sets the flag that makes the listener ignore the
 * last step back.
 */
#include "platform/web/page.h"

#include <emscripten.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/log.h"

namespace quandelle {

// A parameter that is present without a value also gives an empty string, so a caller cannot tell
// it from a missing one.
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

std::string Page::Absolute(const std::string& address) {
  if (address.empty()) return address;
  char* absolute = reinterpret_cast<char*>(EM_ASM_INT(
      {
        try {
          return allocateUTF8(new URL(UTF8ToString($0), location.href).href);
        } catch (error) {
          return 0;
        }
      },
      address.c_str()));
  if (!absolute) return address;  // not an address: the fetch says so
  std::string result(absolute);
  std::free(absolute);
  return result;
}

// The history becomes "page", "player", with the player on top. Going back lands on "page", which
// fires popstate; the listener counts it and pushes "player" again, ready for the next press.
// After a reload both entries are still there, but the counter and listener are new.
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
  // Read and cleared in one piece of script, so no popstate can come between and be lost. `| 0`
  // gives 0 when the counter was never set up.
  return EM_ASM_INT({
    var presses = Module.backPresses | 0;
    Module.backPresses = 0;
    return presses;
  });
}

void Page::OfferPicture(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read the picture " + path + " to offer it");
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string name = std::filesystem::path(path).filename().string();
  // A copy out of the program's shared memory, which a file cannot hold.
  EM_ASM(
      {
        var name = UTF8ToString($2);
        var file = new File([HEAPU8.slice($0, $0 + $1)], name, {type : "image/jpeg"});
        var download = function() {
          var link = document.createElement("a");
          link.href = URL.createObjectURL(file);
          link.download = name;
          document.body.appendChild(link);
          link.click();
          link.remove();
          // The click only starts the download; revoking the address at once could cut it off.
          setTimeout(function() { URL.revokeObjectURL(link.href); }, 60000);
        };
        if (navigator.canShare && navigator.canShare({files : [file]})) {
          navigator.share({files : [file], title : "Quandelle"}).catch(function(error) {
            // The user closed the share sheet: that is a choice, not a failure, so no download
            // follows.
            if (error.name === "AbortError") return;
            console.log("web: the picture is downloaded instead of shared (" + error + ")");
            download();
          });
        } else {
          download();
        }
      },
      bytes.data(), bytes.size(), name.c_str());
  Log::Info("web: the picture " + name + " is offered to the browser");
  std::error_code ec;
  // Sharing may still be going on, but it uses the File's own copy of the bytes. With `ec`, a
  // failed removal does not throw.
  std::filesystem::remove(path, ec);
}

bool Page::SoundWaiting() {
  // Any state but "running" counts, so a context suspended again later is reported too.
  return EM_ASM_INT({
    var context = Module.SDL2 && Module.SDL2.audioContext;
    return context && context.state !== "running" ? 1 : 0;
  });
}

void Page::ShowLine(const std::string& line) {
  EM_ASM({ if (Module.setStatus) Module.setStatus(UTF8ToString($0)); }, line.c_str());
}

// The flag is set before the step back, or the listener would push the player's entry again. From
// "player" it takes two steps to pass the "page" entry below; from elsewhere, one.
void Page::Leave() {
  EM_ASM({
    Module.leaving = true;
    if (Module.setStatus) Module.setStatus("Quandelle has ended. Reload the page to start it again.");
    history.go(history.state && history.state.quandelle === "player" ? -2 : -1);
  });
}

std::string Page::Origin() {
  char* value = reinterpret_cast<char*>(EM_ASM_INT({ return allocateUTF8(location.origin); }));
  std::string result(value);
  std::free(value);
  return result;
}

}  // namespace quandelle
