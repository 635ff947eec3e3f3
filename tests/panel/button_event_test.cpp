// The one-voice sound player: every PlaySound stops every sound on the
// listener's object first, then plays on one of its sources unless the clip
// is empty, the user's volume is too low or there is no usable listener.
#include "panel/button_event.h"

#include <gtest/gtest.h>

#include <optional>

#include "../support/ar_scene_fixture.h"
#include "platform/media/audio.h"
#include "platform/core/preferences.h"

namespace quandelle {
namespace {

// Exercises the static sound player on a scene that holds one object with a listener and, at
// first, no source. Tests call PlaySound with silent generated clips and judge the result by the
// returned source, by the sources on the listener's object and by the names playing anywhere in
// the engine. The player remembers the listener's object between calls in the static mListener, so
// whether a listener was already found decides how a disabled or destroyed one is treated.
std::shared_ptr<AudioClip> Clip(const std::string& name, float seconds = 1) {
  // The samples are zeros, 1000 for each second, so a clip of 1.5 s has 1500.
  return std::make_shared<AudioClip>(name, 1, 1000, std::vector<int16_t>(static_cast<size_t>(seconds * 1000)));
}

// Filters the components by type; the tests use the count to see whether the player added a source
// or reused one.
std::vector<AudioSource*> SourcesOn(const SceneObject& object) {
  std::vector<AudioSource*> sources;
  for (const auto& c : object.Components())
    if (auto* s = dynamic_cast<AudioSource*>(c.get())) sources.push_back(s);
  return sources;
}

class SoundPlayerTest : public testing::ArSceneTest {
 protected:
  SoundPlayerTest() {
    Scene& scene = StartScene();
    ears = &scene.CreateObject("ARCamera");
    listener = &ears->AddComponent<AudioListener>();
  }

  // Names of the clips playing anywhere.
  std::vector<std::string> Playing() const {
    // Looks at the whole engine, not just the listener's object, so a sound started in the wrong
    // place would show up as well.
    std::vector<std::string> names;
    for (AudioSource* s : Audio::Of(*engine).Sources())
      if (s->IsPlaying()) names.push_back(s->Clip()->Name());
    return names;
  }

  SceneObject* ears = nullptr;
  AudioListener* listener = nullptr;
};

TEST_F(SoundPlayerTest, PlaysTheClipOnTheListenersObject) {
  AudioSource* source = ButtonEvent::PlaySound(*engine, Clip("howl"), 1, 1.5f, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(&source->Object(), ears);
  EXPECT_TRUE(source->IsPlaying());
  EXPECT_EQ(source->Clip()->Name(), "howl");
  EXPECT_FLOAT_EQ(source->pitch, 1.5f);
  EXPECT_FALSE(source->loop);
  // The object had no source, so the player added one. The next call must find and reuse it.
  EXPECT_EQ(SourcesOn(*ears).size(), 1u);

  AudioSource* song = ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true);
  EXPECT_EQ(song, source);
  // Loop and pitch are set afresh by each call: the reused source had no loop and a pitch of 1.5.
  EXPECT_TRUE(song->loop);
  EXPECT_FLOAT_EQ(song->pitch, 1);
}

TEST_F(SoundPlayerTest, AnEmptyClipStopsTheSongAndPlaysNothing) {
  ASSERT_NE(ButtonEvent::PlaySound(*engine, Clip("song"), 1, 1, true), nullptr);
  Frame();
  // The stop comes before the check for an empty clip, so passing null is a way to silence the
  // player.
  EXPECT_EQ(ButtonEvent::PlaySound(*engine, nullptr, 1, 1, false), nullptr);
  EXPECT_TRUE(Playing().empty());
  // Another frame shows that the song stays stopped.
  Frame();
  EXPECT_TRUE(Playing().empty()) << "the song came back";
}

// Only the user's "Sound" volume times the call's volume decides whether
// anything plays; the source's own volume is left alone. Every call stops
// what was playing.
TEST_F(SoundPlayerTest, TheUsersVolumeMustBeAboveOneHundredth) {
  struct Case {
    // Absent differs from 0: without a stored preference the sound plays, with 0 it does not.
    std::optional<float> preference;
    float volume;
    bool plays;
  };
  // The product has to exceed 0.01. Preference 0.5 with volume 0.5 gives 0.25 and plays; 0.05 with
  // 0.1 gives 0.005 and does not, although each factor alone is above the limit. A product of
  // exactly 0.01 stays silent.
  const Case cases[] = {
      {std::nullopt, 1, true}, {0.005f, 1, false}, {0.01f, 1, false}, {0.02f, 1, true}, {0, 1, false},
      {1, 0.01f, false},       {1, 0.02f, true},   {0.5f, 0.5f, true}, {0.05f, 0.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "preference " << (c.preference ? std::to_string(*c.preference) : "absent")
                                      << ", volume " << c.volume);
    // The preference outlives a round of the loop, so the absent case has to delete the key
    // instead of leaving it alone.
    if (c.preference) Preferences::SetFloat("Sound", *c.preference);
    else Preferences::DeleteKey("Sound");
    // Something is playing on the listener's object.
    AudioSource& old = ears->AddComponent<AudioSource>();
    old.SetClip(Clip("old"));
    old.Play();
    ASSERT_TRUE(old.IsPlaying());

    AudioSource* source = ButtonEvent::PlaySound(*engine, Clip("new"), c.volume, 1, false);
    // The player may pick this very source for the new clip. Playing alone would then be no
    // failure, so the clip's name is checked too.
    EXPECT_FALSE(old.IsPlaying() && old.Clip()->Name() == "old");
    EXPECT_EQ(source != nullptr, c.plays);
    // The old sound is gone even in the cases where nothing new plays.
    EXPECT_EQ(Playing(), c.plays ? std::vector<std::string>{"new"} : std::vector<std::string>{});
    if (source) {
      // The preference acts as a threshold and is not copied to the source, even when it is 0.02.
      EXPECT_FLOAT_EQ(source->volume, 1);
    }
  }
}

TEST_F(SoundPlayerTest, TwoCallsInOneFrameReuseTheSourceAndOnlyTheSecondIsHeard) {
  AudioSource* first = ButtonEvent::PlaySound(*engine, Clip("first"), 1, 1, false);
  AudioSource* second = ButtonEvent::PlaySound(*engine, Clip("second"), 1, 1, false);
  ASSERT_NE(first, nullptr);
  // The first call's sound is stopped by the second, which frees its source within the same frame;
  // no second source is needed.
  EXPECT_EQ(second, first);
  EXPECT_EQ(SourcesOn(*ears).size(), 1u);
  Frame();
  EXPECT_EQ(Playing(), std::vector<std::string>{"second"});
}

TEST_F(SoundPlayerTest, ChoosesTheLastSourceOfTheListenersObject) {
  AudioSource& a = ears->AddComponent<AudioSource>();
  AudioSource& b = ears->AddComponent<AudioSource>();
  AudioSource& c = ears->AddComponent<AudioSource>();
  // With all three busy, a player that looked for a free source before stopping the sounds would
  // find none.
  for (AudioSource* s : {&a, &b, &c}) {
    s->SetClip(Clip("busy"));
    s->Play();
  }
  // Every source is stopped first, so the last one is free.
  EXPECT_EQ(ButtonEvent::PlaySound(*engine, Clip("voice"), 1, 1, false), &c);
  EXPECT_EQ(SourcesOn(*ears).size(), 3u);
  EXPECT_FALSE(a.IsPlaying());
  EXPECT_FALSE(b.IsPlaying());
}

TEST_F(SoundPlayerTest, OnlySourcesOnTheListenersObjectAreStoppedOrPaused) {
  // A source on another object, playing throughout, marks the limit of what pausing and stopping
  // may touch.
  SceneObject& elsewhere = engine->ActiveScene()->CreateObject("Radio");
  AudioSource& radio = elsewhere.AddComponent<AudioSource>();
  radio.SetClip(Clip("radio"));
  radio.Play();
  AudioSource* voice = ButtonEvent::PlaySound(*engine, Clip("voice"), 1, 1, false);
  ASSERT_NE(voice, nullptr);
  ButtonEvent::PauseSound(*engine);
  EXPECT_TRUE(voice->IsPaused());
  EXPECT_TRUE(radio.IsPlaying());
  ButtonEvent::stopAllSounds(*engine);
  // Stopping also ends the paused state, so the voice is neither playing nor waiting to be
  // resumed.
  EXPECT_FALSE(voice->IsPaused());
  EXPECT_FALSE(voice->IsPlaying());
  EXPECT_TRUE(radio.IsPlaying());
}

TEST_F(SoundPlayerTest, WithoutAListenerNothingPlaysAndNothingFails) {
  SceneObject::Destroy(ears);
  // Lets the destruction take effect, so that the player finds no listener.
  Frame();
  EXPECT_NO_THROW(ButtonEvent::stopAllSounds(*engine));
  EXPECT_NO_THROW(ButtonEvent::PauseSound(*engine));
  AudioSource* source = nullptr;
  EXPECT_NO_THROW(source = ButtonEvent::PlaySound(*engine, Clip("voice"), 1, 1, false));
  EXPECT_EQ(source, nullptr);
  // The player must not create a source on some other object when there is no listener.
  EXPECT_TRUE(Audio::Of(*engine).Sources().empty());
}

TEST_F(SoundPlayerTest, AListenerIsEnabledWhenFoundAndUnusableWhileDisabledOrInactive) {
  // No listener has been found yet, so the next call searches for one, and the search also enables
  // it.
  listener->SetEnabled(false);
  ASSERT_NE(ButtonEvent::PlaySound(*engine, Clip("first"), 1, 1, false), nullptr);
  EXPECT_TRUE(listener->Enabled());

  // Found once, it is kept: disabling or deactivating it silences the player.
  listener->SetEnabled(false);
  EXPECT_EQ(ButtonEvent::PlaySound(*engine, Clip("second"), 1, 1, false), nullptr);
  EXPECT_TRUE(Playing().empty()) << "the first sound was not stopped";
  // Enabled again so that the inactive object is the one thing left that can prevent the third
  // sound.
  listener->SetEnabled(true);
  ears->SetActive(false);
  EXPECT_EQ(ButtonEvent::PlaySound(*engine, Clip("third"), 1, 1, false), nullptr);
  ears->SetActive(true);
  EXPECT_NE(ButtonEvent::PlaySound(*engine, Clip("fourth"), 1, 1, false), nullptr);
}

TEST_F(SoundPlayerTest, TheListenerIsFoundAgainAfterItsObjectIsDestroyed) {
  ASSERT_NE(ButtonEvent::PlaySound(*engine, Clip("before"), 1, 1, false), nullptr);
  ASSERT_EQ(ButtonEvent::mListener.Get(), ears);
  SceneObject::Destroy(ears);
  Frame();
  // The stored reference turns false by itself once the object is gone, which is what makes the
  // next call search again.
  EXPECT_FALSE(ButtonEvent::mListener);

  SceneObject& newEars = engine->ActiveScene()->CreateObject("LockCamera");
  newEars.AddComponent<AudioListener>();
  AudioSource* source = ButtonEvent::PlaySound(*engine, Clip("after"), 1, 1, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(&source->Object(), &newEars);
  EXPECT_EQ(ButtonEvent::mListener.Get(), &newEars);

  // And after a change of scene.
  engine->RegisterScene("UIScene", [](Scene& s) { s.CreateObject("UICamera").AddComponent<AudioListener>(); });
  engine->LoadSceneAsync("UIScene");
  // The load is asynchronous; after two frames the new scene is in place and the listener of the
  // old one is gone.
  Frames(2);
  source = ButtonEvent::PlaySound(*engine, Clip("scene"), 1, 1, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Object().Name(), "UICamera");
}

TEST_F(SoundPlayerTest, GetActiveIsTrueOnlyForALiveObjectActiveInTheHierarchy) {
  Scene& scene = *engine->ActiveScene();
  SceneObject& on = scene.CreateObject("On");
  SceneObject& off = scene.CreateObject("Off");
  off.SetActive(false);
  SceneObject& parentOff = scene.CreateObject("ParentOff");
  // Never deactivated itself, so its expected false comes from the parent alone.
  SceneObject& child = parentOff.AddChild("Child");
  parentOff.SetActive(false);
  SceneObject& gone = scene.CreateObject("Gone");
  // No frame runs after this, so the object must count as gone immediately.
  SceneObject::Destroy(&gone);
  struct Case {
    const char* name;
    ObjectRef object;
    bool active;
  };
  const Case cases[] = {
      {"empty", nullptr, false}, {"active", &on, true}, {"inactive", &off, false},
      {"under an inactive parent", &child, false}, {"destroyed", &gone, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonEvent::GetActive(c.object), c.active) << c.name;
}

}  // namespace
}  // namespace quandelle
