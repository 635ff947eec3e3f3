/*
 * Plays a script in the page, one engine frame at a time. The constructor starts a thread that
 * fetches the script; FrameDue, called per animation frame, waits for that text, runs lines until
 * one asks for a frame and tells the caller whether to run the engine. After such a frame the
 * caller calls FrameRun, which may hold the picture until the page calls the exported function at
 * the end. Once the script has ended or failed, FrameDue keeps returning false.
 */
#include "app/web/web_scenario.h"

#include <emscripten/emscripten.h>

#include <atomic>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/scenario.h"
#include "app/scenario_words.h"
#include "platform/core/log.h"
#include "platform/media/background.h"
#include "platform/net/http_client.h"

namespace quandelle {
namespace {

// Set by the page to let a held frame go.
std::atomic<bool> goOn{false};

}  // namespace

struct WebScenario::State {
  State(Engine& engine, float step) : runner(engine, step) {}
  ScenarioRunner runner;
  std::string address;
  std::set<unsigned long> held;
  // Written by the fetching thread, read once `fetched` is set.
  std::string text;
  // Empty means that the fetch succeeded.
  std::string failure;
  std::atomic<bool> fetched{false};
  std::vector<std::string> lines;
  // Index of the next line to carry out, counted from 0.
  size_t next = 0;
  bool read = false;
  bool ended = false;
  bool holding = false;
};

WebScenario::WebScenario(Engine& engine, float step, const std::string& address, const std::string& held)
    : state_(std::make_unique<State>(engine, step)) {
  AddARSceneWords(state_->runner);
  state_->address = address;
  std::istringstream numbers(held);
  for (std::string n; std::getline(numbers, n, ',');) {
    if (n.empty()) continue;
    // Nine digits at most keep the value below 2^32, so std::stoul cannot overflow even where
    // unsigned long has 32 bits. "3,,7" holds frames 3 and 7.
    if (n.find_first_not_of("0123456789") != std::string::npos || n.size() > 9)
      throw std::invalid_argument("?record= takes frame numbers separated by commas, not \"" + n + "\"");
    state_->held.insert(std::stoul(n));
  }
  // The main thread may not wait for a fetch.
  std::thread([state = state_.get()] {
    try {
      HttpRequest request;
      request.url = state->address;
      request.maxBodyBytes = 1 << 20;
      state->text = HttpFetch(request).body;
    } catch (const std::exception& e) {
      state->failure = e.what();
    }
    // The release store pairs with the acquire load in FrameDue: whoever sees true also sees the
    // finished text or failure.
    state->fetched.store(true, std::memory_order_release);
  }).detach();
}

WebScenario::~WebScenario() = default;

bool WebScenario::FrameDue() {
  State& s = *state_;
  if (s.ended || !s.fetched.load(std::memory_order_acquire)) return false;
  if (s.holding) {
    // The exchange uses up the page's signal, so one call lets go of one held frame.
    if (!goOn.exchange(false)) return false;
    s.holding = false;
  }
  if (!s.read) {
    s.read = true;
    if (!s.failure.empty()) {
      Log::Error("scenario: cannot fetch " + s.address + ": " + s.failure);
      Log::Info("scenario: failed");
      s.ended = true;
      return false;
    }
    std::istringstream text(s.text);
    for (std::string line; std::getline(text, line);) s.lines.push_back(line);
  }
  // The headless driver lets the earlier frames' work end first.
  if (!BackgroundWork::Idle()) return false;
  ScenarioRunner& runner = s.runner;
  // Frames still owed come before further lines: if a line asks for 3 frames, this call and the
  // next two each take one, and only then is the next line read.
  while (runner.FramesAsked() == 0 && s.next < s.lines.size() && !runner.Quit()) {
    const size_t number = s.next++;
    // The runner is given line numbers counted from 1.
    if (!runner.RunLine(s.lines[number], s.address, static_cast<int>(number + 1))) {
      Log::Info("scenario: failed");
      s.ended = true;
      return false;
    }
  }
  if (runner.FramesAsked() > 0 && !runner.Quit()) {
    runner.TakeFrame();
    return true;
  }
  Log::Info("scenario: done");
  s.ended = true;
  return false;
}

void WebScenario::FrameRun() {
  State& s = *state_;
  // Read after the engine's frame, so the count already stands at the frame now on the canvas.
  const unsigned long frame = s.runner.GetEngine().FrameCount();
  if (!s.held.count(frame)) return;
  s.holding = true;
  Log::Info("scenario: frame " + std::to_string(frame) + " shown");
}

}  // namespace quandelle

// C linkage keeps the name plain for the page's script, and the macro keeps the linker from
// dropping a function that no C++ code calls.
extern "C" EMSCRIPTEN_KEEPALIVE void quandelle_scenario_go_on() { quandelle::goOn.store(true); }
