// The actor definitions of a book: the enumerations that the actor set file
// and the animation clips are written in, the records `ARActor`,
// `FingerEvent`, `ScenenStepFinerEvent`, `Function` and `StringStep`, and the
// process-wide actor table that maps an actor name to its record.
//
// Records are made once by the actor set file reader (actor_set_reader.h),
// completely built before they are registered, and from then on owned by the
// `ActorTable`; everything else (stage, presenters, tracking handlers) holds a
// plain pointer or reference to the record in the table and never copies it.
// Definition members are not changed after registration; run-time members
// (`MainModel`, `acting`, `step`, the clips) are used on the main thread only.
// The table itself is safe for one writer thread (the loader worker) and any
// number of concurrent reader threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/scene_object.h"

namespace quandelle {

// Decoded sound clip; defined by the audio facilities. Records only hold
// shared references to clips that the sound loaders filled in.
class AudioClip;

// ---------------------------------------------------------------------------
// Enumerations. Each is a 32-bit integer with fixed values; the enumerator
// name is the word used in the actor set file and, for ACTION and
// ScenenStateStep, the name of the animation clip.
//
// The zone enumerations have an enumerator whose name is "NULL". That word is
// the C null-pointer macro, so in C++ it is spelled `NULL_`; EnumName() and
// EnumFromName() use the name "NULL", which is what files and logs contain.
// ---------------------------------------------------------------------------

enum class INTERACT : int32_t { STRING = 0, AND = 1, ALONE = 2, RADOM = 3, OTHER = 4 };

enum class KIND : int32_t {
  HUMAN = 0,
  ANIMAL = 1,
  BIRD = 2,
  AQUATIC = 3,
  INSECT = 4,
  PLANT = 5,
  VEHICLE = 6,
  AIRCRAFT = 7,
  ELECTRICAL = 8,
  WEAPON = 9,
  FOOD = 10,
  SHIP = 11,
  OTHEROBJECT = 12,
};

enum class ACTION : int32_t {
  STANDBY = 0,
  STAND = 1,
  WALK = 2,
  RUN = 3,
  CATCH = 4,
  SEAT = 5,
  LIE = 6,
  JUMP = 7,
  EAT = 8,
  SOUND = 9,
  SMILE = 10,
  CRY = 11,
  DIE = 12,
  ROLL = 13,
  FEAR = 14,
  FIGHT = 15,
  DEFENSE = 16,
  FIRE = 17,
};

enum class FingerType : int32_t { TOUCH = 0, DOUBLETOUCH = 1, SWIPE = 2 };

enum class PartOfBody : int32_t { NULL_ = 0, HEAD = 1, BODY = 2, BUTT = 3, TAIL = 4 };

enum class PartOfScene : int32_t { NULL_ = 0, ONE = 1, TWO = 2, THREE = 3, FOUR = 4, FIVE = 5 };

enum class ScenenStateStep : int32_t { A1 = 0, A2 = 1, A3 = 2, A4 = 3, A5 = 4 };

enum class ACTOR_TYPE : int32_t { MODEL = 0, VIDEO = 1 };

// Names of the enumerators, indexed by value (every enumeration above runs
// from 0 without gaps).
template <class E>
struct EnumInfo;

#define QUANDELLE_ENUM_INFO(E, ...)                                   \
  template <>                                                         \
  struct EnumInfo<E> {                                                \
    static constexpr std::string_view typeName = #E;                  \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

QUANDELLE_ENUM_INFO(INTERACT, "STRING", "AND", "ALONE", "RADOM", "OTHER");
QUANDELLE_ENUM_INFO(KIND, "HUMAN", "ANIMAL", "BIRD", "AQUATIC", "INSECT", "PLANT", "VEHICLE",
                    "AIRCRAFT", "ELECTRICAL", "WEAPON", "FOOD", "SHIP", "OTHEROBJECT");
QUANDELLE_ENUM_INFO(ACTION, "STANDBY", "STAND", "WALK", "RUN", "CATCH", "SEAT", "LIE", "JUMP",
                    "EAT", "SOUND", "SMILE", "CRY", "DIE", "ROLL", "FEAR", "FIGHT", "DEFENSE",
                    "FIRE");
QUANDELLE_ENUM_INFO(FingerType, "TOUCH", "DOUBLETOUCH", "SWIPE");
QUANDELLE_ENUM_INFO(PartOfBody, "NULL", "HEAD", "BODY", "BUTT", "TAIL");
QUANDELLE_ENUM_INFO(PartOfScene, "NULL", "ONE", "TWO", "THREE", "FOUR", "FIVE");
QUANDELLE_ENUM_INFO(ScenenStateStep, "A1", "A2", "A3", "A4", "A5");
QUANDELLE_ENUM_INFO(ACTOR_TYPE, "MODEL", "VIDEO");

#undef QUANDELLE_ENUM_INFO

template <class E>
concept ActorEnum = requires { EnumInfo<E>::names; };

// The enumerator name of `value`. A value without a name (the file may give
// any number) prints as its decimal number, e.g. "7".
template <ActorEnum E>
std::string EnumName(E value) {
  const auto v = static_cast<int32_t>(value);
  const auto& names = EnumInfo<E>::names;
  if (v >= 0 && static_cast<size_t>(v) < names.size()) return std::string(names[v]);
  return std::to_string(v);
}

// The value whose enumerator name is exactly `name` (letter case included),
// or nothing.
template <ActorEnum E>
std::optional<E> EnumFromName(std::string_view name) {
  const auto& names = EnumInfo<E>::names;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(static_cast<int32_t>(i));
  return std::nullopt;
}

// "HEAD, BODY, ..." for messages.
template <ActorEnum E>
std::string EnumNameList() {
  std::string list;
  for (auto name : EnumInfo<E>::names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// ---------------------------------------------------------------------------
// Records. Plain classes with public members, in the declared order of the
// actor definition; an absent text is an empty optional.
// ---------------------------------------------------------------------------

// One tap rule: a tap on one of `parts` plays the clip of `action` and the
// sound `soundNane` of the actor's folder.
struct FingerEvent {
  FingerType type = FingerType::TOUCH;
  std::vector<PartOfBody> parts;  // exactly the items of the file, duplicates included
  ACTION action = ACTION::STANDBY;
  std::shared_ptr<AudioClip> sound;     // loaded on show; null until then or when there is none
  std::optional<std::string> soundNane;  // file name within the actor folder
};

// One step rule: a tap on one of the scene zones `pares` plays the stage
// clip `step` on the child object `objName` of the model.
struct ScenenStepFinerEvent {
  FingerType type = FingerType::TOUCH;
  std::vector<PartOfScene> pares;
  ScenenStateStep step = ScenenStateStep::A1;
  std::shared_ptr<AudioClip> stepSound;
  std::optional<std::string> objName;
  std::optional<std::string> stepSoundName;
  bool resetAni = false;
};

// The actor's sound clips, each null until loaded or when its file is
// missing. The loaders address them by slot number 1 to 7.
struct Function {
  std::shared_ptr<AudioClip> Narrate;       // slot 1
  std::shared_ptr<AudioClip> Chinese;       // slot 2
  std::shared_ptr<AudioClip> English;       // slot 3
  std::shared_ptr<AudioClip> Claw;          // slot 4
  std::shared_ptr<AudioClip> Howl;          // slot 5
  std::shared_ptr<AudioClip> MachineSound;  // slot 6
  std::shared_ptr<AudioClip> Song;          // slot 7

  // The member of slot `index`, or nullptr for an index outside 1 to 7.
  std::shared_ptr<AudioClip>* Slot(int index);
};

// The voice-over clips of a step-story actor; stage n plays slot n.
struct StringStep {
  std::shared_ptr<AudioClip> StartVoiceover;  // slot 6
  std::shared_ptr<AudioClip> OneStepAC;       // slot 1
  std::shared_ptr<AudioClip> TwoSetpAC;       // slot 2
  std::shared_ptr<AudioClip> ThreeSetpAC;     // slot 3
  std::shared_ptr<AudioClip> FourSetpAC;      // slot 4
  std::shared_ptr<AudioClip> FiveSetpAC;      // slot 5
  std::shared_ptr<AudioClip> EndVoiceover;    // slot 7

  // The member of slot `index`, or nullptr for an index outside 1 to 7.
  std::shared_ptr<AudioClip>* Slot(int index);
};

// The definition and run-time state of one actor. Not copyable: there is one
// record per actor, shared by reference.
class ARActor {
 public:
  ARActor() = default;
  ARActor(const ARActor&) = delete;
  ARActor& operator=(const ARActor&) = delete;

  std::string name;                     // table key; base name of the actor's targets
  std::string path;                     // actor folder, ends in "/"
  std::optional<std::string> otherName;  // the file's otherPath, when given
  float WALK_SPEED = 40;                // world units per second
  INTERACT interact = INTERACT::AND;
  int32_t stateAllNum = 0;  // stages of a STRING actor
  ACTOR_TYPE type = ACTOR_TYPE::MODEL;
  bool exisHowlAudio = false;
  bool exisClawAudio = false;
  std::string mainModelName;  // base name of the ".pak3d" in `path`
  ObjectRef MainModel;        // the placed model while shown
  std::vector<std::string> buttons;
  std::vector<FingerEvent> fingerEvents;
  std::vector<ScenenStepFinerEvent> stepFineerEvents;
  KIND kind = KIND::OTHEROBJECT;
  ACTION acting = ACTION::STANDBY;
  ScenenStateStep step = ScenenStateStep::A1;
  std::optional<std::string> ParticleName;
  Function function;
  StringStep stringStep;
  std::optional<std::string> andClassName;
  bool isResetAni = false;
  std::optional<std::string> offset;   // placement on the target named `name`
  std::optional<std::string> offset0;  // on `name` + "_0"
  std::optional<std::string> offset1;  // on `name` + "_1"

  // The placement member that applies to a target of this actor: the target
  // name is split at every "_"; with no "_" it is `offset`, with "0" as the
  // second part `offset0`, with "1" `offset1`; otherwise none (nullptr).
  const std::optional<std::string>* OffsetForTarget(std::string_view targetName) const;
};

// The actor name a target belongs to: the target name up to its first "_",
// or the whole name when it has none.
std::string_view TargetBaseName(std::string_view targetName);

// Raised by ActorTable::Register for a name that is already registered.
class DuplicateActorError : public std::runtime_error {
 public:
  DuplicateActorError(std::string name, std::string existingPath);
  const std::string& name() const { return name_; }
  // `path` of the record registered first under that name.
  const std::string& existingPath() const { return existingPath_; }

 private:
  std::string name_;
  std::string existingPath_;
};

// The process-wide map from actor name to record (held by the stage as
// `ARStage::Actors`). Records are owned here for the whole run and never
// removed, so the pointers handed out stay valid. One writer thread and any
// number of reader threads may use it at the same time; a record is visible
// to readers only once it has been registered complete.
class ActorTable {
 public:
  ActorTable() = default;
  ActorTable(const ActorTable&) = delete;
  ActorTable& operator=(const ActorTable&) = delete;

  // Takes ownership of a finished record and adds it under its `name`.
  // Throws DuplicateActorError (and drops the record) when the name is
  // already registered.
  ARActor& Register(std::unique_ptr<ARActor> actor);

  // The record named exactly `name`, or nullptr.
  ARActor* Find(std::string_view name) const;
  // The record of an image target (see TargetBaseName), or nullptr.
  ARActor* FindByTarget(std::string_view targetName) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }

  // All records in registration order (a snapshot of the pointers).
  std::vector<ARActor*> InOrder() const;
  size_t Size() const;

  // Tests only: drops every record. Pointers handed out before are invalid
  // afterwards; no other thread may use the table meanwhile.
  void ResetForTesting();

 private:
  mutable std::shared_mutex mutex_;  // guards byName_ and order_
  std::map<std::string, std::unique_ptr<ARActor>, std::less<>> byName_;
  std::vector<ARActor*> order_;
};

}  // namespace quandelle
