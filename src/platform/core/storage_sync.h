// Files kept only when told: in the browser the program's files live in
// memory and are kept in IndexedDB by a save (platform/web/storage.h); on a
// desktop they are on disk as soon as they are written. A step that leaves
// files worth keeping across a reload (a download placed, a record written)
// asks for a save; without a saver (the desktop, the tests) nothing happens.
//
// Process-wide; main thread only.
#pragma once

#include <functional>

namespace quandelle {

class StorageSync {
 public:
  // The function that saves the files; none as constructed.
  static void SetSaver(std::function<void()> saver);
  // Saves the files now (the saver decides how soon it is done).
  static void Save();
};

}  // namespace quandelle
