// SetLoader: makes the current book trackable when the AR scene starts.
//
// One per visit of the AR scene, on its main object. Its start sequence
// copies the book's data sets into the persistent data folder and fetches the
// book's actor set file (main thread), then a worker thread reads the file
// into the actor table and hands one request back through LoadTrackerQueue;
// the main thread takes at most one request per frame and loads the book's
// data sets into the tracker, equipping every new target with its tracking
// handler and presenter. A book is read at most once per run
// (currentDataSets).
//
// Threads: the worker touches only the actor table (its own lock), the queue
// (its lock) and currentDataSets (currentDataSetsMutex); everything else is
// main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/track/tracker.h"

namespace quandelle {

// A request from the worker to the main thread: load one data set.
using LoadTracker = std::function<void(const std::string& dspath)>;

// The hand-over from the worker thread to the main thread.
class LoadTrackerQueue {
 public:
  void Enqueue(LoadTracker request);
  std::optional<LoadTracker> TryDequeue();

 private:
  std::mutex mutex_;  // guards requests_
  std::deque<LoadTracker> requests_;
};

class SetLoader : public Behaviour {
 public:
  static std::vector<std::string> currentDataSets;  // guarded by currentDataSetsMutex
  static std::mutex currentDataSetsMutex;
  static ImageTracker* imageTracker;
  static std::shared_ptr<DataSet> dataSet;

  // The worker of this visit; joined when the loader ends.
  std::thread LoadXmlThread;
  // Shared with the worker.
  std::shared_ptr<LoadTrackerQueue> loadTrackerQueue = std::make_shared<LoadTrackerQueue>();
  LoadTracker lt;
  std::string xml1Content;

  // Reads xml1Content, the set file of the book folder `path`, into the actor
  // table. Throws ActorSetError on a failure of the file.
  void loadXML(const std::string& path, const std::string& dsname);
  // Loads and activates the data set at `dspath` and equips its new targets.
  void LoadImageTracker(const std::string& dspath);

  // Test helper: no book read, no tracker kept.
  static void ResetForTests();

 protected:
  void OnStarted() override;
  void OnFrame() override;
  // Joins the worker; a request it handed over that no frame took yet is
  // carried out now, so the book's pages are tracked on a later visit (the
  // book counts as read from the moment the worker read it).
  void OnDestroyed() override;

 private:
  Sequence StartSequence_();
  // The content folder of the book this visit copies its data sets from
  // (empty until the start sequence runs): errors name the file there, the
  // one an author must fix, not only its copy.
  std::string bookFolder_;
  void StartWorker(const std::string& folder, const std::string& book);
  void RunRequest(const LoadTracker& request);
};

}  // namespace quandelle
