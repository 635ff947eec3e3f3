#include "platform/tracker.h"

#include "platform/log.h"

namespace quandelle {
namespace {
bool initialised = false;
}

void Tracker::Init() {
  if (initialised) return;
  initialised = true;
  Log::Info("tracker initialised");
}

bool Tracker::IsInitialised() { return initialised; }
void Tracker::ResetForTests() { initialised = false; }

}  // namespace quandelle
