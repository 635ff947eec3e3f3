// The app's side of the host activity: static operations, each calling one
// named host method with string arguments; and the receivers of the host's
// inbound message "OnExtractJarFinish".
//
// Stateless; main thread. Without a current host every call does nothing and
// answers "" or false.
#pragma once

#include <string>

#include "platform/core/behaviour.h"

namespace quandelle {

class DeviceUtil {
 public:
  static void ShowExitDialog(const std::string& title);
  static void ToastMessage(const std::string& v);
  static std::string GetExternalStoragetDirectory();
  static std::string GetExtStoDir();
  static void OpenWeb(const std::string& url, const std::string& title);
  static void GotoAppStore(const std::string& app_pkg);
  static bool CheckAppInstalled(const std::string& package_name);
  static void LaunchApp(const std::string& package_name, const std::string& class_name);
  static void InstallApk(const std::string& fileUrl);
  static void InstallApk_bak(const std::string& fileUrl);
  static void OpenURL(const std::string& url);
  static std::string GetVersion(const std::string& packName);
  static void openFolder(const std::string& path);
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
