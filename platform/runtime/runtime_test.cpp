/*
 * Tests of the runtime's main-thread posting, coroutine tasks, serial queues, clocks and one-shot
 * completions. Each test runs the main context itself, using runMainUntil to wait on a condition
 * or drainMain for what is already posted. VirtualClock lets timer tests move time by hand instead
 * of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"
#include "executor.hpp"
#include "serial_queue.hpp"
#include "task.hpp"

namespace fv {
namespace {

TEST(MainExecutor, PostingNeverRunsInlineAndKeepsOrder) {
  std::vector<int> seen;
  postMain([&] { seen.push_back(1); });
  postMain([&] { seen.push_back(2); });
  // Nothing runs until the main context is run, even for posts made from the main thread.
  EXPECT_TRUE(seen.empty());
  // The worker is joined before the loop runs, so its block is queued third.
  std::thread([&] { postMain([&] { seen.push_back(3); }); }).join();
  ASSERT_TRUE(runMainUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

Task<int> addLater(Clock& clock, int a, int b) {
  // After a 5 ms sleep on the host clock, addLater(…, 2, 3) yields 5.
  co_await sleepFor(clock, 5 * kNanosPerMilli);
  co_return a + b;
}

Task<int> failLater(Clock& clock) {
  co_await sleepFor(clock, kNanosPerMilli);
  // The exception is thrown after resuming, so it reaches the awaiting task's catch rather than
  // the spawner.
  throw std::runtime_error("boom");
}

TEST(Tasks, AwaitValuesAndFailuresOnTheMainThread) {
  bool done = false;
  std::string failure;
  int sum = 0;
  spawn([&]() -> Task<void> {
    sum = co_await addLater(hostClock(), 2, 3);
    EXPECT_TRUE(isMainThread());
    try {
      co_await failLater(hostClock());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return done; }));
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(failure, "boom");
}

TEST(Tasks, SpawnFromAWorkerRunsOnTheMainThread) {
  std::atomic<bool> onMain{false}, done{false};
  std::thread([&] {
    spawn([&]() -> Task<void> {
      onMain = isMainThread();
      done = true;
      co_return;
    });
  }).join();
  ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
  EXPECT_TRUE(onMain);
}

TEST(Tasks, AnEscapingFailureDoesNotTakeTheProcessDown) {
  bool after = false;
  spawn([]() -> Task<void> {
    // The exception leaves the task before any suspension. The test passes as long as the main
    // loop still runs the later post.
    throw std::runtime_error("escaped");
    co_return;
  });
  postMain([&] { after = true; });
  EXPECT_TRUE(runMainUntil([&] { return after; }));
}

TEST(Tasks, WaitingTasksInterleave) {
  VirtualClock clock;
  std::vector<std::string> trace;
  spawn([&]() -> Task<void> {
    trace.push_back("slow-begin");
    co_await sleepFor(clock, 3 * kNanosPerSecond);
    trace.push_back("slow-end");
  });
  spawn([&]() -> Task<void> {
    trace.push_back("fast-begin");
    co_await sleepFor(clock, kNanosPerSecond);
    trace.push_back("fast-end");
  });
  // After 1 s only the fast sleep is due, so the trace holds both starts and fast-end. Two more
  // seconds wake the slow one.
  clock.advance(kNanosPerSecond);
  drainMain();
  EXPECT_EQ(trace, (std::vector<std::string>{"slow-begin", "fast-begin", "fast-end"}));
  clock.advance(2 * kNanosPerSecond);
  drainMain();
  EXPECT_EQ(trace.back(), "slow-end");
}

TEST(SerialQueueTest, RunsInOrderAndSyncReturnsResults) {
  SerialQueue queue("folvane.test");
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue.async([&, i] { order.push_back(i); });
  // The queue is FIFO, so this sync runs after all 100 async blocks and sees 100.
  int answer = queue.sync([&] { return int(order.size()); });
  EXPECT_EQ(answer, 100);
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("inner"); }), std::runtime_error);
  // sync from the queue's own thread is refused instead of deadlocking.
  std::string refusal;
  // A sync nested inside a block runs on the worker itself, so it must throw logic_error instead
  // of waiting on itself.
  queue.sync([&] {
    try {
      queue.sync([] {});
    } catch (const std::logic_error& e) {
      refusal = e.what();
    }
  });
  EXPECT_NE(refusal.find("own queue"), std::string::npos);
}

TEST(SerialQueueTest, AwaitedRunResumesOnTheMainThread) {
  SerialQueue queue("folvane.test.run");
  bool done = false, ranOnQueue = false, resumedOnMain = false;
  std::string error;
  spawn([&]() -> Task<void> {
    int v = co_await queue.run([&] {
      ranOnQueue = queue.isCurrent();
      return 7;
    });
    resumedOnMain = isMainThread() && v == 7;
    try {
      co_await queue.run([] { throw std::runtime_error("queue failure"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return done; }));
  EXPECT_TRUE(ranOnQueue);
  EXPECT_TRUE(resumedOnMain);
  EXPECT_EQ(error, "queue failure");
}

TEST(SerialQueueTest, TimedBlocksRunByDeadlineAndDestructionDrains) {
  std::vector<std::string> order;
  std::atomic<int> ran{0};
  {
    SerialQueue queue("folvane.test.timed");
    Nanos now = hostNow();
    // Deadlines at 10, 20 and 30 ms, with the 20 ms one cancelled: the 60 ms sleep lets "early"
    // then "late" run. The block 10 s away is dropped when destruction finishes, while all 50
    // untimed blocks still run.
    queue.asyncAt(now + 30 * kNanosPerMilli, [&] { order.push_back("late"); });
    queue.asyncAt(now + 10 * kNanosPerMilli, [&] { order.push_back("early"); });
    auto cancelled = queue.asyncAt(now + 20 * kNanosPerMilli, [&] { order.push_back("cancelled"); });
    queue.cancelTimed(cancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    queue.asyncAt(hostNow() + 10 * kNanosPerSecond, [&] { order.push_back("never"); });
    for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(ran.load(), 50);
}

// Blocks still draining reach the queue through its owner, as an engine's
// do; nothing queued after the finish runs.
TEST(SerialQueueTest, FinishDrainsWhileTheOwnerStillHoldsTheQueue) {
  struct Owner {
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("folvane.test.owner");
    int reached = 0;
  } owner;
  for (int i = 0; i < 3; ++i)
    owner.queue->async([&owner] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // finish() drains while owner.queue is still set, so each block finds its queue, is on its
      // thread, and counts.
      if (owner.queue && owner.queue->isCurrent()) ++owner.reached;
    });
  owner.queue->finish();
  EXPECT_EQ(owner.reached, 3);
  bool late = false;
  // The worker has already been joined, so this block never runs.
  owner.queue->async([&] { late = true; });
  owner.queue.reset();
  EXPECT_FALSE(late);
}

TEST(Clocks, VirtualTimersFireInDeadlineOrderOnlyWhenDue) {
  // The clock starts at 100, with timers at 300, 200 and a cancelled 250. Advancing 50 reaches 150
  // with nothing due; advancing 200 reaches 350, where both are due and fire in deadline order.
  VirtualClock clock(100);
  std::vector<int> fired;
  clock.schedule(300, [&] { fired.push_back(3); });
  clock.schedule(200, [&] { fired.push_back(2); });
  auto id = clock.schedule(250, [&] { fired.push_back(99); });
  clock.cancel(id);
  clock.advance(50);
  drainMain();
  EXPECT_TRUE(fired.empty());
  clock.advance(200);
  EXPECT_TRUE(fired.empty());  // posted, not run inline
  drainMain();
  EXPECT_EQ(fired, (std::vector<int>{2, 3}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Clocks, RepeatingTimerSkipsMissedTicksAndStops) {
  VirtualClock clock;
  int ticks = 0;
  Timer timer(clock, 100, [&] { ++ticks; }, true);
  clock.advance(100);
  drainMain();
  EXPECT_EQ(ticks, 1);
  // From 100 to 550, the deadlines at 200, 300, 400 and 500 pass, yet only one tick is delivered.
  clock.advance(450);  // four deadlines missed: one tick, not four
  drainMain();
  EXPECT_EQ(ticks, 2);
  timer.stop();
  clock.advance(1000);
  drainMain();
  EXPECT_EQ(ticks, 2);
}

TEST(Clocks, HostClockIsMonotonicAndTimersFire) {
  Nanos a = hostNow();
  bool fired = false;
  Nanos firedAt = 0;
  Timer timer(hostClock(), 20 * kNanosPerMilli, [&] { fired = true; firedAt = hostNow(); }, false);
  ASSERT_TRUE(runMainUntil([&] { return fired; }));
  // The host timer must not fire before 20 ms of monotonic time have passed.
  EXPECT_GE(firedAt - a, 20 * kNanosPerMilli);
}

TEST(CompletionTest, DeliveredFromAWorkerOnceAndAwaitedOnMain) {
  Completion<int> completion;
  bool done = false;
  int value = 0;
  bool onMain = false;
  spawn([&]() -> Task<void> {
    value = co_await completion;
    onMain = isMainThread();
    done = true;
  });
  std::thread([&] {
    // The first resolve wins and returns true, and the second returns false, so the task sees 41.
    EXPECT_TRUE(completion.resolve(41));
    EXPECT_FALSE(completion.resolve(42));
  }).join();
  ASSERT_TRUE(runMainUntil([&] { return done; }));
  EXPECT_EQ(value, 41);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace fv
