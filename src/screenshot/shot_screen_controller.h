// ShotScreenController: the AR scene's screenshot button.
//
// A click captures the whole screen as it is drawn at the end of that frame
// (camera picture, actor and controls), saves it as a JPEG file in the
// screenshot folder of the external storage and tells the user where it
// went, with a toast and with a hint label that shows for ShowTime seconds.
//
// Files are named after the local time of the engine's wall clock
// (Backends::wallTime), "yyyyMMddHHmmss.jpg". A capture
// never replaces an earlier picture: when that name is taken (two captures
// in one second), the file is "yyyyMMddHHmmss-1.jpg", "-2" and so on.
//
// Folders by platform:
//   Android, desktop   external storage (the host bridge) +
//                      "/TALLOWEN/ScreenShot/" + SDCardPath + "/"; the user
//                      gets the saving and saved toasts and is told
//                      "/TALLOWEN/ScreenShot/" + SDCardPath + "/" on
//                      Android, the whole folder on the desktop
//   iPhone             the persistent data folder + "/"; no folder text
//   other              the working directory; no folder text
// The picture is encoded on a worker of the engine while the frames go on:
// the saving toast comes in the frame after the capture, the file, the hint
// and the saved toast in the first frame after the encoding has ended (in a
// headless run, which waits for it, always the next one).
// A folder that does not exist is created with its parents. When there is
// no external storage, the folder cannot be created or the file cannot be
// written, the save stops at that step with an error line in the log: no
// success toast, and the hint label stays as it was.
//
// The component, its button and its label belong to the AR scene; the scene
// sets the members before the first frame. Main thread only.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "platform/core/behaviour.h"
#include "platform/view/screen.h"

namespace quandelle {

class ShotScreenController : public Behaviour {
 public:
  ShotScreenController();

  // Set in the scene.
  std::string SDCardPath;    // sub-folder of the screenshot folder
  ObjectRef Btn_ShotScreen;  // the screenshot button
  ObjectRef Lbl_ShowStoreInfo;  // the hint label (an object with a Label)
  float ShowTime = 5;        // seconds the hint shows; counts down while shown
  // Told the file of every picture saved, after the saved toast (the
  // browser offers it to the user); none by default.
  std::function<void(const std::string& path)> pictureSaved;

  // The button's click handler: closes the stage's tap gate and captures
  // the whole screen.
  void ClickShotScreen(ObjectRef obj);
  // Capture: the rectangle of the screen at the end of this frame, then the
  // save one frame later.
  Sequence ShotScreenStart(PixelRect rect);
  // Save: encodes (on a worker), writes and tells the user.
  Sequence SaveTex(RgbImage tex);

  bool IsShowing() const { return isShowing; }
  // The file the last save wrote ("" before the first).
  const std::string& LastSavedPath() const { return lastSavedPath_; }

  // "yyyyMMddHHmmss" of `local`.
  static std::string TimeStamp(const std::tm& local);

 protected:
  void OnStarted() override;
  void OnFrame() override;

 private:
  // Writes `bytes` to folder + stamp + ".jpg", or to the first free
  // folder + stamp + "-N.jpg"; returns the path written. Throws
  // std::runtime_error with the path and cause when it cannot write.
  static std::string WriteNewFile(const std::string& folder, const std::string& stamp,
                                  const std::vector<uint8_t>& bytes);

  bool isShowing = false;
  float originalTime = 5;
  std::string lastSavedPath_;
};

}  // namespace quandelle
