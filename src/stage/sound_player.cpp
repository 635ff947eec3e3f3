/*
 * Plays clips on audio sources that sit beside the scene's listener. A play request looks up the
 * cached listener, stops every source on its object, then reuses an idle source or adds one.
 */
#include "stage/sound_player.h"

#include "platform/core/preferences.h"

namespace quandelle {

ObjectRef SoundPlayer::mListener;

// ---- the sound player -----------------------------------------------------

AudioListener* SoundPlayer::FindListener(Engine& engine) {
  if (!mListener) {
    AudioListener* found = Audio::Of(engine).FirstListener();
    if (!found) return nullptr;
    // Enabled only when it is found: a listener disabled later stays cached, and PlaySound then
    // returns nullptr.
    found->SetEnabled(true);
    mListener = &found->Object();
  }
  return mListener->GetComponent<AudioListener>();
}

void SoundPlayer::stopAllSounds(Engine& engine) {
  // Stopping is best effort: a scene without a listener has nothing to stop.
  if (AudioListener* listener = FindListener(engine))
    for (auto& component : listener->Object().Components())
      if (auto* source = dynamic_cast<AudioSource*>(component.get())) source->Stop();
}

void SoundPlayer::PauseSound(Engine& engine) {
  if (AudioListener* listener = FindListener(engine))
    for (auto& component : listener->Object().Components())
      if (auto* source = dynamic_cast<AudioSource*>(component.get())) source->Pause();
}

bool SoundPlayer::GetActive(const ObjectRef& go) { return go && go->ActiveInHierarchy(); }

AudioSource* SoundPlayer::PlaySound(Engine& engine, std::shared_ptr<AudioClip> clip, float volume, float pitch,
                                    bool soundLoop) {
  // Stopping comes before the checks, so a muted or empty request still silences the current
  // sound.
  stopAllSounds(engine);
  // An unset preference counts as 1. A setting of 0.02 with a volume of 0.5 gives 0.01, which
  // stays silent.
  if (Preferences::GetFloat("Sound", 1.0f) * volume <= 0.01f || !clip) return nullptr;
  AudioListener* listener = FindListener(engine);
  if (!listener || !listener->Enabled() || !GetActive(&listener->Object())) return nullptr;

  SceneObject& holder = listener->Object();
  AudioSource* source = nullptr;
  // The scan runs to the end, so the last idle source is the one reused.
  for (auto& component : holder.Components())
    if (auto* s = dynamic_cast<AudioSource*>(component.get()); s && !s->IsPlaying()) source = s;
  if (!source) source = &holder.AddComponent<AudioSource>();

  source->pitch = pitch;
  source->SetClip(std::move(clip));
  source->loop = soundLoop;
  if (!source->IsPlaying()) source->Play();
  return source;
}

}  // namespace quandelle
