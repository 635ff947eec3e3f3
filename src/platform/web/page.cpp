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

}  // namespace quandelle
