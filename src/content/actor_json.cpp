/*
 * Turns actor records into JSON by composition: the table view calls the actor view for each
 * record, which in turn calls the two rule views for its nested lists. Keys appear in the order of
 * the assignments, because ordered_json stores members by insertion, so moving a line changes the
 * output. Run-time state such as loaded clips and the placed model is left out.
 */
#include "content/actor_json.h"

namespace quandelle {

namespace {

// An empty optional becomes null, while a present but empty text stays "".
nlohmann::ordered_json OptionalString(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

template <ActorEnum E>
nlohmann::ordered_json NameList(const std::vector<E>& values) {
  // Starting from an explicit array makes an empty list print as [], where a default-constructed
  // value would print as null.
  auto list = nlohmann::ordered_json::array();
  for (E v : values) list.push_back(EnumName(v));
  return list;
}

}  // namespace

nlohmann::ordered_json FingerEventToJson(const FingerEvent& rule) {
  nlohmann::ordered_json j;
  j["type"] = EnumName(rule.type);
  j["parts"] = NameList(rule.parts);
  j["action"] = EnumName(rule.action);
  j["soundNane"] = OptionalString(rule.soundNane);
  return j;
}

nlohmann::ordered_json StepEventToJson(const ScenenStepFinerEvent& rule) {
  nlohmann::ordered_json j;
  j["type"] = EnumName(rule.type);
  j["pares"] = NameList(rule.pares);
  j["step"] = EnumName(rule.step);
  j["objName"] = OptionalString(rule.objName);
  j["stepSoundName"] = OptionalString(rule.stepSoundName);
  j["resetAni"] = rule.resetAni;
  return j;
}

nlohmann::ordered_json ActorToJson(const ARActor& actor) {
  nlohmann::ordered_json j;
  j["name"] = actor.name;
  j["path"] = actor.path;
  j["otherName"] = OptionalString(actor.otherName);
  j["WALK_SPEED"] = actor.WALK_SPEED;
  j["interact"] = EnumName(actor.interact);
  j["stateAllNum"] = actor.stateAllNum;
  j["type"] = EnumName(actor.type);
  j["exisHowlAudio"] = actor.exisHowlAudio;
  j["exisClawAudio"] = actor.exisClawAudio;
  j["mainModelName"] = actor.mainModelName;
  j["buttons"] = actor.buttons;
  auto fingers = nlohmann::ordered_json::array();
  for (const auto& rule : actor.fingerEvents) fingers.push_back(FingerEventToJson(rule));
  j["fingerEvents"] = std::move(fingers);
  auto steps = nlohmann::ordered_json::array();
  for (const auto& rule : actor.stepFineerEvents) steps.push_back(StepEventToJson(rule));
  j["stepFineerEvents"] = std::move(steps);
  j["kind"] = EnumName(actor.kind);
  j["ParticleName"] = OptionalString(actor.ParticleName);
  j["andClassName"] = OptionalString(actor.andClassName);
  j["isResetAni"] = actor.isResetAni;
  j["offset"] = OptionalString(actor.offset);
  j["offset0"] = OptionalString(actor.offset0);
  j["offset1"] = OptionalString(actor.offset1);
  return j;
}

nlohmann::ordered_json ActorTableToJson(const ActorTable& table) {
  auto list = nlohmann::ordered_json::array();
  // InOrder copies the pointers under the table's lock, so no lock is held while formatting, and
  // actors registered meanwhile do not appear.
  for (const ARActor* actor : table.InOrder()) list.push_back(ActorToJson(*actor));
  return list;
}

}  // namespace quandelle
