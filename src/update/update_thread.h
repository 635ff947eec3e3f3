// UpdateThread: the component of the scene "LoadingScene". It loads the AR
// scene "ARTarget" behind a progress bar and a percentage label, and lets the
// user go back to "UIScene" with the back key until that load has begun.
//
// It also drives the content update: with the update turned on (the setting
// QUANDELLE_UPDATE, Settings::update; off by default) it finishes what a
// run that ended early left half placed, recovers archives that were never
// unpacked, probes the content server, runs the manifest check for the book
// being opened (its name, InitializeResource's LoadingDabaBaseNane, unless
// BookID names another id), works through the prepared downloads one file
// at a time in its per-frame step (completion and speed line, introduction pictures
// changing every 5 seconds), unpacks or moves each finished file into place
// and records every step; it loads the AR scene once every file has been
// handled. An unreachable server, a failed manifest or a failed download is
// shown as a toast and the app goes on with the content it has. With the
// update off, the download stage never runs and the first frame starts the
// scene load.
//
// One per visit of the loading scene, owned by its object; main thread. The
// downloads it owns run threads of their own; it reads only their single
// values, and has them stopped when it is destroyed, on the engine's workers:
// the frame never waits for a download's threads. After each finished step
// (the recovery, the check's records, a file placed or given up) it asks
// for the files to be kept (StorageSync: the browser's store).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/engine.h"
#include "frame/global_settings.h"
#include "platform/net/http_client.h"
#include "update/download.h"
#include "update/manifest.h"

namespace quandelle {

// The picture of one introduction image, as received (PNG bytes).
class IntroducePicture : public Component {
 public:
  std::vector<uint8_t> png;
};

class UpdateThread : public Behaviour {
 public:
  // The id the manifest is asked for in place of the book's name; empty
  // (the default): the book's name.
  static std::string BookID;
  static bool NEEDUPDATE;

  ObjectRef label;            // a Label: status line
  ObjectRef ProgressBar;      // a Slider, shown during downloads and the scene load
  std::shared_ptr<SceneLoad> AsyncOpera;
  float DisplayProgress = 0;
  float ActualProgress = 0;
  int32_t NetWorkTimeout = 5000;
  std::string request;        // the probe's last address
  HttpResult response;        // and its answer
  bool NETWORKSTATE = false;
  // The manifest check's plan: one item per entry, in manifest order.
  std::vector<UpdateItem> items;
  int32_t downloadsCount = 0;
  int32_t currentDown = 0;
  std::map<std::string, std::string> bookid;
  ObjectRef LoadingProgress;  // a Label: percentage of the scene load
  int32_t Introduce_Index = 0;
  bool Change_Intro_Flag = false;
  bool isShowProgressBar = true;
  ObjectRef Pre_Introduce_Image;  // template of one picture (its Sprite is copied)
  std::vector<ObjectRef> Introduce_Images;
  int32_t Introduce_Image_Count = 0;
  std::string Introduce_Image_Url;
  bool isCancelEnable = true;

  // Whether this visit runs the content update (from the settings when the
  // component is created; a test may change it before the first frame).
  bool contentUpdate = false;
  // Threads per download (1 as constructed).
  int32_t downloadThreads = 1;
  // The content folders the update works on: the loading scene gives it
  // those that start-up set Global's paths from.
  ContentPaths paths;

  UpdateThread();

  // The download of entry `i` (null when the file is present) and its file
  // name.
  Download* dfiles(int32_t i) const { return items[static_cast<size_t>(i)].download.get(); }
  const std::string& downloadFiles(int32_t i) const { return items[static_cast<size_t>(i)].name; }

  // Starts LoadingSceneSync("ARTarget") (once per visit; see StartSceneLoad).
  void prepareUpdate();
  Sequence LoadingSceneSync(std::string scene_name);
  Sequence LoadIntroduceImages();
  Sequence PostBookID(std::map<std::string, std::string> bookid);
  void ChangeIntroduceImage();
  void CloseIntroduce();
  void checkUNUnzipedFiles();
  // A blocking GET with NetWorkTimeout; true when the server answered.
  bool checkNetwork(std::string Url);

  // Test helper: the static defaults again.
  static void ResetForTests();

 protected:
  void OnEnabled() override;
  void OnFrame() override;
  void OnDestroyed() override;

 private:
  // The update when it is turned on: recovery, probe, manifest check.
  Sequence RunContentUpdate();
  void DownloadStage();
  void PlaceCompleted(const UpdateItem& item);
  // Starts the scene load of "ARTarget" unless one has started; while the
  // update still has files to handle, the start waits for the last one.
  void StartSceneLoad();
  void SetLabel(const std::string& text);
  void ShowProgressBar();
  void SetProgress(float value);
  // Stops every download (Retire).
  void StopDownloads();
  // Stops `download` on the engine's workers, without waiting, and empties
  // it; the next download starts once it has stopped.
  void Retire(std::unique_ptr<Download>& download);

  bool started_ = false;
  bool leaving_ = false;  // the back key went to the menu
  bool sceneLoadStarted_ = false;
  bool manifestDone_ = false;
  bool rotating_ = false;
  double nextChange_ = 0;
};

}  // namespace quandelle
