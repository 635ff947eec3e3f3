#include "frame/device_util.h"

#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/core/engine.h"
#include "platform/view/host.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

std::string CallHost(const std::string& method, const std::vector<std::string>& args = {}) {
  HostActivity* host = HostActivity::Current();
  return host ? host->Call(method, args) : std::string();
}

}  // namespace

void DeviceUtil::ShowExitDialog(const std::string& title) { CallHost("showExitDialog", {title}); }
void DeviceUtil::ToastMessage(const std::string& v) { CallHost("toastMessage", {v}); }
std::string DeviceUtil::GetExternalStoragetDirectory() { return CallHost("getExternalStoragetDirectory"); }
std::string DeviceUtil::GetExtStoDir() { return GetExternalStoragetDirectory(); }
void DeviceUtil::OpenWeb(const std::string& url, const std::string& title) { CallHost("openWeb", {url, title}); }
void DeviceUtil::GotoAppStore(const std::string& app_pkg) { CallHost("gotoAppStore", {app_pkg, ""}); }
bool DeviceUtil::CheckAppInstalled(const std::string& package_name) {
  return CallHost("checkAppInstalled", {package_name}) == "true";
}
void DeviceUtil::LaunchApp(const std::string& package_name, const std::string& class_name) {
  CallHost("launchAnApp", {package_name, class_name});
}
void DeviceUtil::InstallApk(const std::string& fileUrl) { CallHost("installApk", {fileUrl}); }
void DeviceUtil::InstallApk_bak(const std::string& fileUrl) { InstallApk(fileUrl); }
void DeviceUtil::OpenURL(const std::string& url) { CallHost("openURL", {url}); }
std::string DeviceUtil::GetVersion(const std::string& packName) { return CallHost("getVersion", {packName}); }
void DeviceUtil::openFolder(const std::string& path) { CallHost("openFolder", {path}); }

void AndroidReceiver::OnCreated() {
  RegisterHandler("OnExtractJarFinish", [this](const std::string& arg) { OnExtractJarFinish(arg); });
}

void AndroidReceiver::OnExtractJarFinish(const std::string&) { InitializeResource::isJarFinish = true; }

void GetAndroidReturn::OnCreated() {
  RegisterHandler("OnExtractJarFinish", [this](const std::string& arg) { OnExtractJarFinish(arg); });
}

void GetAndroidReturn::OnExtractJarFinish(const std::string&) {
  InitializeResource::isJarFinish = true;
  ScreenLog::Write("环境配置中 请耐心等待。。。");
}

void CommonController::CloseApplication() { Engine::Current().Quit(); }

void CommonController::gotoWeb() {
  DeviceUtil::OpenWeb(ServerUrl::privacy_url + "/privpolicy.html", "隐私政策");
}

void CommonController::setActive() { Object().SetActive(true); }
void CommonController::setUnactive() { Object().SetActive(false); }

}  // namespace quandelle
