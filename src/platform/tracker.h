// The image-target tracker: initialisation and the image tracker's state.
//
// Process-wide, main thread. Data sets, targets and their status come with
// the tracker backends (scripted and feature-based); this holds what the
// start-up needs: the tracker is initialised once per run.
#pragma once

namespace quandelle {

enum class FocusMode { ContinuousAuto, TriggerAuto };

class Tracker {
 public:
  // Asks the camera device for a focus mode; false when it refuses. A
  // triggered auto-focus starts one focus run now.
  static bool SetFocusMode(FocusMode mode);
  // What the camera of this backend supports (the scripted camera: set by
  // tests and scenarios; continuous auto-focus by default).
  static void SetSupportsContinuousFocus(bool supported);
  // Number of triggered focus runs started so far.
  static int FocusRuns();

  // Initialises the tracker; a second call does nothing.
  static void Init();
  static bool IsInitialised();
  static void ResetForTests();
};

}  // namespace quandelle
