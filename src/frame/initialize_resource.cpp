/*
 * Starts the app: prepares the tracker, paths and data-set copies, then loads the first scene
 * behind the progress bar. StartController reaches LoadSceneStart by name, through the handler
 * that OnCreated registers. LoadingSceneSync advances DisplayProgress frame by frame, and OnFrame
 * copies it to the slider. The static LoadingArBook serves the category menu and needs no
 * instance.
 */
#include "frame/initialize_resource.h"

#include <filesystem>

#include "frame/global_settings.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/track/tracker.h"
#include "platform/view/ui.h"

namespace quandelle {

std::string InitializeResource::LoadingDabaBaseNane;
std::vector<std::string> InitializeResource::dataName = {"konglong_170929_part", "shuban"};
bool InitializeResource::isJarFinish = false;

void InitializeResource::ResetForTests() {
  LoadingDabaBaseNane.clear();
  dataName = {"konglong_170929_part", "shuban"};
  isJarFinish = false;
}

void InitializeResource::OnCreated() {
  // The book until another is chosen; the same one that the menu opens for KongLong_btn.
  LoadingDabaBaseNane = "Akonglong";
  if (ProgressBar)
    if (auto* slider = ProgressBar->GetComponent<Slider>()) slider->SetValue(0);
  RegisterHandler("LoadSceneStart", [this](const std::string&) { LoadSceneStart(); });
}

void InitializeResource::LoadSceneStart() {
  Tracker::Of(GetEngine()).Init();

  std::string root;
  std::string prefix;
  switch (Platform::Kind()) {
    case PlatformKind::Android:
      // In a jar: URL "!" parts the archive's path from the path inside it, so prefix and root
      // together name an entry under assets.
      root = Platform::ApplicationPath() + "!/assets";
      prefix = "jar:file://";
      break;
    case PlatformKind::DesktopEditor:
      root = Platform::StreamingContentPath();
      prefix = "file:///";
      break;
    default:
      break;
  }
  if (!prefix.empty()) {
    Global::SetContentPaths(ContentPaths::Under(root));
    Global::ModelPrePath = prefix;
  } else {
    // With no root the database path is the file name alone.
    Global::DataPath += Global::DataFileName;
  }
  Log::Info("content root (" + std::string(Platform::KindName(Platform::Kind())) +
            "): " + (root.empty() ? "none" : root));

  // The data sets of the coming scene are always fresh copies.
  for (const auto& name : dataName) {
    for (const char* ext : {".xml", ".dat"}) {
      std::filesystem::path copy = Platform::AppDataFolder() + "/" + name + ext;
      std::error_code ec;
      // An absent file makes remove return false without an error, so it passes silently; a real
      // failure is logged and start-up goes on.
      if (std::filesystem::remove(copy, ec)) Log::Info("deleted stale data set copy " + copy.string());
      else if (ec) Log::Error("cannot delete stale data set copy " + copy.string() + ": " + ec.message());
    }
  }

  StartSequence(LoadingSceneSync(firstScene));
}

Sequence InitializeResource::LoadingSceneSync(std::string sceneName) {
  AsyncOpera = GetEngine().LoadSceneAsync(sceneName);
  AsyncOpera->allowSceneActivation = false;
  ActualProgress = 1;
  // ActualProgress stays at 1, so the bar does not follow the real load. A hundred float additions
  // of 0.01 end just below 1, hence a 101st step, which leaves DisplayProgress at about 1.01.
  while (ActualProgress > DisplayProgress) {
    DisplayProgress += 0.01f;
    co_await NextFrame();
  }
  AsyncOpera->allowSceneActivation = true;
}

void InitializeResource::LoadingArBook(Engine& engine, std::string booid, std::string bookName) {
  (void)booid;  // the book id plays no part in loading
  // Set before the load is requested, so the new scene finds the new book.
  LoadingDabaBaseNane = std::move(bookName);
  engine.LoadSceneAsync("LoadingScene");
}

void InitializeResource::OnFrame() {
  // AsyncOpera is null until the load starts; the slider keeps the 0 from OnCreated till then.
  if (!AsyncOpera || !ProgressBar) return;
  if (auto* slider = ProgressBar->GetComponent<Slider>()) slider->SetValue(DisplayProgress);
}

void StartController::OnStarted() {
  if (!Object().InvokeByName("LoadSceneStart")) Log::Error("start scene has no LoadSceneStart handler");
}

}  // namespace quandelle
