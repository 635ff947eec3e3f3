// SoundPlayer: the app's sound player, one voice at a time.
//
// Every sound of the AR scene goes through these process-wide operations,
// each given the engine whose scene holds the listener: PlaySound first
// stops every sound that is playing, so a new voice always cuts off the one
// before. All sounds play on audio sources of the object
// that carries the scene's audio listener. The panel's ButtonEvent offers
// the same operations under its own name; this class sits below the panel
// so that the stage and the presenters can play sounds without it.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/media/audio.h"
#include "platform/core/scene_object.h"

namespace quandelle {

class SoundPlayer {
 public:
  // The scene's listener object; found in the engine of the first use and
  // again once its object has gone (a scene change).
  static ObjectRef mListener;

  // Stops every sound, then plays `clip` at `pitch`, looping when
  // `soundLoop`, unless the clip is empty or the user's "Sound" volume times
  // `volume` is not above 0.01. Returns the source that plays, or nullptr.
  static AudioSource* PlaySound(Engine& engine, std::shared_ptr<AudioClip> clip, float volume, float pitch,
                                bool soundLoop);
  static void stopAllSounds(Engine& engine);
  static void PauseSound(Engine& engine);
  // Whether `go` exists and is active in the scene hierarchy.
  static bool GetActive(const ObjectRef& go);

 private:
  static AudioListener* FindListener(Engine& engine);
};

}  // namespace quandelle
