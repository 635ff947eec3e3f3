#include "content/actor_rules.h"

#include <set>

namespace quandelle {

std::string ModelPackageFile(const ARActor& a, int variant) {
  if (a.interact == INTERACT::RADOM) return a.otherName.value_or("") + std::to_string(variant) + ".pak3d";
  return a.mainModelName + ".pak3d";
}

std::vector<std::string> ModelPackageFiles(const ARActor& a) {
  if (a.interact != INTERACT::RADOM) return {ModelPackageFile(a, 0)};
  std::vector<std::string> files;
  for (int n = 1; n <= kRandomVariants; ++n) files.push_back(ModelPackageFile(a, n));
  return files;
}

std::shared_ptr<AudioClip>* ClipIn(ARActor& actor, SoundSlot slot) {
  const auto i = static_cast<size_t>(slot.index);
  switch (slot.record) {
    case SoundSlot::Record::Function: return actor.function.Slot(slot.index);
    case SoundSlot::Record::StringStep: return actor.stringStep.Slot(slot.index);
    case SoundSlot::Record::TapRule:
      return slot.index >= 0 && i < actor.fingerEvents.size() ? &actor.fingerEvents[i].sound : nullptr;
    case SoundSlot::Record::StepRule:
      return slot.index >= 0 && i < actor.stepFineerEvents.size() ? &actor.stepFineerEvents[i].stepSound : nullptr;
  }
  return nullptr;
}

namespace {

using Record = SoundSlot::Record;

class SoundList {
 public:
  // A sound loaded while its own slot is empty.
  void Into(Record record, int index, std::string file, std::string role) {
    const SoundSlot slot{record, index};
    sounds_.push_back({std::move(file), slot, slot, ActorSound::WhenLoaded::Nothing, 0, std::move(role)});
  }
  ActorSound& Last() { return sounds_.back(); }
  std::vector<ActorSound> Take() { return std::move(sounds_); }

 private:
  std::vector<ActorSound> sounds_;
};

// The Function slots by name.
constexpr int kNarrate = 1, kChinese = 2, kEnglish = 3, kClaw = 4, kHowl = 5, kMachineSound = 6, kSong = 7;
// The StringStep slots of the start and end voice-overs; stage n is slot n.
constexpr int kStartVoiceover = 6, kEndVoiceover = 7;

void KindSounds(const ARActor& a, SoundList& list) {
  auto machine = [&](const char* file) { list.Into(Record::Function, kMachineSound, file, "its machine sound"); };
  switch (a.kind) {
    case KIND::ANIMAL:
      list.Into(Record::Function, kHowl, "sound.mp3", "its howl");
      // exisHowlAudio plays no part: the howl is always asked for.
      if (a.exisClawAudio) list.Into(Record::Function, kClaw, "Claw.mp3", "its claw sound");
      break;
    case KIND::VEHICLE: machine("Car.mp3"); break;
    case KIND::AIRCRAFT: machine("Flight.mp3"); break;
    case KIND::WEAPON: machine("Fire.mp3"); break;
    case KIND::SHIP: machine("Ship.mp3"); break;
    default: break;
  }
}

}  // namespace

std::vector<ActorSound> ActorSounds(const ARActor& a) {
  SoundList list;
  switch (a.interact) {
    case INTERACT::AND:
      // Among tap actors only animals speak and have kind sounds.
      if (a.kind == KIND::ANIMAL) {
        list.Into(Record::Function, kNarrate, "Show.mp3", "its narration");
        list.Into(Record::Function, kChinese, a.mainModelName + "_ch.MP3", "its name in Chinese");
        list.Into(Record::Function, kEnglish, a.mainModelName + "_en.MP3", "its name in English");
        KindSounds(a, list);
      }
      for (size_t i = 0; i < a.fingerEvents.size(); ++i)
        if (a.fingerEvents[i].soundNane)
          list.Into(Record::TapRule, static_cast<int>(i), *a.fingerEvents[i].soundNane,
                    "the sound of tap rule " + std::to_string(i + 1));
      break;
    case INTERACT::STRING:
      list.Into(Record::Function, kNarrate, "Narrate.mp3", "its narration");
      list.Into(Record::Function, kChinese, "Chinese.mp3", "its name in Chinese");
      list.Into(Record::Function, kEnglish, "English.mp3", "its name in English");
      KindSounds(a, list);
      list.Into(Record::StringStep, kStartVoiceover, "start.mp3", "the start voice-over");
      list.Into(Record::StringStep, kEndVoiceover, "end.mp3", "the end voice-over");
      // The stage voice-overs are loaded again on every show.
      for (int n = 1; n <= a.stateAllNum; ++n) {
        list.Into(Record::StringStep, n, std::to_string(n) + "step.mp3", "the voice-over of step " + std::to_string(n));
        list.Last().skipWhenLoaded.reset();
      }
      break;
    case INTERACT::RADOM:
      // The sound of the variant drawn replaces the machine sound on every
      // show; a random actor never has a song, so the test on it never skips.
      for (int n = 1; n <= kRandomVariants; ++n) {
        list.Into(Record::Function, kMachineSound, a.otherName.value_or("") + std::to_string(n) + ".mp3",
                  "the sound of variant " + std::to_string(n));
        list.Last().skipWhenLoaded = SoundSlot{Record::Function, kSong};
        list.Last().variant = n;
      }
      // Heard from the second show on: the first one only loads it.
      list.Into(Record::Function, kNarrate, "say.mp3", "its narration");
      list.Last().whenLoaded = ActorSound::WhenLoaded::Play;
      break;
    case INTERACT::OTHER:
      // Plays looped once loaded (the Function loader's slot 7), or at once.
      list.Into(Record::Function, kSong, "song.mp3", "its song");
      list.Last().whenLoaded = ActorSound::WhenLoaded::PlayLooped;
      for (size_t i = 0; i < a.stepFineerEvents.size(); ++i)
        if (a.stepFineerEvents[i].stepSoundName)
          list.Into(Record::StepRule, static_cast<int>(i), *a.stepFineerEvents[i].stepSoundName,
                    "the sound of step rule " + std::to_string(i + 1));
      break;
    case INTERACT::ALONE: break;
  }
  return list.Take();
}

std::string ClipOf(ActionButton b) {
  const char* clip = RuleOf(b).clip;
  return clip ? clip : "";
}

const std::vector<std::string>& KnownClipNames() {
  static const std::vector<std::string> names = [] {
    std::set<std::string> k{kIdleClip, kWalkClip, kRandomTapClip};
    for (const ButtonRule& b : kActionButtons)
      if (b.clip) k.emplace(b.clip);
    for (auto n : EnumInfo<ACTION>::names) k.emplace(n);
    for (auto n : EnumInfo<ScenenStateStep>::names) {
      k.emplace(n);
      k.emplace(std::string(n) + "R");
    }
    return std::vector<std::string>(k.begin(), k.end());
  }();
  return names;
}

}  // namespace quandelle
