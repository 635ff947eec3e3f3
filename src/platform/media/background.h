// Background work that the main thread may wait for.
//
// Work started by a frame that ends by itself (the loader worker, local file
// requests) is counted here. A headless scripted run calls WaitIdle() before
// each frame, so it sees the same results on every machine however fast the
// work runs. Any thread may call Begin/End; WaitIdle is for the main thread.
// Work that waits on the network is never counted. Begin and End never
// wait on a lock.
#pragma once

namespace quandelle {

class BackgroundWork {
 public:
  static void Begin();
  static void End();
  static void WaitIdle();
  // True when no piece is under way (the browser's main thread asks rather
  // than waits).
  static bool Idle();

  // Counts one piece of work for the lifetime of the guard.
  class Scope {
   public:
    Scope() { Begin(); }
    ~Scope() { End(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
};

}  // namespace quandelle
