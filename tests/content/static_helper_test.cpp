// The target notifications: order of calls, adding twice, removing one
// occurrence, changes during a raise, and concurrent adding and removing.
#include "content/static_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quandelle {
namespace {

// Tests the three listener lists that StaticHelper holds as static members: a listener is added
// under an owner's address, called by the matching raise function and removed by that same
// address. The lists outlive a single test, so the fixture empties them before and after each one;
// otherwise a later raise could call lambdas whose captured locals are gone. AllNotifications
// pairs each list with its raise function for the checks that apply to all three. The last two
// tests change a single list from several threads.
class StaticHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { StaticHelper::ResetForTesting(); }
  void TearDown() override { StaticHelper::ResetForTesting(); }
};

// The event is a reference, so adding through a copy of this struct still changes the list inside
// StaticHelper.
struct Notification {
  const char* name;
  TargetNotification& event;
  void (*raise)();
};

std::vector<Notification> AllNotifications() {
  return {{"foundTargetEvent", StaticHelper::foundTargetEvent, &StaticHelper::FoundTarge},
          {"missTargetEvent", StaticHelper::missTargetEvent, &StaticHelper::MissTarget},
          {"stringResetOneEvent", StaticHelper::stringResetOneEvent, &StaticHelper::StringResetOne}};
}

TEST_F(StaticHelperTest, RaisingWithoutListenersDoesNothing) {
  for (const auto& n : AllNotifications()) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.event.Count(), 0u);
    EXPECT_NO_THROW(n.raise());
  }
}

TEST_F(StaticHelperTest, ListenersAreCalledInTheOrderOfAdding) {
  for (const auto& n : AllNotifications()) {
    SCOPED_TRACE(n.name);
    std::string calls;
    int a = 0, b = 0, c = 0;
    // The addresses of a, b and c serve only as distinct keys; their values are not read. The
    // listeners stay in the list after this pass, but the next pass uses another list.
    n.event.Add(&a, [&] { calls += 'a'; });
    n.event.Add(&b, [&] { calls += 'b'; });
    n.event.Add(&c, [&] { calls += 'c'; });
    n.raise();
    EXPECT_EQ(calls, "abc");
    // A raise leaves the listeners in place, so the second one appends the same three letters.
    n.raise();
    EXPECT_EQ(calls, "abcabc");
  }
}

TEST_F(StaticHelperTest, NotificationsAreSeparate) {
  int found = 0, miss = 0, reset = 0;
  // One owner is used in all three lists, so removing it from one shows that the lists do not
  // share entries.
  int owner = 0;
  StaticHelper::foundTargetEvent.Add(&owner, [&] { ++found; });
  StaticHelper::missTargetEvent.Add(&owner, [&] { ++miss; });
  StaticHelper::stringResetOneEvent.Add(&owner, [&] { ++reset; });
  StaticHelper::MissTarget();
  StaticHelper::MissTarget();
  StaticHelper::StringResetOne();
  EXPECT_EQ(found, 0);
  EXPECT_EQ(miss, 2);
  EXPECT_EQ(reset, 1);
  EXPECT_TRUE(StaticHelper::missTargetEvent.Remove(&owner));
  StaticHelper::FoundTarge();
  EXPECT_EQ(found, 1) << "removing from one notification leaves the others";
}

TEST_F(StaticHelperTest, AddedTwiceIsCalledTwiceAndRemovalTakesOutOne) {
  TargetNotification& event = StaticHelper::foundTargetEvent;
  int owner = 0, other = 0;
  std::string calls;
  event.Add(&owner, [&] { calls += 'x'; });
  event.Add(&other, [&] { calls += 'o'; });
  event.Add(&owner, [&] { calls += 'y'; });
  StaticHelper::FoundTarge();
  EXPECT_EQ(calls, "xoy");

  calls.clear();
  EXPECT_TRUE(event.Remove(&owner));
  StaticHelper::FoundTarge();
  // Of the owner's two entries x and y, y was added last and goes first; x keeps its place ahead
  // of o.
  EXPECT_EQ(calls, "xo") << "the occurrence added last is removed";

  calls.clear();
  EXPECT_TRUE(event.Remove(&owner));
  // Both entries are gone by now, so a further removal reports false and leaves the other owner's
  // listener alone.
  EXPECT_FALSE(event.Remove(&owner));
  StaticHelper::FoundTarge();
  EXPECT_EQ(calls, "o");
}

TEST_F(StaticHelperTest, RemovingAListenerNeverAddedChangesNothing) {
  TargetNotification& event = StaticHelper::missTargetEvent;
  int owner = 0, stranger = 0;
  int calls = 0;
  EXPECT_FALSE(event.Remove(&stranger)) << "from an empty list";
  event.Add(&owner, [&] { ++calls; });
  EXPECT_FALSE(event.Remove(&stranger));
  EXPECT_EQ(event.Count(), 1u);
  StaticHelper::MissTarget();
  EXPECT_EQ(calls, 1);
}

TEST_F(StaticHelperTest, ChangesDuringARaiseTakeEffectFromTheNextRaise) {
  TargetNotification& event = StaticHelper::stringResetOneEvent;
  int first = 0, second = 0, late = 0;
  std::string calls;
  // This listener edits the list while it is being raised. The running raise keeps to the list it
  // started with, so second is still called and late is not: "12".
  event.Add(&first, [&] {
    calls += '1';
    event.Remove(&second);
    event.Add(&late, [&] { calls += 'L'; });
  });
  event.Add(&second, [&] { calls += '2'; });
  StaticHelper::StringResetOne();
  EXPECT_EQ(calls, "12");
  calls.clear();
  // Without this, the next raise would run the first listener again, adding '1' and registering
  // late a second time.
  event.Remove(&first);
  StaticHelper::StringResetOne();
  EXPECT_EQ(calls, "L");
}

TEST_F(StaticHelperTest, ResetForTestingEmptiesEveryList) {
  int owner = 0;
  int calls = 0;
  for (const auto& n : AllNotifications()) n.event.Add(&owner, [&] { ++calls; });
  StaticHelper::ResetForTesting();
  for (const auto& n : AllNotifications()) {
    EXPECT_EQ(n.event.Count(), 0u);
    n.raise();
  }
  EXPECT_EQ(calls, 0);
}

// Several threads add and remove at once; compare-and-swap loses nothing.
TEST_F(StaticHelperTest, ConcurrentAddAndRemoveLoseNothing) {
  TargetNotification& event = StaticHelper::foundTargetEvent;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  // Sized before the threads start and not resized, so the element addresses used as owners stay
  // valid.
  std::vector<int> owners(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own owner, so its removals cannot take another thread's entries and
      // each of the 150 must succeed.
      const void* owner = &owners[t];
      for (int i = 0; i < kPerThread; ++i) event.Add(owner, [] {});
      // Take out half again, interleaved with the other threads' additions.
      for (int i = 0; i < kPerThread / 2; ++i) ASSERT_TRUE(event.Remove(owner));
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads add 300 each and remove 150 each: 2400 - 1200 = 1200 entries remain.
  EXPECT_EQ(event.Count(), static_cast<size_t>(kThreads * kPerThread / 2));

  for (int t = 0; t < kThreads; ++t) {
    int removed = 0;
    while (event.Remove(&owners[t])) ++removed;
    EXPECT_EQ(removed, kPerThread / 2) << "thread " << t;
  }
  EXPECT_EQ(event.Count(), 0u);
}

// Raises on one thread while others add and remove: every raise sees a whole
// list (the listener that stays is called every time).
TEST_F(StaticHelperTest, RaisingWhileOtherThreadsChangeTheList) {
  TargetNotification& event = StaticHelper::missTargetEvent;
  int stay = 0;
  // A plain int is enough, because only the main thread raises the event.
  int stayCalls = 0;
  event.Add(&stay, [&] { ++stayCalls; });
  std::vector<int> owners(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        event.Add(&owners[t], [] {});
        event.Remove(&owners[t]);
      }
    });
  constexpr int kRaises = 2000;
  for (int i = 0; i < kRaises; ++i) StaticHelper::MissTarget();
  for (auto& th : threads) th.join();
  EXPECT_EQ(stayCalls, kRaises);
  // Each thread removes every entry it added, so only the staying listener is left.
  EXPECT_EQ(event.Count(), 1u);
}

}  // namespace
}  // namespace quandelle
