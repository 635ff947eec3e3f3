// Pages the page's address takes as found, for benches and pictures made
// without a camera: ?found=Rex_1,Story,Truck has the tracker take each of
// those pages as tracked once the AR scene knows it, one after the other,
// as a scenario's `found` word does; ?manual=no starts without the manual,
// as the preference a first visit sets does.
#pragma once

namespace quandelle {

class Engine;

// Reads both parameters; with ?found=, each frame's input step queues the
// next page the tracker knows. A page still unknown after ten seconds is
// given up with an error line. Main thread, before the first frame.
void FindPagesOfAddress(Engine& engine);

}  // namespace quandelle
