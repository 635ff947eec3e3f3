/*
 * Reads a script line by line, splits each line at white space and calls the handler that the
 * line's first word finds in a table. The constructor fills the table with the general words, and
 * other code adds more through AddWord. Handlers check their arguments with the static helpers,
 * which throw ScenarioError; RunLine turns an exception into one line on stderr and false, and Run
 * turns that into 2. Frames go through RunFrames and Wait, which run them on the driver or,
 * without one, only add them to a count.
 */
#include "app/scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/view/input.h"
#include "platform/core/preferences.h"
#include "platform/core/text.h"
#include "stage/ar_stage.h"

namespace quandelle {
namespace {

nlohmann::ordered_json ActorName(const ARActor* actor) {
  return actor ? nlohmann::ordered_json(actor->name) : nlohmann::ordered_json(nullptr);
}

void DumpStage() {
  nlohmann::ordered_json j;
  j["MainActor"] = ActorName(ARStage::MainActor);
  j["currentActor"] = ActorName(ARStage::currentActor);
  j["allowTouch"] = ARStage::allowTouch;
  j["hasTarget"] = ARStage::hasTarget;
  j["islockScreen"] = ARStage::islockScreen;
  j["state"] = ARStage::state;
  ScenarioRunner::Print(j.dump());
}

}  // namespace

// The other constructor leaves driver_ null and fills the table; the handlers look at driver_ only
// when they are called, so setting it afterwards is early enough.
ScenarioRunner::ScenarioRunner(HeadlessDriver& driver) : ScenarioRunner(driver.GetEngine(), driver.Step()) {
  driver_ = &driver;
}

ScenarioRunner::ScenarioRunner(Engine& engine, float step) : engine_(engine), driver_(nullptr), step_(step) {
  AddWord("frames", [](ScenarioRunner& r, const Args& a) {
    Expect(a, 1, 1, "frames N");
    r.RunFrames(ToLong(a[0], 0, kMaxFrames, "frames: N"));
  });
  AddWord("wait", [](ScenarioRunner& r, const Args& a) {
    Expect(a, 1, 1, "wait SECONDS");
    r.Wait(ToDouble(a[0], 0, kMaxWaitSeconds, "wait: SECONDS"));
  });
  AddWord("key", [](ScenarioRunner& r, const Args& a) {
    Expect(a, 1, 1, "key escape");
    if (a[0] != "escape") throw ScenarioError("key: unknown key \"" + a[0] + "\" (known: escape)");
    Input::Of(r.GetEngine()).QueueKeyUp(Key::Escape);
    r.RunFrames(1);
  });
  AddWord("pref", [](ScenarioRunner&, const Args& a) {
    Expect(a, 2, 3, "pref float KEY VALUE | pref string KEY VALUE | pref delete KEY");
    // Expect has let two or three words through, so keyword and count are tested together: "pref
    // float KEY" ends in the last branch. A string value is one word, as a line is split at white
    // space.
    if (a[0] == "float" && a.size() == 3) {
      Preferences::SetFloat(a[1], ToFloat(a[2], -std::numeric_limits<float>::max(),
                                          std::numeric_limits<float>::max(), "pref float: VALUE"));
    } else if (a[0] == "string" && a.size() == 3) {
      Preferences::SetString(a[1], a[2]);
    } else if (a[0] == "delete" && a.size() == 2) {
      Preferences::DeleteKey(a[1]);
    } else {
      throw ScenarioError("pref: expected pref float KEY VALUE | pref string KEY VALUE | pref delete KEY");
    }
    Preferences::Save();
  });
  AddWord("dump", [](ScenarioRunner& r, const Args& a) {
    if (a.empty()) throw ScenarioError("dump: what to dump is missing");
    // Dumps share the table under a key with a space: "dump stage" arrives here as the argument
    // "stage" and is looked up as "dump stage". RunLine looks up single words only, so it cannot
    // reach these entries itself.
    auto it = r.words_.find("dump " + a[0]);
    if (it == r.words_.end()) throw ScenarioError("dump: unknown dump \"" + a[0] + "\"");
    it->second(r, Args(a.begin() + 1, a.end()));
  });
  AddWord("dump stage", [](ScenarioRunner&, const Args& a) {
    Expect(a, 0, 0, "dump stage");
    DumpStage();
  });
}

void ScenarioRunner::AddWord(const std::string& word, Word handler) { words_[word] = std::move(handler); }

// With a driver the frames are over on return; without one they are still to come, so a handler
// must not read their results here.
void ScenarioRunner::RunFrames(long count) {
  if (driver_) driver_->RunFrames(count);
  else asked_ += count;
}

void ScenarioRunner::Wait(double seconds) {
  // The driver turns the time into a whole number of frames: bound it first.
  if (!(seconds >= 0 && seconds / step_ <= static_cast<double>(kMaxFrames))) {
    std::ostringstream text;
    text << "wait: " << seconds << " seconds are more than " << kMaxFrames << " frames";
    throw ScenarioError(text.str());
  }
  if (driver_) driver_->RunFor(seconds);
  else asked_ += HeadlessDriver::FramesFor(seconds, step_);
}

void ScenarioRunner::Print(const std::string& line) {
  // Line and newline go out in one write and are flushed at once, so that a later line on stderr
  // does not overtake them.
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace {

// "a whole number from 0 to 1000000", for messages.
std::string Bounds(const char* kind, double min, double max) {
  std::ostringstream text;
  // With the default precision of 6 the bound 1000000 would print as 1e+06.
  text.precision(7);
  text << kind << " from " << min << " to " << max;
  return text.str();
}

}  // namespace

long ScenarioRunner::ToLong(const std::string& s, long min, long max, const std::string& what) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that does not fit, so "12x" gives 12 with `end` at the
  // x and is refused here; a number too large for a long sets `ec`.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < min || v > max) {
    throw ScenarioError(what + " must be " +
                        Bounds("a whole number", static_cast<double>(min), static_cast<double>(max)) + ", not \"" +
                        s + "\"");
  }
  return v;
}

double ScenarioRunner::ToDouble(const std::string& s, double min, double max, const std::string& what) {
  const std::optional<double> v = WholeNumber(s);
  // NaN fails both comparisons.
  if (!v || !(*v >= min && *v <= max)) {
    throw ScenarioError(what + " must be " + Bounds("a number", min, max) + ", not \"" + s + "\"");
  }
  return *v;
}

float ScenarioRunner::ToFloat(const std::string& s, double min, double max, const std::string& what) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // The bounds are cut to the float range first, because casting a double beyond it, such as 1e39,
  // is undefined.
  return static_cast<float>(ToDouble(s, std::max(min, -kFloatMax), std::min(max, kFloatMax), what));
}

void ScenarioRunner::Expect(const Args& args, size_t min, size_t max, const char* usage) {
  if (args.size() < min || args.size() > max) throw ScenarioError(std::string("usage: ") + usage);
}

int ScenarioRunner::Run(std::istream& script, const std::string& fileName) {
  std::string line;
  int number = 0;
  // A quit ends the script with 0 even when lines are left. Blank and comment lines are counted
  // too, so the number matches the file.
  while (std::getline(script, line) && !Quit())
    if (!RunLine(line, fileName, ++number)) return 2;
  return 0;
}

bool ScenarioRunner::RunLine(const std::string& line, const std::string& fileName, int number) {
  // A comment is a line whose first word starts with "#" ("#Tag" names a
  // tag elsewhere on a line).
  if (auto first = line.find_first_not_of(" \t"); first != std::string::npos && line[first] == '#') return true;
  std::istringstream words(line);
  Args args;
  for (std::string w; words >> w;) args.push_back(w);
  if (args.empty()) return true;
  // Copied before the erase, which moves the arguments down over the front.
  std::string word = args.front();
  args.erase(args.begin());
  auto it = words_.find(word);
  try {
    // Thrown inside the try, so that an unknown word is reported like a handler's error. What a
    // handler did before it threw is not undone.
    if (it == words_.end())
      throw ScenarioError("unknown word \"" + word + "\"");
    it->second(*this, args);
  } catch (const std::exception& e) {
    std::cerr << fileName << ":" << number << ": " << e.what() << '\n';
    return false;
  }
  return true;
}

}  // namespace quandelle
