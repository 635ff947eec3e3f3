// Preferences, UI buttons and input events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "platform/view/input.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/view/ui.h"
#include "../support/temp_path.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::Recorder;
using testing::Trace;

// Fixture for the preference store. Platform and Preferences are used through static calls, so
// state left by one test would reach the next: the constructor and the destructor both reset the
// store, and the destructor also undoes the platform configuration.
class PreferencesTest : public EngineTest {
 protected:
  // The store's folder is a child of a unique parent, and clean-up removes the parent. That takes
  // away both levels, while the child stays absent until something creates it.
  PreferencesTest() : dir(quandelle::testing::UniqueTempPath("quandelle_prefs") / "persistent") {
    fs::remove_all(dir.parent_path());
    Platform::Configure({PlatformKind::DesktopEditor, dir.string(), "", ""});
    // Values an earlier test left in memory go here, after the new folder is configured.
    Preferences::ResetForTests();
  }
  ~PreferencesTest() override {
    Preferences::ResetForTests();
    Platform::ResetForTests();
    fs::remove_all(dir.parent_path());
  }
  fs::path dir;  // does not exist yet
};

TEST_F(PreferencesTest, SavedValuesComeBackAfterLoad) {
  Preferences::SetFloat("Sound", 0.5f);
  Preferences::SetString("show_manual", "no");
  Preferences::SetString("unzip_finish", "动物书");
  // Set and deleted before Save, so the check after Load shows that a deleted key does not reach
  // the file.
  Preferences::SetFloat("gone", 1);
  Preferences::DeleteKey("gone");
  Preferences::Save();
  // The fixture never creates the folder, so Save had to make it.
  EXPECT_TRUE(fs::exists(dir / "preferences.json"));

  // Empties the memory but leaves the file. The failed HasKey below proves that the values read
  // afterwards come from disk.
  Preferences::ResetForTests();
  EXPECT_FALSE(Preferences::HasKey("Sound"));
  Preferences::Load();
  EXPECT_TRUE(Preferences::HasKey("Sound"));
  // The fallback 9 differs from the saved value, so a lost key cannot pass for a found one. 0.5
  // has an exact binary form, which makes plain equality fit here.
  EXPECT_EQ(Preferences::GetFloat("Sound", 9), 0.5f);
  EXPECT_EQ(Preferences::GetString("show_manual"), "no");
  EXPECT_EQ(Preferences::GetString("unzip_finish"), "动物书");
  EXPECT_FALSE(Preferences::HasKey("gone"));
  EXPECT_EQ(Preferences::GetFloat("missing", 3), 3.0f);
  EXPECT_EQ(Preferences::GetFloat("show_manual", 7), 7.0f) << "a string is no float";
  EXPECT_EQ(Preferences::GetString("missing", "d"), "d");

  // Saving again replaces the file rather than appending to it.
  Preferences::SetFloat("Sound", 0);
  Preferences::Save();
  Preferences::Load();
  // A stored zero counts as present: were it taken for a missing key, the fallback 9 would come
  // back.
  EXPECT_EQ(Preferences::GetFloat("Sound", 9), 0.0f);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PreferencesTest, UnreadableFileReadsAsEmpty) {
  struct Case {
    const char* what;
    std::string content;
    // False skips the log checks for that case; it does not assert that nothing was logged.
    bool logged;  // must be logged as an error line
  };
  const Case cases[] = {
      {"cut short", "{\"Sound\": 0.", true},
      {"not JSON", "\x01\x02garbage", true},
      {"not an object", "[1, 2]", false},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load reads it.
    std::ofstream(dir / "preferences.json", std::ios::trunc) << c.content;
    // Puts a value in memory first, so the check after Load shows that a failed load clears the
    // store instead of keeping the old contents.
    Preferences::SetFloat("Sound", 1);
    Preferences::Load();
    EXPECT_FALSE(Preferences::HasKey("Sound"));
    if (!c.logged) continue;
    // ASSERT leaves the test when the count is wrong, so errors[0] is not read from an empty list.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("preferences.json"), std::string::npos) << errors[0];
  }
  fs::remove(dir / "preferences.json");
  Preferences::SetFloat("Sound", 1);
  Preferences::Load();
  EXPECT_FALSE(Preferences::HasKey("Sound")) << "a missing file is an empty store";
}

class UiTest : public EngineTest {
 protected:
  // The EngineTest base is built first, so the engine is there when the initialiser starts the
  // scene.
  UiTest() : scene(StartScene("Main")) {}
  Scene& scene;
};

TEST_F(UiTest, ButtonHandlersReplaceAndFollowPressAndRelease) {
  Button& button = scene.CreateObject("Speak").AddComponent<Button>();
  Trace calls;
  // Setting a handler replaces the one before it: neither "first click" nor "first press" appears
  // in an expected trace below.
  button.SetClickHandler([&] { calls.push_back("first click"); });
  button.SetClickHandler([&] { calls.push_back("click"); });
  button.SetPressHandler([&](bool) { calls.push_back("first press"); });
  button.SetPressHandler([&](bool down) { calls.push_back(down ? "down" : "up"); });

  struct Step {
    const char* what;
    std::function<void()> act;
    Trace expected;
  };
  // The steps share one button and build on each other, so their order matters. "press" leaves it
  // held, hence the second press is silent, and "release away" ends the hold with "up" but no
  // click.
  const Step steps[] = {
      {"click", [&] { button.Click(); }, {"down", "up", "click"}},
      {"press", [&] { button.Press(); }, {"down"}},
      {"press while held", [&] { button.Press(); }, {}},
      {"release away", [&] { button.Release(false); }, {"up"}},
      {"release when not held", [&] { button.Release(); }, {}},
      {"not interactable", [&] { button.interactable = false; button.Click(); }, {}},
      {"inactive",
       [&] {
         // Interactable again, so only the inactive object can be what stops this click.
         button.interactable = true;
         button.Object().SetActive(false);
         button.Click();
       },
       {}},
      {"hidden while held",
       [&] {
         button.Object().SetActive(true);
         button.Press();
         button.Object().SetActive(false);
         // Hiding and releasing together give exactly one "up", so a press handler hears the end
         // of its press even when the object goes inactive.
         button.Release();
       },
       {"down", "up"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    calls.clear();
    s.act();
    EXPECT_EQ(calls, s.expected);
  }
  EXPECT_FALSE(button.IsHeld());
}

// A handler may attach another one in its place while it runs (a control that
// changes what it does once pressed); the running one stays whole.
TEST_F(UiTest, HandlerThatReplacesItselfFinishesItsCall) {
  Button& button = scene.CreateObject("Lock").AddComponent<Button>();
  Trace calls;
  // Text this long lives on the heap, not inside the string object, so a handler destroyed during
  // its own call would be reading freed memory.
  const std::string lock = "lock the screen, a text too long for any small buffer";
  const std::string unlock = "unlock the screen, also longer than a small buffer";
  button.SetPressHandler([&, lock, unlock](bool down) {
    if (!down) return;
    // Replaces the handler that is running. The capture read below must still be intact
    // afterwards.
    button.SetPressHandler([&calls, unlock](bool d) {
      if (d) calls.push_back(unlock);
    });
    calls.push_back(lock);  // reads this handler's own capture
  });
  button.SetClickHandler([&, lock](){
    button.SetClickHandler([&calls] { calls.push_back("second click"); });
    calls.push_back(lock + " clicked");
  });
  // First click: the old press handler logs lock, its replacement ignores the "up", and the old
  // click handler logs "clicked". The second click then reaches both replacements, giving unlock
  // and "second click".
  button.Click();
  button.Click();
  EXPECT_EQ(calls, (Trace{lock, lock + " clicked", unlock, "second click"}));
}

TEST_F(UiTest, SliderClampsAndScreenLogKeepsItsLines) {
  Slider& bar = scene.CreateObject("bar").AddComponent<Slider>();
  // Values are held within 0 to 1: 1.01 becomes 1 and, below, -1 becomes 0.
  bar.SetValue(1.01f);
  EXPECT_EQ(bar.Value(), 1.0f);
  bar.SetValue(-1);
  EXPECT_EQ(bar.Value(), 0.0f);

  // The screen log is static too, so lines from earlier tests would upset the count of one.
  ScreenLog::ResetForTests();
  ScreenLog::Write("环境配置中");
  ASSERT_EQ(ScreenLog::Lines().size(), 1u);
  EXPECT_EQ(ScreenLog::Lines()[0], "环境配置中");
  EXPECT_EQ(lines.back(), "环境配置中") << "screen lines also go to the log";
  ScreenLog::ResetForTests();
}

TEST_F(EngineTest, InputEventsApplyForExactlyOneFrame) {
  Scene& scene = StartScene("Main");
  auto& r = scene.CreateObject("reader").AddComponent<Recorder>(trace, "r");
  Trace seen;
  // Writes down what one moment of a frame sees, as "frame: events". It runs twice a frame, from
  // the input phase and from the recorder's frame hook, to show that both see the same events.
  auto look = [&] {
    std::string s = std::to_string(engine->FrameCount()) + ":";
    if (Input::Of(*engine).GetKeyUp(Key::Escape)) s += " escape";
    if (Input::Of(*engine).GetMouseButtonDown(0)) s += " down0";
    if (Input::Of(*engine).GetMouseButtonUp(1)) s += " up1";
    for (const auto& t : Input::Of(*engine).Touches()) s += " touch" + std::to_string(t.fingerId);
    seen.push_back(s);
  };
  r.onFrameHook = [&](Recorder&) { look(); };
  engine->AddPhaseHandler(FramePhase::Input, look);

  Input::Of(*engine).QueueKeyUp(Key::Escape);
  Input::Of(*engine).QueueMouseButtonDown(0);
  EXPECT_FALSE(Input::Of(*engine).GetKeyUp(Key::Escape)) << "queued events wait for the next frame";
  Frame();
  Input::Of(*engine).QueueMouseButtonUp(1);
  Input::Of(*engine).QueueTouches({{3, 10, 20, TouchPhase::Began}});
  Frame();
  Frame();
  // Three frames give two entries each. What was queued before a frame shows in that frame alone,
  // and the last one, with nothing queued, has only its number.
  EXPECT_EQ(seen, (Trace{"2: escape down0", "2: escape down0", "3: up1 touch3", "3: up1 touch3", "4:", "4:"}));
}

}  // namespace
}  // namespace quandelle
