// Pages the page's address takes as found, for benches and pictures made
// without a camera: ?found=Rex_1,Story,Truck has the tracker take each of
// those pages as tracked once the AR scene knows it, one after the other,
// as a scenario's `found` word does; ?manual=no starts without the manual,
// setting the preference that finishing the manual sets (kept with the
// others when they are next saved).
#pragma once

namespace quandelle {

class Engine;

// Reads both parameters; with ?found=, each frame's input step queues the
// next page the tracker knows. A page still unknown after 600 frames (ten
// seconds at 60 a second) is given up with an error line. Main thread, before the first frame.
void FindPagesOfAddress(Engine& engine);

}  // namespace quandelle
