// The app's side of the host activity: static operations, each calling one
// named host method with string arguments; and the receivers of the host's
// inbound message "OnExtractJarFinish".
//
// Stateless; main thread. Each call goes to the host of the engine it is
// given; without one it does nothing and answers "" or false.
#pragma once

#include <string>

#include "platform/core/behaviour.h"

namespace quandelle {

class DeviceUtil {
 public:
  static void ShowExitDialog(Engine& engine, const std::string& title);
  static void ToastMessage(Engine& engine, const std::string& v);
  static std::string GetExternalStoragetDirectory(Engine& engine);
  static std::string GetExtStoDir(Engine& engine);
  static void OpenWeb(Engine& engine, const std::string& url, const std::string& title);
  static void GotoAppStore(Engine& engine, const std::string& app_pkg);
  static bool CheckAppInstalled(Engine& engine, const std::string& package_name);
  static void LaunchApp(Engine& engine, const std::string& package_name, const std::string& class_name);
  static void InstallApk(Engine& engine, const std::string& fileUrl);
  static void InstallApk_bak(Engine& engine, const std::string& fileUrl);
  static void OpenURL(Engine& engine, const std::string& url);
  static std::string GetVersion(Engine& engine, const std::string& packName);
  static void openFolder(Engine& engine, const std::string& path);
};

// Receivers of "OnExtractJarFinish": both set InitializeResource::isJarFinish.
class AndroidReceiver : public Behaviour {
 public:
  void OnExtractJarFinish(const std::string& arg);

 protected:
  void OnCreated() override;
};

class GetAndroidReturn : public Behaviour {
 public:
  void OnExtractJarFinish(const std::string& arg);

 protected:
  void OnCreated() override;
};

// Operations that on-screen buttons are bound to.
class CommonController : public Behaviour {
 public:
  void CloseApplication();
  void gotoWeb();
  void setActive();
  void setUnactive();
};

}  // namespace quandelle
