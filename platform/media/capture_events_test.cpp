/*
 * Tests the broadcaster: handlers run in subscription order on the posting thread, and a cancelled
 * handler gets no further calls. Cancel also waits out a call still running on another thread, a
 * moved subscription stays live, and a handler may cancel itself mid-call. The subscriptions are
 * locals, so each is cancelled when it leaves scope.
 */
#include "capture_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace fv {
namespace {

using namespace std::chrono_literals;

// Only session errors are posted here, since the other event types carry a device.
CaptureEvent sessionError(std::uint64_t session, std::string text) {
  CaptureEvent e;
  e.type = CaptureEvent::Type::sessionError;
  e.session = session;
  e.error = std::move(text);
  return e;
}

TEST(CaptureEvents, EverySubscriberGetsEachEventOnThePostingThread) {
  std::vector<std::string> seen;
  std::thread::id where;
  auto a = CaptureEvents::subscribe([&](const CaptureEvent& e) {
    seen.push_back("a:" + e.error);
    where = std::this_thread::get_id();
  });
  auto b = CaptureEvents::subscribe([&](const CaptureEvent& e) { seen.push_back("b:" + e.error); });
  // Posting from a separate thread shows where handlers run; the join comes before seen is read,
  // so no data race.
  std::thread poster([] { CaptureEvents::post(sessionError(7, "x")); });
  const auto posterID = poster.get_id();
  poster.join();
  // Handlers are called in subscription order, a before b.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:x", "b:x"}));
  EXPECT_EQ(where, posterID);

  b.cancel();
  EXPECT_FALSE(b.active());
  CaptureEvents::post(sessionError(7, "y"));
  EXPECT_EQ(seen.back(), "a:y");
  EXPECT_EQ(seen.size(), 3u);

  // A moved subscription stays subscribed; the moved-from one cancels nothing.
  CaptureEvents::Subscription moved = std::move(a);
  CaptureEvents::post(sessionError(7, "z"));
  EXPECT_EQ(seen.back(), "a:z");
}

// What makes it safe for an engine to go away: once cancel returns, its
// handler neither runs nor starts again, even when it was running on another
// thread at the time.
TEST(CaptureEvents, CancelWaitsForARunningHandler) {
  std::promise<void> entered;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  auto subscription = CaptureEvents::subscribe([&](const CaptureEvent&) {
    // Only the first call blocks; later calls return at once and are counted, so any call after
    // cancel would show.
    if (calls++ > 0) return;
    entered.set_value();
    while (!release) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread poster([] { CaptureEvents::post(sessionError(1, "")); });
  entered.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  // Blocks on the entry's mutex until the poster's handler returns, after release and its 50 ms
  // sleep, so finished is already true.
  subscription.cancel();
  EXPECT_TRUE(finished);
  CaptureEvents::post(sessionError(1, ""));
  EXPECT_EQ(calls, 1);
  poster.join();
  releaser.join();
}

TEST(CaptureEvents, AHandlerMayCancelItsOwnSubscription) {
  int calls = 0;
  CaptureEvents::Subscription self;
  // The handler captures self by reference, so it can cancel the very subscription assigned here.
  self = CaptureEvents::subscribe([&](const CaptureEvent&) {
    ++calls;
    self.cancel();
  });
  CaptureEvents::post(sessionError(2, ""));
  // The second post finds the entry cancelled and removed, so calls stays at one.
  CaptureEvents::post(sessionError(2, ""));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(self.active());
}

}  // namespace
}  // namespace fv
