/*
 * Passes saves to the page's quandelleSave, at once or by period.
 */
#include "platform/web/storage.h"

#include <emscripten.h>

namespace quandelle {

void BrowserStorage::Save() { EM_ASM(quandelleSave();); }

void BrowserStorage::SaveEvery() {
  const double now = emscripten_get_now() / 1000;
  // Set at the first call, so the first periodic save comes a full period later.
  static double last = now;
  if (now - last < kSavePeriodSeconds) return;
  last = now;
  Save();
}

}  // namespace quandelle
