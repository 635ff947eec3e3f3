/*
 * Holds the process-wide start-up state in three file-local variables: Init() acts once until
 * ResetForTests() clears it, and the focus calls work whether or not it has run.
 */
#include "platform/tracker.h"

#include "platform/log.h"

namespace quandelle {
namespace {
bool initialised = false;
bool continuousFocus = true;
int focusRuns = 0;
}  // namespace

bool Tracker::SetFocusMode(FocusMode mode) {
  if (mode == FocusMode::ContinuousAuto) return continuousFocus;
  // Continuous requests returned above, so this counts triggered runs alone.
  ++focusRuns;
  return true;
}

void Tracker::SetSupportsContinuousFocus(bool supported) { continuousFocus = supported; }
int Tracker::FocusRuns() { return focusRuns; }

void Tracker::Init() {
  if (initialised) return;
  initialised = true;
  Log::Info("tracker initialised");
}

bool Tracker::IsInitialised() { return initialised; }
void Tracker::ResetForTests() {
  initialised = false;
  continuousFocus = true;
  focusRuns = 0;
}

}  // namespace quandelle
