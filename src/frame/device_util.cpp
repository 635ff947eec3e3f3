/*
 * Passes the app's requests to the host activity and takes in the host's extraction message. The
 * DeviceUtil operations go through CallHost, directly or by way of another operation, and only the
 * queries use the string that comes back. Both receivers register their handler on creation and
 * set the same InitializeResource flag, so either one is enough. CommonController supplies the
 * engine from its own object, since a button binding has none to pass.
 */
#include "frame/device_util.h"

#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/core/engine.h"
#include "platform/view/host.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

// The host is looked up on each call and no pointer to it is kept. A missing host and a method
// that answers nothing both give "", so callers can't tell them apart.
std::string CallHost(Engine& engine, const std::string& method, const std::vector<std::string>& args = {}) {
  HostActivity* host = HostActivity::Of(engine);
  return host ? host->Call(method, args) : std::string();
}

}  // namespace

void DeviceUtil::ShowExitDialog(Engine& engine, const std::string& title) {
  CallHost(engine, "showExitDialog", {title});
}
void DeviceUtil::ToastMessage(Engine& engine, const std::string& v) { CallHost(engine, "toastMessage", {v}); }
std::string DeviceUtil::GetExternalStoragetDirectory(Engine& engine) {
  return CallHost(engine, "getExternalStoragetDirectory");
}
std::string DeviceUtil::GetExtStoDir(Engine& engine) { return GetExternalStoragetDirectory(engine); }
void DeviceUtil::OpenWeb(Engine& engine, const std::string& url, const std::string& title) {
  CallHost(engine, "openWeb", {url, title});
}
void DeviceUtil::GotoAppStore(Engine& engine, const std::string& app_pkg) {
  CallHost(engine, "gotoAppStore", {app_pkg, ""});
}
// Only the exact text "true" counts: "True", "1" and the empty answer given without a host all
// yield false.
bool DeviceUtil::CheckAppInstalled(Engine& engine, const std::string& package_name) {
  return CallHost(engine, "checkAppInstalled", {package_name}) == "true";
}
void DeviceUtil::LaunchApp(Engine& engine, const std::string& package_name, const std::string& class_name) {
  CallHost(engine, "launchAnApp", {package_name, class_name});
}
void DeviceUtil::InstallApk(Engine& engine, const std::string& fileUrl) { CallHost(engine, "installApk", {fileUrl}); }
void DeviceUtil::InstallApk_bak(Engine& engine, const std::string& fileUrl) { InstallApk(engine, fileUrl); }
void DeviceUtil::OpenURL(Engine& engine, const std::string& url) { CallHost(engine, "openURL", {url}); }
std::string DeviceUtil::GetVersion(Engine& engine, const std::string& packName) {
  return CallHost(engine, "getVersion", {packName});
}
void DeviceUtil::openFolder(Engine& engine, const std::string& path) { CallHost(engine, "openFolder", {path}); }

void AndroidReceiver::OnCreated() {
  RegisterHandler("OnExtractJarFinish", [this](const std::string& arg) { OnExtractJarFinish(arg); });
}

void AndroidReceiver::OnExtractJarFinish(const std::string&) { InitializeResource::isJarFinish = true; }

void GetAndroidReturn::OnCreated() {
  RegisterHandler("OnExtractJarFinish", [this](const std::string& arg) { OnExtractJarFinish(arg); });
}

// Sets the same flag as AndroidReceiver and also writes a notice to ScreenLog: the environment is
// being set up, please wait.
void GetAndroidReturn::OnExtractJarFinish(const std::string&) {
  InitializeResource::isJarFinish = true;
  ScreenLog::Write("环境配置中 请耐心等待。。。");
}

void CommonController::CloseApplication() { GetEngine().Quit(); }

void CommonController::gotoWeb() {
  // The address is put together at each call, so settings applied later take effect. The title
  // means "Privacy Policy".
  DeviceUtil::OpenWeb(GetEngine(), ServerUrl::privacy_url + "/privpolicy.html", "隐私政策");
}

void CommonController::setActive() { Object().SetActive(true); }
void CommonController::setUnactive() { Object().SetActive(false); }

}  // namespace quandelle
