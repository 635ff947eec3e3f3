// Writing NAME.xml, the target list of a data set:
//   <targets><target name="Rex_0" width="0.21" height="0.297"/></targets>
// (sizes in metres), as `quandelle dataset build` makes it. It is read by
// ReadTargetList (platform/tracker.h), the reader the player's tracker
// uses when a data set is loaded.
#pragma once

#include <string>
#include <vector>

#include "platform/track/tracker.h"

namespace quandelle::vision {

// Writes the file whole or not at all. Throws TrackerError.
void WriteTargetListFile(const std::string& path, const std::vector<TargetDefinition>& targets);

}  // namespace quandelle::vision
