/*
 * Tests a name against one predicate, which the throwing check reuses before wording its refusal.
 */
#include "update/content_names.h"

#include <stdexcept>

namespace quandelle {

bool IsPlainFileName(const std::string& name) {
  if (name.empty()) return false;
  // The length 3 keeps the NUL in the searched set.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  // ".." is refused anywhere, so "a..b" fails too.
  return name.find("..") == std::string::npos && name != ".";
}

void CheckPlainFileName(const std::string& name, const std::string& what) {
  if (IsPlainFileName(name)) return;
  std::string shown;
  // A raw NUL would cut the message short in what().
  for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  throw std::runtime_error(what + " refused: \"" + shown +
                           "\" is not a plain file name (no \"/\", \"\\\", \"..\" or NUL allowed)");
}

}  // namespace quandelle
