// NAME.xml, the target list of a data set, as the tools read and write it:
//   <targets><target name="Rex_0" width="0.21" height="0.297"/></targets>
// (sizes in metres). The player's tracker reads the same file when a data
// set is loaded.
#pragma once

#include <string>
#include <vector>

#include "platform/tracker.h"

namespace quandelle::vision {

// Throws TrackerError naming the file and the cause.
std::vector<TargetDefinition> ReadTargetListFile(const std::string& path);
// Writes the file whole or not at all. Throws TrackerError.
void WriteTargetListFile(const std::string& path, const std::vector<TargetDefinition>& targets);

}  // namespace quandelle::vision
