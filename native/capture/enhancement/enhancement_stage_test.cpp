#include "native/capture/enhancement/enhancement_stage.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

using namespace std::chrono_literals;

Sample frame(int index) { return testing::videoFrame(64, 36, index, MediaTime::nanos(index * testing::kFrameTime), SampleKind::camera); }
int indexOf(const Sample& s) { return int(s.pts().ns / testing::kFrameTime); }

// The stage's work held at will: each frame waits until the test lets it go.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0, allowed = 0;
  std::vector<std::pair<int, bool>> seen;  // frame index, settings new

  Sample pass(const Sample& s, bool isNew) {
    std::unique_lock guard(lock);
    seen.emplace_back(indexOf(s), isNew);
    ++entered;
    changed.notify_all();
    changed.wait(guard, [&] { return allowed >= entered; });
    if (indexOf(s) == 99) throw std::runtime_error("kernel failed");
    return s.withTiming(s.timing());
  }
  void waitEntered(int n) {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return entered >= n; }));
  }
  void allow(int n) {
    std::lock_guard guard(lock);
    allowed = n;
    changed.notify_all();
  }
};

struct Results {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> indices;
  std::vector<std::string> errors;
  void waitFor(std::size_t n) {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return indices.size() + errors.size() >= n; }));
  }
};

// While a frame is enhanced the sample queue goes on; frames that wait are
// replaced by newer ones and counted, and results come back in order, with
// a failure as the frame's result.
TEST(EnhancementStage, TheSampleQueueNeverWaitsAndTheNewestWaitingFrameFollows) {
  SerialQueue samples("test.samples");
  Gate gate;
  Results results;
  EnhancementStage stage(
      samples,
      [&](EnhancementStage::Result r) {
        std::lock_guard guard(results.lock);
        if (r.error) {
          try {
            std::rethrow_exception(r.error);
          } catch (const std::exception& e) {
            results.errors.push_back(e.what());
          }
        } else {
          EXPECT_EQ(indexOf(r.raw), indexOf(r.processed));
          results.indices.push_back(indexOf(r.processed));
        }
        results.changed.notify_all();
      },
      [&](const Sample& s, const BeautySettings&, bool isNew) { return gate.pass(s, isNew); });

  BeautySettings on;
  on.enabled = true;
  on.front = 1;
  samples.sync([&] { stage.submit(frame(1), on, 7); });
  gate.waitEntered(1);
  // Frame 1 is held; the queue takes 2, 3 and 4 at once, keeping only 4.
  for (int i = 2; i <= 4; ++i) samples.sync([&] { stage.submit(frame(i), on, 7); });
  EXPECT_TRUE(samples.sync([&] { return stage.busy(); }));
  EXPECT_EQ(samples.sync([&] { return stage.dropped(); }), 2u);

  gate.allow(2);
  results.waitFor(2);
  // New settings clear what came before: the stage says so with the frame.
  samples.sync([&] { stage.submit(frame(99), on, 8); });
  gate.allow(3);
  results.waitFor(3);
  EXPECT_EQ(results.indices, (std::vector<int>{1, 4}));
  EXPECT_EQ(results.errors, (std::vector<std::string>{"kernel failed"}));
  EXPECT_EQ(gate.seen, (std::vector<std::pair<int, bool>>{{1, true}, {4, false}, {99, true}}));
  EXPECT_FALSE(samples.sync([&] { return stage.busy(); }));

  stage.finish();
  samples.finish();
}

}  // namespace
}  // namespace fv
