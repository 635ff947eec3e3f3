// Timed sequences: when they resume, nesting, errors, and how they end.
#include "platform/core/sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine_fixture.h"
#include "platform/media/background.h"
#include "platform/net/request.h"
#include "../support/temp_path.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;
using testing::Trace;

// Reads the frame count when it is called, so a line carries the frame in which the sequence
// really ran. The overload with a frame builds the expected lines.
std::string At(const std::string& what) { return what + "@" + std::to_string(Engine::Current().FrameCount()); }
std::string At(const std::string& what, unsigned long frame) { return what + "@" + std::to_string(frame); }

// Writes a line when it is destroyed: shows when a sequence's frame is freed.
struct Witness {
  // The trace must outlive the sequence, since the destructor writes to it whenever the sequence's
  // frame is freed, be it at its end or when it is stopped.
  Trace* trace;
  ~Witness() { trace->push_back("freed"); }
};

class SequenceTest : public EngineTest {
 protected:
  SequenceTest() {
    StartScene("Main");
    owner = &engine->ActiveScene()->CreateObject("owner").AddComponent<Recorder>(ownerTrace, "owner");
  }
  // Members of this class are destroyed before those of the base, so `ownerTrace` would be gone by
  // the time the base class let go of the engine. The engine is therefore ended here.
  ~SequenceTest() override { engine.reset(); }  // the owner writes to ownerTrace to the end
  Trace ownerTrace;  // the owner's own callbacks, kept out of `trace`
  Recorder* owner;
};

Sequence WaitSeconds(Trace* trace, float seconds) {
  trace->push_back(At("begin"));
  co_await Seconds(seconds);
  trace->push_back(At("resumed"));
}

TEST_F(SequenceTest, SecondsResumeInTheFrameTheirTimeHasPassed) {
  struct Case {
    float step, seconds;
    unsigned long framesLater;
  };
  // 0.6 s in steps of 0.25 s is not reached after two frames (0.5) but after three (0.75). Zero
  // seconds still waits one frame. Steps such as 0.1 are not exact in floating point, and the
  // error must not cost an extra frame.
  const Case cases[] = {
      {1.0f / 60, 1.5f, 90}, {1.0f / 60, 0.2f, 12}, {1.0f / 60, 5.5f, 330}, {1.0f / 60, 0.0f, 1},
      {1.0f / 30, 1.5f, 45}, {0.1f, 0.3f, 3},       {0.1f, 0.7f, 7},        {0.25f, 0.6f, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << ", Seconds(" << c.seconds << ")");
    trace.clear();
    // Read before the sequence starts, as "begin" is written within StartSequence. The loop gives
    // up after 1000 frames, so a sequence that never resumes fails the test and does not hang it.
    unsigned long start = engine->FrameCount();
    owner->StartSequence(WaitSeconds(&trace, c.seconds));
    while (trace.size() < 2 && engine->FrameCount() < start + 1000) Frame(c.step);
    EXPECT_EQ(trace, (Trace{At("begin", start), At("resumed", start + c.framesLater)}));
  }
}

TEST_F(SequenceTest, SecondsBegunInsideAFrameCountFromThatFrame) {
  owner->onFrameHook = [&](Recorder& r) {
    // 1.5 s is 90 frames of 1/60 s. Begun in frame 10, the wait ends in frame 100; the rest of
    // frame 10 does not count.
    if (engine->FrameCount() == 10) r.StartSequence(WaitSeconds(&trace, 1.5f));
  };
  Frames(120);
  EXPECT_EQ(trace, (Trace{"begin@10", "resumed@100"}));
}

Sequence Frames3(Trace* trace) {
  for (int i = 0; i < 3; ++i) {
    co_await NextFrame();
    trace->push_back(At("next"));
  }
  co_await EndOfFrame();
  trace->push_back(At("end"));
  co_await EndOfFrame();
  trace->push_back(At("end"));
}

TEST_F(SequenceTest, NextFrameAndEndOfFrameWaitOneStepEach) {
  owner->onFrameHook = [&](Recorder& r) {
    if (engine->FrameCount() == 2) r.StartSequence(Frames3(&trace));
  };
  engine->AddPhaseHandler(FramePhase::Render, [&] { trace.push_back(At("render")); });
  Frames(6);
  // NextFrame resumes before Render, EndOfFrame after it. The first EndOfFrame, asked for before
  // Render in frame 5, ends in that same frame; the second is asked for at the end of frame 5 and
  // so waits for the end of frame 6.
  EXPECT_EQ(trace, (Trace{"render@2", "next@3", "render@3", "next@4", "render@4", "next@5", "render@5",
                          "end@5", "render@6", "end@6", "render@7"}));
}

Sequence Inner(Trace* trace, bool fail) {
  trace->push_back(At("inner begin"));
  co_await NextFrame();
  co_await NextFrame();
  if (fail) throw std::runtime_error("inner failed");
  trace->push_back(At("inner end"));
}

Sequence Outer(Trace* trace, bool fail) {
  trace->push_back(At("outer begin"));
  try {
    // The inner sequence starts at once, without losing a frame. An exception that leaves it comes
    // out of this co_await, where the caller can catch it.
    co_await Inner(trace, fail);
  } catch (const std::exception& e) {
    trace->push_back(At(std::string("outer caught ") + e.what()));
  }
  co_await NextFrame();
  trace->push_back(At("outer end"));
}

TEST_F(SequenceTest, NestedSequenceRunsToItsEndInsideItsCaller) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "inner throws" : "inner ends");
    trace.clear();
    unsigned long f = engine->FrameCount();
    owner->StartSequence(Outer(&trace, fail));
    Frames(5);
    // The inner one waits two frames, and the outer one goes on in the very frame in which it
    // ends; its own wait then leads to f + 3.
    EXPECT_EQ(trace, (Trace{At("outer begin", f), At("inner begin", f),
                            fail ? At("outer caught inner failed", f + 2) : At("inner end", f + 2),
                            At("outer end", f + 3)}));
    // An error caught by the caller is not logged.
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(engine->LiveSequences(), 0u);
  }
}

Sequence ThrowAfter(Trace* trace, int frames) {
  // With zero frames the throw happens inside StartSequence itself, which must log the error and
  // not pass it on to its caller.
  for (int i = 0; i < frames; ++i) co_await NextFrame();
  trace->push_back(At("throwing"));
  throw std::runtime_error("broken actor file");
}

Sequence Ticker(Trace* trace) {
  for (;;) {
    co_await NextFrame();
    trace->push_back(At("tick"));
  }
}

TEST_F(SequenceTest, AnEscapingErrorIsLoggedAndEndsOnlyThatSequence) {
  for (int frames : {0, 1}) {  // before the first wait, and after a resume
    SCOPED_TRACE(frames);
    trace.clear();
    errors.clear();
    // Ends the endless ticker of the pass before; otherwise two sequences would be alive at the
    // check below.
    owner->StopAllSequences();
    owner->StartSequence(Ticker(&trace));
    owner->StartSequence(ThrowAfter(&trace, frames));
    unsigned long f = engine->FrameCount();
    Frames(2);
    // Sequences resume in the order they were started, so in frame f + 1 the ticker writes before
    // the other one throws.
    Trace expected = frames == 0 ? Trace{At("throwing", f), At("tick", f + 1), At("tick", f + 2)}
                                 : Trace{At("tick", f + 1), At("throwing", f + 1), At("tick", f + 2)};
    EXPECT_EQ(trace, expected);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("broken actor file"), std::string::npos) << errors[0];
    EXPECT_EQ(engine->LiveSequences(), 1u);
    EXPECT_TRUE(owner->Object().ActiveInHierarchy());
  }
}

Sequence WaitForever(Trace* trace) {
  Witness w{trace};
  trace->push_back("waiting");
  co_await Seconds(1000);
  trace->push_back("resumed");
}

Sequence NestedForever(Trace* trace) {
  Witness w{trace};
  co_await WaitForever(trace);
  trace->push_back("outer resumed");
}

TEST_F(SequenceTest, StoppedSequencesNeverResumeAndAreFreedAtOnce) {
  struct Case {
    const char* how;
    bool nested;
    std::function<void(Recorder&)> stop;
    // StopAllSequences frees the sequences before it returns; after Destroy they may last until a
    // frame has run.
    bool freedAtOnce;
  };
  const Case cases[] = {
      {"StopAllSequences", false, [](Recorder& r) { r.StopAllSequences(); }, true},
      {"StopAllSequences, nested", true, [](Recorder& r) { r.StopAllSequences(); }, true},
      {"owner destroyed", false, [](Recorder& r) { SceneObject::Destroy(&r.Object()); }, false},
      {"owner destroyed, nested", true, [](Recorder& r) { SceneObject::Destroy(&r.Object()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto& r = engine->ActiveScene()->CreateObject("r").AddComponent<Recorder>(trace, "r");
    r.StartSequence(c.nested ? NestedForever(&trace) : WaitForever(&trace));
    Frame();
    trace.clear();
    c.stop(r);
    if (c.freedAtOnce) {
      // A nested case has two witnesses, one in each sequence, and stopping the outer one must
      // free both.
      EXPECT_EQ(trace, (Trace(c.nested ? 2 : 1, "freed")));
    }
    // Two frames of 600 s make 1200 s, more than the 1000 s waited for.
    Frames(2, 600.0f);  // far past the wait
    for (const auto& line : trace) EXPECT_EQ(line.find("resumed"), std::string::npos) << line;
    // Counted and not compared as a whole, because the recorder writes its own callbacks to the
    // same trace.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "freed"), c.nested ? 2 : 1);
    EXPECT_EQ(engine->LiveSequences(), 0u);
    if (!c.freedAtOnce) continue;
    // When the sequences alone were stopped, the recorder still lives. It is removed so that its
    // lines do not mix into the next case.
    SceneObject::Destroy(&r.Object());
    Frame();
  }
}

Sequence DestroyOwnObject(Trace* trace, Recorder* self) {
  // The handle shows that the object reads as gone right after Destroy, while the running sequence
  // still goes on to its next wait.
  ObjectRef me = &self->Object();
  SceneObject::Destroy(&self->Object());
  trace->push_back(me ? "still there" : "gone at once");
  co_await NextFrame();
  trace->push_back("resumed");
}

Sequence StopSelf(Trace* trace, Recorder* self) {
  Witness w{trace};
  co_await NextFrame();
  // A running sequence cannot be freed under its own feet: it carries on to the next co_await and
  // is freed there, so "stopped itself" comes before "freed".
  self->StopAllSequences();
  trace->push_back("stopped itself");
  co_await NextFrame();
  trace->push_back("resumed");
}

TEST_F(SequenceTest, ASequenceMayEndItsOwnObjectOrItself) {
  auto& d = engine->ActiveScene()->CreateObject("d").AddComponent<Recorder>(trace, "d");
  d.onStartedHook = [&](Recorder& r) { r.StartSequence(DestroyOwnObject(&trace, &r)); };
  trace.clear();
  Frames(3);
  // Marked for destruction in OnStarted: no OnFrame, like any marked object.
  EXPECT_EQ(trace, (Trace{"d.started", "gone at once", "d.disabled", "d.destroyed"}));
  EXPECT_EQ(engine->LiveSequences(), 0u);

  auto& s = engine->ActiveScene()->CreateObject("s").AddComponent<Recorder>(trace, "s");
  trace.clear();
  s.StartSequence(StopSelf(&trace, &s));
  Frames(3);
  // The wait was begun before the first frame and ends in it, after the recorder's OnFrame. The
  // two later frames show the recorder still running.
  EXPECT_EQ(trace, (Trace{"s.started", "s.frame", "stopped itself", "freed", "s.frame", "s.frame"}));
  EXPECT_EQ(engine->LiveSequences(), 0u);
}

Sequence Fetch(Trace* trace, std::shared_ptr<Request> request) {
  // The shared pointer is a parameter and so lives in the sequence's frame, which keeps the
  // request alive during the wait.
  co_await Done(*request);
  trace->push_back(At(request->Failed() ? "failed" : "got " + request->Text()));
}

TEST_F(SequenceTest, DoneResumesOnceTheRequestHasCompleted) {
  auto dir = quandelle::testing::UniqueTempPath("quandelle_sequence_done");
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the request reads it.
  std::ofstream(dir / "page.txt") << "page one";

  unsigned long f = engine->FrameCount();
  owner->StartSequence(Fetch(&trace, Request::Get("file://" + (dir / "page.txt").string(), Request::On(*engine))));
  // The second pass shows that the sequence resumes just once.
  for (int i = 0; i < 2; ++i) {
    BackgroundWork::WaitIdle();  // as the headless runner does before each frame
    Frame();
  }
  EXPECT_EQ(trace, (Trace{At("got page one", f + 1)}));

  // A request whose task ended in the middle of a frame reads as done from
  // the next frame on, however fast its thread was: the sequence goes on in
  // that frame, never earlier.
  auto fast = Request::Get("file://" + (dir / "page.txt").string(), Request::On(*engine));
  BackgroundWork::WaitIdle();  // the read has ended
  EXPECT_FALSE(fast->IsDone());
  trace.clear();
  f = engine->FrameCount();
  owner->StartSequence(Fetch(&trace, fast));
  EXPECT_TRUE(trace.empty());
  Frame();
  EXPECT_EQ(trace, (Trace{At("got page one", f + 1)}));

  // A request that was waited for is done and does not suspend.
  auto done = Request::Get("file://" + (dir / "missing.txt").string(), Request::On(*engine));
  done->Wait();
  trace.clear();
  owner->StartSequence(Fetch(&trace, done));
  // No frame has run since StartSequence: the whole sequence ran inside that call. A failed
  // request counts as done, too.
  EXPECT_EQ(trace, (Trace{At("failed")}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quandelle
