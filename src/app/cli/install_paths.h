// Where the installed program finds what it carries: the demo content root
// that relative defaults (`play --content`, `update --content`) stand for.
// Any thread.
#pragma once

#include <string>

namespace quandelle::cli {

// The demo content root beside this program: the source tree's demo/ for a
// program built in a folder of the tree (BUILD/quandelle finds ../demo), or
// PREFIX/share/quandelle/demo for one installed in PREFIX/bin. An absolute
// path. Throws std::runtime_error naming the places looked in when there is
// none, so that a relative default never quietly means the working folder.
std::string InstalledDemoRoot();

}  // namespace quandelle::cli
