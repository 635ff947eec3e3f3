// JSON views of actor records, for the `actors` command and the scenario
// `dump` words: one object per actor with exactly the definition members the
// actor set file fills, in declared order. Enumerations are written as their
// enumerator names, absent texts as null.
//
// Pure functions; any thread may call them on records it may read.
#pragma once

#include <nlohmann/json.hpp>

#include "content/actor_model.h"

namespace quandelle {

nlohmann::ordered_json FingerEventToJson(const FingerEvent& rule);
nlohmann::ordered_json StepEventToJson(const ScenenStepFinerEvent& rule);
// Keys: name, path, otherName, WALK_SPEED, interact, stateAllNum, type,
// exisHowlAudio, exisClawAudio, mainModelName, buttons, fingerEvents,
// stepFineerEvents, kind, ParticleName, andClassName, isResetAni, offset,
// offset0, offset1.
nlohmann::ordered_json ActorToJson(const ARActor& actor);
// An array of ActorToJson, in registration order.
nlohmann::ordered_json ActorTableToJson(const ActorTable& table);

}  // namespace quandelle
