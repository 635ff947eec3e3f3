// The player's folders kept in the browser's IndexedDB (Emscripten's IDBFS):
// the content root, which holds the books, their downloads under way and the
// download records, and the data folder, which holds the preferences. They
// are mounted and loaded from the store by storage.js before main runs; a
// save writes what changed since the last one back to the store without
// waiting for it (the store answers later, on the main thread's event loop).
// Main thread.
#pragma once

namespace quandelle {

class BrowserStorage {
 public:
  static constexpr const char* kContentRoot = "/content";
  static constexpr const char* kDataFolder = "/data";
  // How often the frames save while the player runs (a download under way
  // then loses at most this much on a reload).
  static constexpr double kSavePeriodSeconds = 5;

  // Starts a save (a second one follows when one is under way).
  static void Save();
  // Saves when kSavePeriodSeconds have passed since the last periodic save
  // (called every frame).
  static void SaveEvery();
};

}  // namespace quandelle
