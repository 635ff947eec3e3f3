// Timed sequences: C++20 coroutines the engine resumes between frames.
//
//   Sequence Blink(ObjectRef lamp) {
//     co_await Seconds(0.5f);
//     if (!lamp) co_return;         // check handles after every co_await
//     lamp->SetActive(false);
//   }
//   behaviour.StartSequence(Blink(lamp));
//
// A sequence runs at once up to its first co_await, then is resumed by the
// engine (engine.h): Seconds and NextFrame and Done in frame step 6,
// EndOfFrame in step 8. It is owned by the behaviour that started it and
// destroyed with it or by StopAllSequences(); a stopped sequence never
// resumes. `co_await Other(...)` runs a nested sequence to its end; an
// exception in a nested sequence rethrows in its caller, one that escapes the
// outermost sequence is logged as an error line and ends that sequence only.
// Main thread only. Parameters are taken by value: a sequence outlives the
// call that made it.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace quandelle {

class Behaviour;
class Engine;

// What a running sequence waits for; shared by a sequence and the nested
// sequences it awaits.
struct SequenceState {
  enum class Wait { None, Seconds, NextFrame, EndOfFrame, Condition };
  Wait wait = Wait::None;
  double until = 0;         // Seconds: engine time to resume at
  unsigned long frame = 0;  // NextFrame / EndOfFrame: frame the wait began in
  std::function<bool()> ready;  // Condition
  std::coroutine_handle<> leaf;  // innermost suspended coroutine
  Behaviour* owner = nullptr;
  Engine* engine = nullptr;  // the engine that runs the sequence
  bool running = false;
  bool finished = false;
  bool stopped = false;
};

class Sequence {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    SequenceState* state = nullptr;
    std::coroutine_handle<> parent;
    std::exception_ptr error;

    Sequence get_return_object() { return Sequence(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(Handle h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };

  Sequence(Sequence&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Sequence& operator=(Sequence&& o) noexcept;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  ~Sequence();

  // Awaiting a sequence runs it as a nested sequence of the awaiting one.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> caller) {
    handle_.promise().state = caller.promise().state;
    handle_.promise().parent = caller;
    handle_.promise().state->leaf = handle_;
    return handle_;
  }
  void await_resume();

 private:
  friend class Engine;
  explicit Sequence(Handle h) : handle_(h) {}
  Handle handle_;
};

namespace detail {
// The engine's side of a wait (engine.cpp).
void BeginWait(SequenceState& state, SequenceState::Wait wait, double seconds);
}  // namespace detail

// Resumes after `seconds` of engine time have passed (at the earliest in the
// next frame).
struct Seconds {
  explicit Seconds(float s) : seconds(s) {}
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Sequence::Handle h) const {
    detail::BeginWait(*h.promise().state, SequenceState::Wait::Seconds, seconds);
  }
  void await_resume() const noexcept {}
};

// Resumes in the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Sequence::Handle h) const {
    detail::BeginWait(*h.promise().state, SequenceState::Wait::NextFrame, 0);
  }
  void await_resume() const noexcept {}
};

// Resumes after this frame has been rendered (frame step 8).
struct EndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Sequence::Handle h) const {
    detail::BeginWait(*h.promise().state, SequenceState::Wait::EndOfFrame, 0);
  }
  void await_resume() const noexcept {}
};

// Resumes once `work.IsDone()` is true (checked on the main thread each
// frame); does not suspend when it already is. `work` must outlive the wait.
template <class Work>
struct DoneAwaiter {
  Work* work;
  bool await_ready() const { return work->IsDone(); }
  void await_suspend(Sequence::Handle h) const {
    auto& state = *h.promise().state;
    Work* w = work;
    state.ready = [w] { return w->IsDone(); };
    detail::BeginWait(state, SequenceState::Wait::Condition, 0);
  }
  void await_resume() const noexcept {}
};

template <class Work>
DoneAwaiter<Work> Done(Work& work) {
  return {&work};
}

}  // namespace quandelle
