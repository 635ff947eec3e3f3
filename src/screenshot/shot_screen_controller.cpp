#include "screenshot/shot_screen_controller.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "frame/device_util.h"
#include "platform/view/camera.h"
#include "platform/view/screen.h"
#include "platform/core/engine.h"
#include "platform/view/image_codec.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/view/ui.h"
#include "stage/ar_stage.h"

namespace quandelle {
namespace {

constexpr const char* kShotFolder = "/TALLOWEN/ScreenShot/";
constexpr const char* kHintPrefix = "请到以下目录查找最新截图：";
// Numbered names tried after the plain one before a save gives up.
constexpr int kMaxNumberedNames = 1000;

// The local time of the engine's wall clock (Backends::wallTime).
std::tm LocalNow(const Engine& engine) {
  std::time_t now = std::chrono::system_clock::to_time_t(engine.GetBackends().wallTime->Now());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

Label* LabelOf(const ObjectRef& object) { return object ? object->GetComponent<Label>() : nullptr; }

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// The host's external storage folder. Throws when it reports none: the
// folder would be one at the file-system root.
std::string ExternalStorage(Engine& engine) {
  std::string storage = DeviceUtil::GetExtStoDir(engine);
  if (storage.empty()) throw std::runtime_error("screenshot not saved: the host reports no external storage folder");
  return storage;
}

void CreateFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(folder), ec);
  if (ec) throw std::runtime_error("cannot create the screenshot folder " + folder + ": " + ec.message());
  if (!fs::is_directory(fs::path(folder), ec))
    throw std::runtime_error("cannot create the screenshot folder " + folder + ": it is not a directory");
}

}  // namespace

ShotScreenController::ShotScreenController() = default;

std::string ShotScreenController::TimeStamp(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

void ShotScreenController::OnStarted() {
  originalTime = ShowTime;
  Button* button = Btn_ShotScreen ? Btn_ShotScreen->GetComponent<Button>() : nullptr;
  if (button) {
    // The button may outlive this component; the handle tells.
    button->SetClickHandler([this, self = ObjectRef(&Object()), ref = Btn_ShotScreen] {
      if (self) ClickShotScreen(ref);
    });
  } else {
    Log::Error("ShotScreenController on " + Object().Name() +
               ": no screenshot button (Btn_ShotScreen with a Button); no screenshot can be taken");
  }
  if (Label* label = LabelOf(Lbl_ShowStoreInfo))
    label->text = std::string(kHintPrefix) + kShotFolder + SDCardPath + "/";
  else
    Log::Error("ShotScreenController on " + Object().Name() +
               ": no hint label (Lbl_ShowStoreInfo with a Label); saves will not be shown");
}

void ShotScreenController::ClickShotScreen(ObjectRef) {
  // The touch on the button must not also be taken as a tap on the actor.
  ARStage::allowTouch = false;
  const Screen& screen = Screen::Of(GetEngine());
  StartSequence(ShotScreenStart({0, 0, screen.Width(), screen.Height()}));
}

Sequence ShotScreenController::ShotScreenStart(PixelRect rect) {
  RgbImage tex(rect.width, rect.height);
  ScreenBuffer& screen = ScreenBuffer::Of(GetEngine());
  screen.RequestFrame();
  // Everything of this frame is drawn by then, controls included.
  co_await EndOfFrame();
  tex.ReadPixels(screen, rect, 0, 0);
  co_await NextFrame();
  StartSequence(SaveTex(std::move(tex)));
}

Sequence ShotScreenController::SaveTex(RgbImage tex) {
  PlatformKind kind = Platform::Kind();
  // The desktop saves to its external storage folder as Android does. An
  // Android user is shown the folder inside the device's storage, as its
  // gallery names it; a desktop user the folder the file goes to, which is
  // known before the toast.
  const bool android = kind == PlatformKind::Android, desktop = kind == PlatformKind::DesktopEditor;
  const std::string shownFolder = std::string(kShotFolder) + SDCardPath + "/";
  std::string storage = desktop ? ExternalStorage(GetEngine()) : "";
  if (android || desktop) DeviceUtil::ToastMessage(GetEngine(), "正在保存图片到目录" + storage + shownFolder);

  // The encoding runs on a worker while the frames go on; the save goes on
  // in the first frame after it has ended (a headless run waits for it
  // before the next frame, so that is always the next one).
  std::shared_ptr<JpegEncoding> encoding = JpegEncoding::Start(GetEngine().Workers(), std::move(tex));
  co_await NextFrame();
  co_await Done(*encoding);
  std::vector<uint8_t> bytes = encoding->TakeBytes();

  std::string folder;  // empty: the working directory
  std::string folderText;
  if (android || desktop) {
    if (android) storage = ExternalStorage(GetEngine());
    folder = storage + shownFolder;
    folderText = android ? shownFolder : folder;
  } else if (kind == PlatformKind::IPhone) {
    folder = Platform::AppDataFolder() + "/";
  }
  if (!folder.empty()) CreateFolder(folder);

  if (Label* label = LabelOf(Lbl_ShowStoreInfo)) label->text = kHintPrefix + folderText;

  std::string stamp = TimeStamp(LocalNow(GetEngine()));
  Log::Info("正在保存图片。。。");
  lastSavedPath_ = WriteNewFile(folder, stamp, bytes);

  if (android || desktop) DeviceUtil::ToastMessage(GetEngine(), "图片保存成功!");
  Log::Info("图片保存成功。。。。");
  isShowing = true;
  if (pictureSaved) pictureSaved(lastSavedPath_);
  co_await NextFrame();
}

std::string ShotScreenController::WriteNewFile(const std::string& folder, const std::string& stamp,
                                               const std::vector<uint8_t>& bytes) {
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    std::string path = folder + stamp + (n == 0 ? "" : "-" + std::to_string(n)) + ".jpg";
    // "x": create the file only if no file has that name, so an earlier
    // picture is never replaced.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) {
      int error = errno;
      if (error == EEXIST) continue;
      throw std::runtime_error("cannot write the screenshot " + path + ": " + ErrnoText(error));
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = ok ? 0 : errno;
    if (std::fclose(file) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      std::remove(path.c_str());
      throw std::runtime_error("cannot write the screenshot " + path + ": " + ErrnoText(error));
    }
    return path;
  }
  throw std::runtime_error("cannot write the screenshot in " + folder + ": " + stamp + ".jpg and " +
                           std::to_string(kMaxNumberedNames) + " numbered names are taken");
}

void ShotScreenController::OnFrame() {
  if (!isShowing) return;
  if (Lbl_ShowStoreInfo) Lbl_ShowStoreInfo->SetActive(true);
  ShowTime -= GetEngine().DeltaTime();
  if (ShowTime <= 0) {
    isShowing = false;
    if (Lbl_ShowStoreInfo) Lbl_ShowStoreInfo->SetActive(false);
    ShowTime = originalTime;
  }
}

}  // namespace quandelle
