// Checks of file names that come from outside (a server's Content-Disposition
// header, a manifest's "abbrbook_name"): such a name must stay a plain name
// inside the folder it is put in.
//
// Free functions, any thread.
#pragma once

#include <string>

namespace quandelle {

// Whether `name` is a plain file name: not empty, no "/", "\", NUL or "..",
// so neither absolute nor able to climb out of its folder.
bool IsPlainFileName(const std::string& name);
// Throws std::runtime_error "<what> refused: ..." when `name` is not plain.
void CheckPlainFileName(const std::string& name, const std::string& what);

}  // namespace quandelle
