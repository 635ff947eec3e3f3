// ButtonEvent: the control panel of the AR scene, and the app's sound
// player.
//
// The sound player is process-wide and enforces one voice at a time: every
// PlaySound first stops every sound that is playing. All sounds play on
// audio sources of the object that carries the scene's audio listener.
// Main thread only.
#pragma once

#include <memory>

#include "platform/audio.h"
#include "platform/behaviour.h"

namespace quandelle {

class ButtonEvent : public Behaviour {
 public:
  // The scene's listener object; found on first use and again once its
  // object has gone (a scene change).
  static ObjectRef mListener;

  // Stops every sound, then plays `clip` at `pitch`, looping when
  // `soundLoop`, unless the clip is empty or the user's "Sound" volume times
  // `volume` is not above 0.01. Returns the source that plays, or nullptr.
  static AudioSource* PlaySound(std::shared_ptr<AudioClip> clip, float volume, float pitch, bool soundLoop);
  static void stopAllSounds();
  static void PauseSound();
  // Whether `go` exists and is active in the scene hierarchy.
  static bool GetActive(const ObjectRef& go);

 private:
  static AudioListener* FindListener();
};

}  // namespace quandelle
