// The actor rules: what an actor's interaction style and kind, its rules and
// its buttons ask of the actor's folder and model. Which sound files a show
// loads, into which slot and when; which panel button plays which clip and
// sound and shows which effect; which clips and objects the stage and the
// presenter look for. The presenter (loading), the panel (playing) and the
// book checker (asking for the files and clips before anyone plays) all read
// these, so each rule is written here once.
//
// Plain constant data and pure functions of a record: any thread may call
// them; they change nothing.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/actor_model.h"

namespace quandelle {

// ---- model packages -------------------------------------------------------------

// A random actor's number of model variants; a show draws one, from 1.
inline constexpr int kRandomVariants = 5;

// The model package file of `actor` in its folder: for a random actor the
// one of `variant` (otherName + N + ".pak3d"), else mainModelName + ".pak3d".
std::string ModelPackageFile(const ARActor& actor, int variant);

// Every package a show of `actor` may load: each variant of a random actor.
std::vector<std::string> ModelPackageFiles(const ARActor& actor);

// ---- sounds ------------------------------------------------------------------

// Where a loaded sound is kept in the actor's record.
struct SoundSlot {
  enum class Record { Function, StringStep, TapRule, StepRule };
  Record record = Record::Function;
  // Function and StringStep: the loader's slot number, 1 to 7; TapRule and
  // StepRule: the rule's position in its list, from 0.
  int index = 0;

  bool operator==(const SoundSlot&) const = default;
};

// The clip held in `slot` of `actor`, or nullptr for a slot the record does
// not have.
std::shared_ptr<AudioClip>* ClipIn(ARActor& actor, SoundSlot slot);

// One sound file a show of the actor may load.
struct ActorSound {
  // What a show does when `skipWhenLoaded` already holds a clip.
  enum class WhenLoaded { Nothing, Play, PlayLooped };

  std::string file;  // in the actor's folder
  SoundSlot slot;    // where the decoded clip goes
  // The load is skipped while this slot holds a clip (usually `slot`
  // itself); nothing: the file is loaded on every show.
  std::optional<SoundSlot> skipWhenLoaded;
  WhenLoaded whenLoaded = WhenLoaded::Nothing;  // what plays instead, at once
  // A random actor's variant (1 to 5) whose show loads it; 0: every show.
  int variant = 0;
  std::string role;  // what it is, for messages: "its narration"
};

// The sounds a show of `actor` loads, in the order the loads start: the
// style's own sounds, its kind's sounds where the style loads them, the
// voice-overs of a story, the sounds its tap or step rules name.
std::vector<ActorSound> ActorSounds(const ARActor& actor);

// ---- the control panel ---------------------------------------------------------

// The effect a panel button switches on while it acts.
enum class ButtonEffect {
  None,
  Movement,  // the child kMovementEffect of the object ARActor::ParticleName names
  Fire,      // the model's direct child kFireEffect
};

inline constexpr const char* kMovementEffect = "particle";
inline constexpr const char* kFireEffect = "fireParticle";

// One button of the panel and what it needs of the main actor.
struct ButtonRule {
  const char* name;  // the button object's name, as <button> names it
  const char* clip;  // the model's root clip it plays; nullptr: none
  ButtonEffect effect;
  int sound;  // the Function slot it plays (1 to 7); 0: none
};

// The action buttons, in the order of the panel's right-hand column
// (ButtonEvent::RightButtons): an actor shows those its `buttons` list names.
enum class ActionButton { Claw, Howl, Fly, Up, Down, TurnLeft, TurnRight, Flight, Ship, CarDrive, Fire };
inline constexpr std::array<ButtonRule, 11> kActionButtons = {{
    {"ClawButton", "WALK", ButtonEffect::None, 4},
    {"HowlButton", "SOUND", ButtonEffect::None, 5},
    {"FlyButton", nullptr, ButtonEffect::None, 0},
    {"UpButton", "Flight", ButtonEffect::Movement, 6},
    {"DownButton", "Flight", ButtonEffect::Movement, 6},
    {"LeftButton", nullptr, ButtonEffect::None, 0},
    {"RightButton", nullptr, ButtonEffect::None, 0},
    {"FlightButton", "Flight", ButtonEffect::Movement, 6},
    {"ShipButton", "Ship", ButtonEffect::Movement, 6},
    {"CarDriveButton", "A1", ButtonEffect::Movement, 6},
    {"FireButton", "Fire", ButtonEffect::Fire, 6},
}};

// The speech buttons, in the order of the left-hand column
// (ButtonEvent::LeftButtons): shown for every actor, never listed in a set
// file.
enum class SpeechButton { Chinese, English, Description };
inline constexpr std::array<ButtonRule, 3> kSpeechButtons = {{
    {"ChineseButton", nullptr, ButtonEffect::None, 2},
    {"EnglishButton", nullptr, ButtonEffect::None, 3},
    {"DescriptionButton", nullptr, ButtonEffect::None, 1},
}};

constexpr const ButtonRule& RuleOf(ActionButton b) { return kActionButtons[static_cast<size_t>(b)]; }
constexpr const ButtonRule& RuleOf(SpeechButton b) { return kSpeechButtons[static_cast<size_t>(b)]; }

// The clip `b` plays, as a string for the animation's lookups.
std::string ClipOf(ActionButton b);

// ---- clips and objects of the stage and the presenter ----------------------------

inline constexpr const char* kIdleClip = "STANDBY";       // an animal's idle, looped
inline constexpr const char* kWalkClip = "WALK";          // an animal walking to a tapped point
inline constexpr const char* kRandomTapObject = "box";    // what a tap on a random actor hits
inline constexpr const char* kRandomTapClip = "Action";   // what that tap plays

// Every clip name the player asks a model for: the ACTION and stage names,
// the stages' reset clips ("A1R"...), and the literal clips above and of the
// buttons.
const std::vector<std::string>& KnownClipNames();

}  // namespace quandelle
