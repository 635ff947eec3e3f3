// The image-target tracker: initialisation and the image tracker's state.
//
// Process-wide, main thread. Data sets, targets and their status come with
// the tracker backends (scripted and feature-based); this holds what the
// start-up needs: the tracker is initialised once per run.
#pragma once

namespace quandelle {

class Tracker {
 public:
  // Initialises the tracker; a second call does nothing.
  static void Init();
  static bool IsInitialised();
  static void ResetForTests();
};

}  // namespace quandelle
