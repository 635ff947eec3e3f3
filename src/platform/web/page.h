// The page the player runs in: its address's parameters. Main thread.
#pragma once

#include <string>

namespace quandelle {

class Page {
 public:
  // The value of `name` in the address's query ("index.html?book=NAME"),
  // decoded; empty when it is not there.
  static std::string Parameter(const std::string& name);
};

}  // namespace quandelle
