/*
 * Brings a book's actors and image targets into the AR scene. A sequence on the main thread
 * fetches the tracker's data set files, copies them to the app's data folder and fetches the set
 * file; a worker thread then reads the actors into ARStage::Actors and queues a request. OnFrame
 * takes that request and loads the copied data sets into the tracker, since tracker and scene
 * objects are handled on the main thread. The static list of books already read is shared by all
 * loaders and guarded by its mutex.
 */
#include "arscene/set_loader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "arscene/my_trackable_event_handler.h"
#include "content/actor_set_reader.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/media/background.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/net/request.h"
#include "presentation/sai.h"
#include "stage/ar_stage.h"

namespace quandelle {

// Outlives the single loader: a book listed here is neither read nor queued again by a later one,
// until ResetForTests clears the list.
std::vector<std::string> SetLoader::currentDataSets;
std::mutex SetLoader::currentDataSetsMutex;
ImageTracker* SetLoader::imageTracker = nullptr;
std::shared_ptr<DataSet> SetLoader::dataSet;

void LoadTrackerQueue::Enqueue(LoadTracker request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// Returns at once with nothing when the queue is empty, so the main thread can poll it each frame.
std::optional<LoadTracker> LoadTrackerQueue::TryDequeue() {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) return std::nullopt;
  LoadTracker request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void SetLoader::ResetForTests() {
  std::lock_guard lock(currentDataSetsMutex);
  currentDataSets.clear();
  imageTracker = nullptr;
  dataSet.reset();
}

namespace {

std::string PersistentCopy(const std::string& fileName) {
  return Platform::AppDataFolder() + "/" + fileName;
}

// Writes the bytes of a data set file to its persistent copy, replacing any
// file there. Throws std::runtime_error with the path on failure.
void WriteCopy(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write data set copy " + path);
}

// Reads a book's set file into the actor table: the worker's step, which
// must not touch a SetLoader that may be gone by then.
void ReadBook(const std::string& text, const std::string& folder, const std::string& book) {
  ReadActorSet(text, folder, ARStage::Actors, book + "set.xml");
}

}  // namespace

void SetLoader::OnStarted() { StartSequence(StartSequence_()); }

// Runs in steps on the main thread, giving way at each co_await. The first file that cannot be
// fetched ends it before the worker starts, so no actors are read for a book with missing files.
Sequence SetLoader::StartSequence_() {
  if (!imageTracker) imageTracker = &Tracker::Of(GetEngine()).GetImageTracker();
  // Local copies keep one book's name and folder through all the waits, even if the static name
  // changes meanwhile.
  const std::string book = InitializeResource::LoadingDabaBaseNane;
  const std::string folder = Global::DataSetsPath + book + "/";
  bookFolder_ = folder;

  for (const auto& name : InitializeResource::dataName) {
    for (const char* ext : {".xml", ".dat"}) {
      auto request = Request::Get(Global::ModelPrePath + folder + name + ext, Request::On(GetEngine()));
      co_await Done(*request);
      if (request->Failed()) {
        Log::Error("book " + book + " not loaded: data set file missing: " + request->Error());
        co_return;
      }
      // The tracker is later given the path of the .xml copy alone, yet both files are copied
      // under the same base name, side by side.
      WriteCopy(PersistentCopy(name + ext), request->Bytes());
    }
  }

  auto request = Request::Get(Global::ModelPrePath + folder + book + "set.xml", Request::On(GetEngine()));
  co_await Done(*request);
  if (request->Failed()) {
    Log::Error("book " + book + " not loaded: set file missing: " + request->Error());
    co_return;
  }
  xml1Content = request->Text();
  // Comes last because the worker's request makes the main thread load the copies, which must all
  // be written by then.
  StartWorker(folder, book);
  co_await NextFrame();
}

void SetLoader::StartWorker(const std::string& folder, const std::string& book) {
  lt = [this](const std::string& dspath) { LoadImageTracker(dspath); };
  // Counted before the thread exists, so there is no moment when the work is pending but
  // BackgroundWork seems idle. The worker's End is its counterpart.
  BackgroundWork::Begin();
  // The worker gets copies and static data instead of `this`. The request does hold the loader's
  // pointer, but the worker only passes it on and never calls it.
  LoadXmlThread = std::thread([queue = loadTrackerQueue, request = lt, text = xml1Content, folder, book] {
    {
      // The check and the update are one step under the lock, so two
      // workers never both read the same book.
      std::lock_guard lock(currentDataSetsMutex);
      bool read = std::find(currentDataSets.begin(), currentDataSets.end(), book) != currentDataSets.end();
      if (!book.empty() && !read) {
        try {
          ReadBook(text, folder, book);
          // Queued only after the actors were read, so the main thread never loads targets for a
          // book whose reading failed. Such a book also stays off the list and can be tried again
          // by a later loader.
          queue->Enqueue(request);
          currentDataSets.push_back(book);
        } catch (const std::exception& e) {
          Log::Error("cannot read the actors of book " + book + ": " + e.what());
        }
      }
    }
    BackgroundWork::End();
  });
}

// Reads on the calling thread from the text that the start sequence stored, so that fetch has to
// be finished first.
void SetLoader::loadXML(const std::string& path, const std::string& dsname) { ReadBook(xml1Content, path, dsname); }

void SetLoader::OnFrame() {
  // Takes at most one request per frame.
  if (auto request = loadTrackerQueue->TryDequeue()) RunRequest(*request);
}

void SetLoader::RunRequest(const LoadTracker& request) {
  lt = request;
  // One request covers all data sets of the book; with two names in dataName the tracker is loaded
  // twice, once per copied .xml.
  for (const auto& name : InitializeResource::dataName) lt(PersistentCopy(name + ".xml"));
}

void SetLoader::OnDestroyed() {
  // Joining first means the worker can queue nothing after the check below, and a joinable
  // std::thread must not be destroyed.
  if (LoadXmlThread.joinable()) LoadXmlThread.join();
  if (auto request = loadTrackerQueue->TryDequeue()) {
    Log::Info("the AR scene ended before its book's data sets were loaded: loading them now");
    // The book is already on the static list, so no later loader would queue it again; dropping
    // the request here would leave its targets unloaded.
    RunRequest(*request);
  }
}

void SetLoader::LoadImageTracker(const std::string& dspath) {
  Tracker& tracker = Tracker::Of(GetEngine());
  if (!imageTracker) imageTracker = &tracker.GetImageTracker();
  if (!imageTracker->DataSetExists(dspath)) {
    Log::Info("Loading DataSet " + dspath);
    imageTracker->DestroyAllDataSets();
    return;
  }
  dataSet = imageTracker->CreateDataSet();
  // A failed load returns before the tracker is stopped, so tracking goes on as it was.
  if (!dataSet->Load(dspath)) {
    Log::Error("Failed to load data set " + dspath + ".");
    if (!bookFolder_.empty()) {
      // The path names the copy; the log points to the book's folder instead, because the copy is
      // written anew from there.
      std::string file = std::filesystem::path(dspath).filename().string();
      Log::Error("data set " + file + " is a copy of " + bookFolder_ + file + ": fix the book's file there (and its .dat)");
    }
    return;
  }
  Log::Info("...................加载开始....................");
  // The tracker is stopped while the data set is activated and started again afterwards, even when
  // the activation failed.
  imageTracker->Stop();
  if (!imageTracker->ActivateDataSet(*dataSet)) Log::Error("<color=yellow>Failed to Activate DataSet</color>");
  if (!imageTracker->Start()) Log::Error("<color=yellow>Tracker Failed to Start.</color>");

  for (const auto& target : tracker.KnownTargets()) {
    SceneObject* object = target.object.Get();
    // The default name marks a target that is not set up yet. Renaming it below takes it out of
    // later passes: the second data set's pass skips the first one's targets and adds no component
    // twice.
    if (!object || object->Name() != Tracker::kNewTargetObjectName) continue;
    object->SetName(target.name);
    object->AddComponent<TargetPreviewRemover>();
    object->AddComponent<MyTrackableEventHandler>();
    // May follow the event handler, which looks the SAI up at each status change and not when it
    // is added.
    object->AddComponent<SAI>().ActorName = target.name;
    // The two lists and the count grow together, one entry per new target, so a target's name and
    // object are added in the same order.
    ARStage::Billing.push_back(target.name);
    ARStage::ActorTargetBuffer.push_back(object);
    ++ARStage::ActorCount;
  }
}

}  // namespace quandelle
