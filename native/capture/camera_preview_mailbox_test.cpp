/*
 * Tests how the mailbox coalesces frames, using test tone buffers told apart by their timestamps,
 * with drainMain and runMainUntil running the posted main-thread work.
 */
#include "camera_preview_mailbox.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/media/testing/media_testing.hpp"
#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

// Frames are told apart by their presentation time: frame n at n ms.
Sample frame(int n) { return testing::toneBuffer(MediaTime::nanos(n * kNanosPerMilli)); }
// Reverses frame: a sample at 7 ms gives 7.
int number(const Sample& s) { return int(s.pts().ns / kNanosPerMilli); }

TEST(CameraPreviewMailbox, BusyMainThreadGetsOneDeliveryWithTheNewestFrame) {
  CameraPreviewMailbox mailbox;
  std::vector<int> delivered;
  // All ten submits come before the main thread runs, so only the first posts; each later one just
  // replaces the waiting frame.
  for (int n = 1; n <= 10; ++n) mailbox.submit(frame(n), [&](const Sample& s) { delivered.push_back(number(s)); });
  EXPECT_TRUE(delivered.empty());  // never inline
  drainMain();
  EXPECT_EQ(delivered, std::vector<int>{10});
  // A second drain shows that no further post was queued.
  drainMain();
  EXPECT_EQ(delivered, std::vector<int>{10});
}

TEST(CameraPreviewMailbox, OnlyTheSchedulingSubmitsDeliverIsUsed) {
  CameraPreviewMailbox mailbox;
  int first = 0, second = 0;
  mailbox.submit(frame(1), [&](const Sample&) { ++first; });
  mailbox.submit(frame(2), [&](const Sample&) { ++second; });
  drainMain();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(CameraPreviewMailbox, SubmitAfterADeliveryTookItsFrameSchedulesAgain) {
  CameraPreviewMailbox mailbox;
  std::vector<int> delivered;
  std::function<void(const Sample&)> deliver = [&](const Sample& s) {
    delivered.push_back(number(s));
    // The delivery has already cleared its flag: this schedules a new block.
    if (number(s) == 1) mailbox.submit(frame(2), deliver);
  };
  mailbox.submit(frame(1), deliver);
  // runMainUntil is needed because the second delivery is posted from inside the first one.
  ASSERT_TRUE(runMainUntil([&] { return delivered.size() == 2; }, std::chrono::seconds(2)));
  EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
}

TEST(CameraPreviewMailbox, SubmitsFromTwoThreadsKeepOnePendingDelivery) {
  CameraPreviewMailbox mailbox;
  std::vector<int> delivered;
  auto submitter = [&](int base) {
    for (int n = 0; n < 500; ++n)
      mailbox.submit(frame(base + n), [&](const Sample& s) { delivered.push_back(number(s)); });
  };
  std::thread a(submitter, 1000), b(submitter, 2000);
  a.join();
  b.join();
  drainMain();
  // Two threads racing on submit still leave a single post.
  ASSERT_EQ(delivered.size(), 1u);
  // The frame of whichever thread held the lock last: its final frame.
  EXPECT_TRUE(delivered[0] == 1499 || delivered[0] == 2499) << delivered[0];
}

TEST(CameraPreviewMailbox, PendingDeliveryOutlivesTheMailbox) {
  std::vector<int> delivered;
  {
    CameraPreviewMailbox mailbox;
    mailbox.submit(frame(7), [&](const Sample& s) { delivered.push_back(number(s)); });
  }
  drainMain();
  EXPECT_EQ(delivered, std::vector<int>{7});
}

}  // namespace
}  // namespace fv
