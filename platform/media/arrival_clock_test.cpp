#include "arrival_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace fv {
namespace {

constexpr Nanos kMs = kNanosPerMilli;
constexpr Nanos kLength = 20 * kMs;

// A source of 20 ms buffers whose sound really starts at `truth`; each
// arrives after its last sample, late by a little scheduling noise.
struct Stream {
  const char* name;
  double ppm = 0;             // the sound card's clock against ours
  Nanos noise = 3 * kMs;      // arrivals late by 0 .. noise
  Nanos serverDelay = 0;      // reported and real: newer audio still queued
  int stallAt = -1;           // buffers from here arrive 150 ms late, in a burst
  int bogusDelays = 0;        // the first buffers report 450 ms of delay
  int lostAt = -1;            // 300 ms of sound lost before this buffer
  bool lostFlagged = false;   // ... and the buffer says so
};

class ArrivalClockTest : public ::testing::TestWithParam<Stream> {};

TEST_P(ArrivalClockTest, StampsFollowTheSoundNotTheArrivals) {
  const Stream s = GetParam();
  ArrivalClock clock;
  std::uint32_t random = 12345;
  Nanos truth = 10 * kNanosPerSecond;
  Nanos previousEnd = 0;
  double worst = 0, worstStep = 0;
  for (int i = 0; i < 1500; ++i) {
    SCOPED_TRACE(i);
    const bool lost = i == s.lostAt;
    if (lost) truth += 300 * kMs;
    random = random * 1664525u + 1013904223u;
    Nanos late = Nanos(random >> 8) % (s.noise + 1);
    // A stalled thread gets ten buffers at once, the last one on time.
    if (s.stallAt >= 0 && i >= s.stallAt && i < s.stallAt + 10) late += (s.stallAt + 10 - i) * kLength - kLength / 2;
    const Nanos length = Nanos(std::llround(double(kLength) / (1.0 + s.ppm * 1e-6)));
    const Nanos arrival = truth + length + s.serverDelay + late;
    const Nanos delay = i < s.bogusDelays ? 450 * kMs : s.serverDelay;
    const Nanos start = clock.stamp(arrival, length, delay, lost && s.lostFlagged);
    // Never later than the sound could have been captured, give or take
    // the noise the clock smooths over.
    EXPECT_LE(start + length, arrival - s.serverDelay + s.noise);
    // Settled: within 2 ms of the sound, each buffer where the last ended.
    const bool settling = i < 60 || (s.lostAt >= 0 && i >= s.lostAt && i < s.lostAt + 110);
    if (!settling) {
      worst = std::max(worst, std::fabs(double(start - truth)) / kMs);
      worstStep = std::max(worstStep, std::fabs(double(start - previousEnd)) / kMs);
    }
    previousEnd = start + length;
    truth += length;
  }
  EXPECT_LT(worst, 2.0);
  EXPECT_LE(worstStep, 0.41);
}

INSTANTIATE_TEST_SUITE_P(Streams, ArrivalClockTest,
                         ::testing::Values(Stream{"quiet", 0, 0}, Stream{"noisy"}, Stream{"fast_card", 100},
                                           Stream{"slow_card", -100}, Stream{"server_delay", 0, 3 * kMs, 15 * kMs},
                                           Stream{"stalled_thread", 0, 3 * kMs, 0, 400},
                                           Stream{"bogus_first_delays", 0, 3 * kMs, 0, -1, 6},
                                           Stream{"lost_and_flagged", 0, 3 * kMs, 0, -1, 0, 500, true},
                                           Stream{"lost_unflagged", 0, 3 * kMs, 0, -1, 0, 500, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fv
