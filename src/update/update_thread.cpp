#include "update/update_thread.h"

#include <atomic>
#include <filesystem>

#include "frame/device_util.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "frame/settings.h"
#include "platform/view/input.h"
#include "platform/core/log.h"
#include "platform/core/storage_sync.h"
#include "platform/core/worker_pool.h"
#include "platform/net/request.h"
#include "platform/view/ui.h"
#include "update/sqlite_kit.h"

namespace quandelle {

// Copied into bookid by OnEnabled, so a later change no longer reaches the manifest request, while
// LoadIntroduceImages reads it directly.
std::string UpdateThread::BookID;
bool UpdateThread::NEEDUPDATE = true;

namespace {
constexpr std::chrono::milliseconds kManifestTimeout{30000};
constexpr std::chrono::milliseconds kPictureTimeout{10000};
// An introduction picture is a screen's worth of PNG; a longer answer is no
// picture of ours and is not read into memory.
constexpr size_t kPictureMaxBytes = size_t{16} << 20;

Request::Options Timeout(Engine& engine, std::chrono::milliseconds timeout) {
  Request::Options options = Request::On(engine);
  options.timeout = timeout;
  return options;
}

// Downloads handed to the engine's workers to stop and not yet stopped.
std::atomic<int> stoppingDownloads{0};

// A finished request as the outcome value the probe keeps.
HttpResult ResultOf(const Request& request) {
  HttpResult result;
  result.status = request.StatusCode();
  result.body = request.Text();
  result.error = request.Error();
  return result;
}
}  // namespace

UpdateThread::UpdateThread() : Introduce_Image_Url(ServerUrl::picture_url), contentUpdate(Settings::Current().update) {}

void UpdateThread::ResetForTests() {
  BookID.clear();
  NEEDUPDATE = true;
}

void UpdateThread::OnEnabled() {
  if (started_) return;
  started_ = true;
  // The server knows a book by its name unless a caller chose another id.
  bookid["book_id"] = BookID.empty() ? InitializeResource::LoadingDabaBaseNane : BookID;
  SetProgress(0);
  NEEDUPDATE = true;
}

void UpdateThread::OnDestroyed() { StopDownloads(); }

void UpdateThread::StopDownloads() {
  for (auto& item : items) Retire(item.download);
}

void UpdateThread::Retire(std::unique_ptr<Download>& download) {
  if (!download) return;
  if (!download->isStarted()) {
    download.reset();  // no thread to wait for
    return;
  }
  // Stopping waits for the download's threads, and a request under way may
  // not end at once (in the browser, not before its answer is in): a
  // worker does the waiting, never the frame. The download ends there.
  // Counted until it is destroyed, wherever that happens.
  ++stoppingDownloads;
  std::shared_ptr<Download> stopping(download.release(), [](Download* d) {
    delete d;
    --stoppingDownloads;
  });
  GetEngine().Workers().Submit(WorkerPool::Lane::Network, [stopping](StopSignal&) mutable {
    stopping->Stop();
    stopping.reset();
  });
}

// ---------------------------------------------------------------------------
// Widgets.

void UpdateThread::SetLabel(const std::string& text) {
  if (!label) return;
  if (auto* l = label->GetComponent<Label>()) l->text = text;
}

void UpdateThread::ShowProgressBar() {
  if (ProgressBar) ProgressBar->SetActive(true);
}

void UpdateThread::SetProgress(float value) {
  if (!ProgressBar) return;
  if (auto* slider = ProgressBar->GetComponent<Slider>()) slider->SetValue(value);
}

// ---------------------------------------------------------------------------
// Per-frame step.

void UpdateThread::OnFrame() {
  // On the way back to the menu nothing more is fetched or loaded.
  if (leaving_) return;
  if (isCancelEnable && Input::Of(GetEngine()).GetKeyUp(Key::Escape)) {
    for (auto& item : items) {
      if (!item.download) continue;
      Log::Info("stop downloading thread..........................");
      Retire(item.download);
    }
    GetEngine().LoadSceneAsync("UIScene");
    leaving_ = true;
    return;
  }
  if (AsyncOpera) {
    SetProgress(DisplayProgress);
    if (LoadingProgress) {
      if (auto* l = LoadingProgress->GetComponent<Label>())
        l->text = std::to_string(static_cast<int>(DisplayProgress * 100)) + "%";
    }
  }
  if (NEEDUPDATE) {
    NEEDUPDATE = false;
    if (contentUpdate) {
      StartSequence(RunContentUpdate());
    } else {
      prepareUpdate();
    }
  }
  if (NETWORKSTATE) DownloadStage();

  if (rotating_ && GetEngine().Time() >= nextChange_) {
    ChangeIntroduceImage();
    nextChange_ += 5.0;
  }
  // The book is ready once the check is done and every file handled.
  if (contentUpdate && manifestDone_ && currentDown >= downloadsCount && !sceneLoadStarted_) {
    StartSceneLoad();
  }
}

void UpdateThread::DownloadStage() {
  if (!(downloadsCount > 0 && currentDown < downloadsCount)) return;
  Download* d = dfiles(currentDown);
  const std::string& n = downloadFiles(currentDown);
  if (!d) {
    ++currentDown;
    return;
  }
  if (!d->isStarted() && !d->HasFailed()) {
    // A download of an earlier visit may still be stopping, on the same
    // side files: this one starts once it has.
    if (stoppingDownloads.load() > 0) return;
    d->SetThreadCount(downloadThreads);
    d->Start();
    return;
  }
  if (d->HasFailed()) {
    // A completed file that was not the one the manifest describes is
    // fetched once more; it was never recorded finished nor placed.
    if (d->RetryRefusedContent()) return;
    // A failed download would never finish: the file stays not finished
    // for the next check and the stage goes on.
    Log::Error("download of " + n + " failed: " + d->LastError());
    DeviceUtil::ToastMessage(GetEngine(), "下载失败：" + n);
    Retire(items[static_cast<size_t>(currentDown)].download);
    ++currentDown;
    StorageSync::Save();  // what was fetched of it is kept for the next check
    return;
  }
  if (Change_Intro_Flag) {
    Change_Intro_Flag = false;
    rotating_ = true;
    ChangeIntroduceImage();
    nextChange_ = GetEngine().Time() + 5.0;
  }
  if (isShowProgressBar) {
    isShowProgressBar = false;
    ShowProgressBar();
  }
  int32_t rate = d->FinishedRate();
  SetLabel("已完成:" + std::to_string(rate) + "%  下载速度：" + d->SpeedStr());
  SetProgress(static_cast<float>(rate) / 100.0f);
  Log::Info("发现更新，正在下载第：" + std::to_string(currentDown + 1) + "/" + std::to_string(downloadsCount) +
            "个文件 " + std::to_string(rate) + "%");
  if (rate < 100 || !d->finish.load()) return;

  UpdateItem& item = items[static_cast<size_t>(currentDown)];
  PlaceCompleted(item);
  Retire(item.download);
  ++currentDown;
  StorageSync::Save();
}

void UpdateThread::PlaceCompleted(const UpdateItem& item) {
  const std::string& n = item.name;
  try {
    SQLiteKit::finishDownLoad(n);
    if (item.IsArchive()) {
      SetLabel("正在解压缩资源文件 请稍等");
      Log::Info("正在解压缩第" + std::to_string(currentDown + 1) + "个文件 ");
    }
    PlaceItem(item);
    if (item.IsArchive()) StartSceneLoad();
  } catch (const std::exception& e) {
    Log::Error("placing " + n + " failed: " + e.what());
    try {
      SQLiteKit::unFinish(n);
    } catch (const std::exception& again) {
      Log::Error(std::string("unFinish ") + n + " failed: " + again.what());
    }
  }
}

// ---------------------------------------------------------------------------
// Scene load.

void UpdateThread::prepareUpdate() {
  StartSceneLoad();
}

void UpdateThread::StartSceneLoad() {
  if (sceneLoadStarted_) return;  // a second start leaves the running load alone
  // currentDown is still the file in hand when an archive calls this: with 3 files, 1 + 1 < 3
  // waits and 2 + 1 < 3 lets the load start. Returning before the flag is set keeps the later call
  // possible.
  if (contentUpdate && currentDown + 1 < downloadsCount) return;  // files remain: OnFrame starts it later
  sceneLoadStarted_ = true;
  StartSequence(LoadingSceneSync("ARTarget"));
}

Sequence UpdateThread::LoadingSceneSync(std::string scene_name) {
  isCancelEnable = false;
  ShowProgressBar();
  rotating_ = false;
  CloseIntroduce();
  SetProgress(0);
  SetLabel("资源加载中,请稍后");
  AsyncOpera = GetEngine().LoadSceneAsync(scene_name);
  AsyncOpera->allowSceneActivation = false;
  std::shared_ptr<SceneLoad> load = AsyncOpera;
  while (load->progress < 0.9f) {
    ActualProgress = load->progress;
    if (ActualProgress > DisplayProgress) DisplayProgress += 0.01f;
    co_await NextFrame();
  }
  ActualProgress = 1;
  while (ActualProgress > DisplayProgress) {
    DisplayProgress += 0.01f;
    co_await NextFrame();
  }
  // One more frame, so that the per-frame step shows the final value before
  // the engine switches scenes at the end of the frame that allows it.
  co_await NextFrame();
  load->allowSceneActivation = true;
}

// ---------------------------------------------------------------------------
// Content update.

bool UpdateThread::checkNetwork(std::string Url) {
  request = Url;
  return CheckNetwork(Url, NetWorkTimeout, &response);
}

void UpdateThread::checkUNUnzipedFiles() { CheckUnunzippedFiles(paths); }

Sequence UpdateThread::RunContentUpdate() {
  // Archives unpack into the data set folder, which a content root that has
  // no book yet lacks.
  std::error_code ec;
  std::filesystem::create_directories(paths.dataSets, ec);
  if (ec) Log::Error("cannot create the data set folder " + paths.dataSets + ": " + ec.message());
  // An unreadable record store is said once (by the query); the recovery
  // steps, which would only fail the same way, are left out.
  if (RecoverInterruptedPlacing(paths)) checkUNUnzipedFiles();
  StorageSync::Save();
  request = ServerUrl::base_url;
  auto probe = Request::Get(request, Timeout(GetEngine(), std::chrono::milliseconds(NetWorkTimeout)));
  co_await Done(*probe);
  response = ResultOf(*probe);
  // Any answer, even an error status, shows that the server is reachable
  // (as checkNetwork decides, without blocking the frame).
  if (response.status == 0) {
    Log::Error("checkNetwork: " + response.error);
    DeviceUtil::ToastMessage(GetEngine(), "无法连接服务器，请检查您的网络");
    manifestDone_ = true;
    co_return;
  }
  NETWORKSTATE = true;
  co_await PostBookID(bookid);
  manifestDone_ = true;
}

Sequence UpdateThread::PostBookID(std::map<std::string, std::string> bookidMap) {
  std::string id = bookidMap.count("book_id") ? bookidMap["book_id"] : "";
  auto answer = Request::PostForm(Global::URL, {{"book_id", id}}, Timeout(GetEngine(), kManifestTimeout));
  co_await Done(*answer);
  const HttpResult result = ResultOf(*answer);
  if (!result.Ok() || result.body.empty()) {
    Log::Error("manifest check for book " + id + ": " + (result.Ok() ? "empty answer" : result.error));
    DeviceUtil::ToastMessage(GetEngine(), "资源检查失败，使用现有资源");
    co_return;
  }
  UpdatePlan plan;
  ManifestHooks hooks;
  hooks.startIntroduceImages = [this, &plan] {
    Introduce_Image_Count = plan.Introduce_Image_Count;
    StartSequence(LoadIntroduceImages());
  };
  hooks.startSceneLoad = [this] { StartSceneLoad(); };
  try {
    HandleManifest(result.body, paths, plan, hooks);
  } catch (const std::exception& e) {
    Log::Error(std::string("manifest check failed: ") + e.what());
    DeviceUtil::ToastMessage(GetEngine(), "资源检查失败，使用现有资源");
    // Entries handled before the error keep their downloads.
  }
  StopDownloads();
  items = std::move(plan.items);
  downloadsCount = static_cast<int32_t>(items.size());
  StorageSync::Save();  // the records of the files to fetch
}

// ---------------------------------------------------------------------------
// Introduction pictures.

Sequence UpdateThread::LoadIntroduceImages() {
  if (Introduce_Image_Count == 0) co_return;
  Introduce_Images.assign(static_cast<size_t>(Introduce_Image_Count), ObjectRef());
  std::string folder = bookid["book_id"] != "7" ? "tuse/tuse" : "saoqian/saoqian";
  for (int32_t i = 0; i < Introduce_Image_Count; ++i) {
    std::string url = Introduce_Image_Url + folder + std::to_string(i + 1) + ".png";
    Request::Options options = Timeout(GetEngine(), kPictureTimeout);
    options.maxBytes = kPictureMaxBytes;
    auto picture = Request::Get(url, options);
    co_await Done(*picture);
    if (picture->Failed()) {
      Log::Error("introduction picture: " + picture->Error());
      DeviceUtil::ToastMessage(GetEngine(), "加载图片时发生错误，请检查您的网络是否畅通！");
      co_return;
    }
    std::string name = (Pre_Introduce_Image ? Pre_Introduce_Image->Name() : std::string("Introduce_Image")) + "(Clone)";
    SceneObject& copy = Object().AddChild(name);
    if (Pre_Introduce_Image) {
      if (auto* look = Pre_Introduce_Image->GetComponent<Sprite>()) {
        auto& sprite = copy.AddComponent<Sprite>();
        sprite.width = look->width;
        sprite.height = look->height;
        sprite.color = look->color;
      }
    }
    auto& surface = copy.AddComponent<IntroducePicture>();
    surface.png = picture->Bytes();
    copy.SetLocalPosition({0, 27, 0});
    copy.SetLocalScale({1, 1, 1});
    Introduce_Images[static_cast<size_t>(i)] = &copy;
  }
  Change_Intro_Flag = true;
  co_await NextFrame();
}

void UpdateThread::ChangeIntroduceImage() {
  if (Introduce_Image_Count <= 0 || Introduce_Images.empty()) return;
  int32_t count = static_cast<int32_t>(Introduce_Images.size());
  int32_t k = Introduce_Index % count;
  if (auto& shown = Introduce_Images[static_cast<size_t>(k)]) shown->SetActive(true);
  // The picture before wraps round: with 3 pictures, index 3 shows 0 and hides 2. A single picture
  // is its own predecessor, and the test below keeps it from being hidden.
  int32_t before = k == 0 ? count - 1 : k - 1;
  if (before != k) {
    if (auto& previous = Introduce_Images[static_cast<size_t>(before)]; previous && previous->ActiveSelf())
      previous->SetActive(false);
  }
  ++Introduce_Index;
}

void UpdateThread::CloseIntroduce() {
  for (auto& picture : Introduce_Images)
    if (picture) picture->SetActive(false);
}

}  // namespace quandelle
