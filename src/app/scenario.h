// The scenario runner: drives a headless run frame by frame from a script.
//
// A script is a text of one command per line ("#" starts a comment). The
// runner owns no engine; it runs frames through the headless driver it is
// given (driver.h), so that a run is the same on every machine, or, made
// without a driver, counts the frames its words ask for, which its caller
// runs one at a time (the browser's animation frames). Every word asks for
// its frames last, after what it did to the engine. Words are kept in a table so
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
  // Counts the frames asked for (FramesAsked) instead of running them;
  // `step` is the seconds of one frame of the caller's virtual clock.
  ScenarioRunner(Engine& engine, float step);

  // Adds or replaces the handler of `word`; args are the line's other words.
  void AddWord(const std::string& word, Word handler);

  // Runs the script; 0 when every line was carried out, 2 otherwise.
  int Run(std::istream& script, const std::string& fileName);
  // Carries out line `number` of the script; false after one line on stderr
  // naming the file and line when it cannot be.
  bool RunLine(const std::string& line, const std::string& fileName, int number);
  // The frames asked for and not yet taken (runners without a driver).
  long FramesAsked() const { return asked_; }
  void TakeFrame() { --asked_; }

  // Runs frames; stops early when the app asked to quit.
  void RunFrames(long count);
  // Runs frames until `seconds` (0 to kMaxWaitSeconds) of virtual time have
  // passed; throws ScenarioError when that is more than kMaxFrames frames.
  void Wait(double seconds);
  bool Quit() const { return engine_.QuitRequested(); }
  // The engine the script drives.
  Engine& GetEngine() const { return engine_; }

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
  Engine& engine_;
  HeadlessDriver* driver_;
  float step_;
  long asked_ = 0;
  std::map<std::string, Word> words_;
};

}  // namespace quandelle
