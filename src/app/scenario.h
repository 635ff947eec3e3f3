// The scenario runner: drives a headless run frame by frame from a script.
//
// A script is a text of one command per line ("#" starts a comment). The
// runner owns no engine; it runs frames through the headless driver it is
// given (driver.h), so that a run is the same on every machine. Words are kept in a table so
// each subsystem adds its own (AddWord). An unknown word, a bad argument or
// a missing object stops the run: Run() returns 2 after one line on stderr
// naming the file and line. Main thread.
#pragma once

#include <functional>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/core/engine.h"

namespace quandelle {

// A scenario line that cannot be carried out.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScenarioRunner {
 public:
  using Args = std::vector<std::string>;
  using Word = std::function<void(ScenarioRunner&, const Args&)>;

  explicit ScenarioRunner(HeadlessDriver& driver);

  // Adds or replaces the handler of `word`; args are the line's other words.
  void AddWord(const std::string& word, Word handler);

  // Runs the script; 0 when every line was carried out, 2 otherwise.
  int Run(std::istream& script, const std::string& fileName);

  // Runs frames; stops early when the app asked to quit.
  void RunFrames(long count);
  // Runs frames until `seconds` (0 to kMaxWaitSeconds) of virtual time have
  // passed; throws ScenarioError when that is more than kMaxFrames frames.
  void Wait(double seconds);
  bool Quit() const { return driver_.GetEngine().QuitRequested(); }
  // The engine the script drives.
  Engine& GetEngine() const { return driver_.GetEngine(); }

  // Writes one line of output (a dump) to stdout, in order with the log.
  static void Print(const std::string& line);

  // The bounds of the words' numbers (docs/scenario.md): frames per line,
  // seconds of one wait, pixels of one pinch or drag step, world units of a
  // tap point.
  static constexpr long kMaxFrames = 1'000'000;
  static constexpr double kMaxWaitSeconds = 10'000;
  static constexpr double kMaxGesturePixels = 100'000;
  static constexpr double kMaxTapCoordinate = 1'000'000;

  // Argument helpers: the number `s` if it lies within [min, max], else a
  // ScenarioError naming `what` ("wait: SECONDS") and the bounds.
  static long ToLong(const std::string& s, long min, long max, const std::string& what);
  static double ToDouble(const std::string& s, double min, double max, const std::string& what);
  // ToDouble within the range of a float.
  static float ToFloat(const std::string& s, double min, double max, const std::string& what);
  static void Expect(const Args& args, size_t min, size_t max, const char* usage);

 private:
  HeadlessDriver& driver_;
  std::map<std::string, Word> words_;
};

}  // namespace quandelle
