// The device bridge: outbound host calls, the inbound OnExtractJarFinish
// message and the operations buttons are bound to.
#include "frame/device_util.h"

#include <gtest/gtest.h>

#include <functional>

#include "frame_fixture.h"

namespace quandelle {
namespace {

using testing::FrameTest;
using Args = std::vector<std::string>;

// Checks the device operations against a recording host, so no real device is involved. The
// constructor restarts the engine with that host; the tests then read its list of calls or preset
// its answers. The inbound message takes the other direction: it is invoked by name on a receiver
// object, and its effect shows in a static flag and in two logs. Flag, settings and screen log are
// process-wide, so a test that relies on them sets them first.
class DeviceBridgeTest : public FrameTest {
 protected:
  DeviceBridgeTest() {
    host = std::make_shared<RecordingHost>();
    RestartEngine(Backends{.host = host});
  }
  // Shared with the engine, so the test can still use it after a restart that leaves the engine
  // without a host.
  std::shared_ptr<RecordingHost> host;
};

TEST_F(DeviceBridgeTest, EachCallReachesItsHostMethodWithItsArguments) {
  struct Case {
    const char* operation;
    // Dereferences engine when it runs, not when the table is built. The same entries can
    // therefore be called again after RestartEngine has replaced the engine.
    std::function<void()> call;
    std::string method;
    Args args;
  };
  // Two pairs of operations share one host method: GetExtStoDir with GetExternalStoragetDirectory,
  // and InstallApk_bak with InstallApk. GotoAppStore takes one argument here but sends two, the
  // second empty.
  const Case cases[] = {
      {"ShowExitDialog", [this] { DeviceUtil::ShowExitDialog(*engine, "Quandelle"); }, "showExitDialog", {"Quandelle"}},
      {"ToastMessage", [this] { DeviceUtil::ToastMessage(*engine, "已保存"); }, "toastMessage", {"已保存"}},
      {"GetExternalStoragetDirectory", [this] { DeviceUtil::GetExternalStoragetDirectory(*engine); },
       "getExternalStoragetDirectory", {}},
      {"GetExtStoDir", [this] { DeviceUtil::GetExtStoDir(*engine); }, "getExternalStoragetDirectory", {}},
      {"OpenWeb", [this] { DeviceUtil::OpenWeb(*engine, "http://h/p.html", "标题"); }, "openWeb", {"http://h/p.html", "标题"}},
      {"GotoAppStore", [this] { DeviceUtil::GotoAppStore(*engine, "com.quandelle"); }, "gotoAppStore", {"com.quandelle", ""}},
      {"CheckAppInstalled", [this] { DeviceUtil::CheckAppInstalled(*engine, "com.x"); }, "checkAppInstalled", {"com.x"}},
      {"LaunchApp", [this] { DeviceUtil::LaunchApp(*engine, "com.x", "com.x.Main"); }, "launchAnApp", {"com.x", "com.x.Main"}},
      {"InstallApk", [this] { DeviceUtil::InstallApk(*engine, "/sdcard/a.apk"); }, "installApk", {"/sdcard/a.apk"}},
      {"InstallApk_bak", [this] { DeviceUtil::InstallApk_bak(*engine, "/sdcard/a.apk"); }, "installApk", {"/sdcard/a.apk"}},
      {"OpenURL", [this] { DeviceUtil::OpenURL(*engine, "http://h/"); }, "openURL", {"http://h/"}},
      {"GetVersion", [this] { DeviceUtil::GetVersion(*engine, "com.x"); }, "getVersion", {"com.x"}},
      {"openFolder", [this] { DeviceUtil::openFolder(*engine, "/sdcard/TALLOWEN"); }, "openFolder", {"/sdcard/TALLOWEN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    host->calls.clear();
    c.call();
    // Fatal on purpose: the next lines index calls[0], which needs an entry.
    ASSERT_EQ(host->calls.size(), 1u) << "one host call, looked up afresh";
    EXPECT_EQ(host->calls[0].method, c.method);
    EXPECT_EQ(host->calls[0].args, c.args);
  }

  // Without a host every call is harmless and answers nothing.
  RestartEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " without a host");
    EXPECT_NO_THROW(c.call());
  }
  EXPECT_EQ(DeviceUtil::GetExtStoDir(*engine), "");
  EXPECT_FALSE(DeviceUtil::CheckAppInstalled(*engine, "com.x"));
  EXPECT_EQ(DeviceUtil::GetVersion(*engine, "com.x"), "");
}

TEST_F(DeviceBridgeTest, AnswersComeBackUnchanged) {
  host->answers = {{"getExternalStoragetDirectory", "/storage/emulated/0"}, {"getVersion", "2.1.0"}};
  EXPECT_EQ(DeviceUtil::GetExternalStoragetDirectory(*engine), "/storage/emulated/0");
  EXPECT_EQ(DeviceUtil::GetExtStoDir(*engine), "/storage/emulated/0");
  EXPECT_EQ(DeviceUtil::GetVersion(*engine, "com.x"), "2.1.0");
  // The first pair fixes the element type, which the plain braces after it then take. An empty
  // answer counts as not installed, just like "false".
  for (auto [answer, installed] : {std::pair{"true", true}, {"false", false}, {"", false}}) {
    SCOPED_TRACE(answer);
    host->answers["checkAppInstalled"] = answer;
    EXPECT_EQ(DeviceUtil::CheckAppInstalled(*engine, "com.x"), installed);
  }
}

TEST_F(DeviceBridgeTest, ExtractJarFinishedSetsTheFlagWhateverTheArgument) {
  const std::string line = "环境配置中 请耐心等待。。。";
  // Each object carries the name of its component, because the loop below finds the receivers by
  // object name.
  engine->PersistentScene().CreateObject("AndroidReceiver").AddComponent<AndroidReceiver>();
  engine->PersistentScene().CreateObject("GetAndroidReturn").AddComponent<GetAndroidReturn>();
  struct Case {
    const char* receiver;
    std::string arg;
    // Expected in both the screen log and the captured log. AndroidReceiver writes nothing, while
    // GetAndroidReturn writes its one line whatever the argument is.
    std::vector<std::string> screenLines;
  };
  const Case cases[] = {
      {"AndroidReceiver", "", {}},
      {"AndroidReceiver", "done", {}},
      {"GetAndroidReturn", "", {line}},
      {"GetAndroidReturn", "/data/user/0/files", {line}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.receiver) + " \"" + c.arg + "\"");
    // The flag is static and would still be true from the previous case, which would let a
    // receiver that does nothing pass. The two logs are emptied for the same reason.
    InitializeResource::isJarFinish = false;
    ScreenLog::ResetForTests();
    lines.clear();
    SceneObject* receiver = engine->Find(c.receiver);
    ASSERT_NE(receiver, nullptr);
    EXPECT_TRUE(receiver->InvokeByName("OnExtractJarFinish", c.arg));
    EXPECT_TRUE(InitializeResource::isJarFinish);
    EXPECT_EQ(ScreenLog::Lines(), c.screenLines);
    EXPECT_EQ(lines, c.screenLines) << "the screen log also writes to the log";
  }
}

TEST_F(DeviceBridgeTest, CommonControllerOperations) {
  Settings s;
  // Given without a trailing slash, since gotoWeb adds "/privpolicy.html" to it.
  s.privacyServer = "http://privacy.quandelle.test:9000";
  Settings::Apply(s);
  auto& controller = engine->PersistentScene().CreateObject("Menu").AddComponent<CommonController>();

  controller.gotoWeb();
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].method, "openWeb");
  EXPECT_EQ(host->calls[0].args, (Args{"http://privacy.quandelle.test:9000/privpolicy.html", "隐私政策"}));

  // Deactivates the object that carries the controller itself; setActive must still work when
  // called on the inactive controller.
  controller.setUnactive();
  EXPECT_FALSE(controller.Object().ActiveSelf());
  controller.setActive();
  EXPECT_TRUE(controller.Object().ActiveSelf());

  EXPECT_FALSE(engine->QuitRequested());
  // Raises a request that can be read at once, without running a frame.
  controller.CloseApplication();
  EXPECT_TRUE(engine->QuitRequested());
}

}  // namespace
}  // namespace quandelle
