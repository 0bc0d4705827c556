// The screen pacer: which frame fills which 1/30 s slot, in whole
// nanoseconds, and the pacing across a pause of the recording timeline.
#include "screen_frame_pacer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "native/capture/timeline.hpp"
#include "native/common/probe_error.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

namespace ft = fv::testing;

constexpr Nanos kMs = kNanosPerMilli;
constexpr Nanos kS = kNanosPerSecond;

// A frame whose identity is its index, at a retimed time.
struct Frames {
  std::vector<Sample> made;
  Sample at(Nanos pts) {
    made.push_back(ft::videoFrame(16, 16, int(made.size()), MediaTime::nanos(pts)));
    return made.back();
  }
  int indexOf(const Sample& s) const {
    for (std::size_t i = 0; i < made.size(); ++i)
      if (made[i].buffer() == s.buffer()) return int(i);
    return -1;
  }
};

struct Emitted {
  Nanos pts;
  Nanos duration;
  int frame;
  bool dtsInvalid;
};

// Steps: a frame at a time, or a flush until a time.
struct Step {
  enum Kind { frame, flush } kind;
  Nanos time;
};

struct PacerCase {
  const char* name;
  std::vector<Step> steps;
  std::int64_t nextIndex;
  std::vector<std::pair<std::int64_t, int>> slots;  // slot → frame index, in emission order
  std::int64_t repeated;
  const char* error = "";
};

Step at(Nanos t) { return {Step::frame, t}; }
Step until(Nanos t) { return {Step::flush, t}; }

std::vector<std::pair<std::int64_t, int>> run(std::int64_t from, std::int64_t to, int frame) {
  std::vector<std::pair<std::int64_t, int>> out;
  for (std::int64_t k = from; k < to; ++k) out.push_back({k, frame});
  return out;
}

const PacerCase kCases[] = {
    {"first_frame_at_half_a_second_starts_at_slot_15", {at(500 * kMs), until(600 * kMs)}, 18, run(15, 18, 0), 2},
    {"first_frame_at_zero_starts_at_slot_0", {at(0), until(1)}, 1, run(0, 1, 0), 0},
    {"33333333_ns_lands_in_slot_1", {at(33'333'333), until(34 * kMs)}, 2, run(1, 2, 0), 0},
    {"33333334_ns_is_past_slot_1", {at(33'333'334), until(67 * kMs)}, 3, run(2, 3, 0), 0},
    {"a_slot_is_filled_only_once_it_began", {at(0), until(33'333'333)}, 1, run(0, 1, 0), 0},
    {"flush_until_the_next_slot_start_excludes_it", {at(0), until(33'333'334)}, 2, run(0, 2, 0), 1},
    {"two_frames_in_one_slot_emit_the_second",
     {at(40 * kMs), at(50 * kMs), until(100 * kMs)}, 3, run(2, 3, 1), 0},
    {"a_newer_frame_flushes_the_older_one_first",
     {at(0), at(70 * kMs), until(101 * kMs)}, 4, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}, 2},
    {"a_second_without_frames_repeats_30_slots", {at(0), until(kS), until(kS)}, 30, run(0, 30, 0), 29},
    {"just_under_two_seconds_behind_catches_up", {at(0), until(2 * kS - 1)}, 60, run(0, 60, 0), 59},
    {"two_seconds_behind_fails", {at(0), until(2 * kS)}, 0, {}, 0, "screen_encoder_overloaded"},
    {"a_frame_two_seconds_late_fails", {at(0), until(kS), at(3 * kS)}, 30, run(0, 30, 0), 29,
     "screen_encoder_overloaded"},
    {"nothing_before_the_first_frame", {until(kS)}, 0, {}, 0},
    {"frames_before_zero_are_ignored", {at(-5 * kMs), until(kS)}, 0, {}, 0},
};

class PacerTable : public ::testing::TestWithParam<PacerCase> {};

TEST_P(PacerTable, FillsEachSlotWithTheLatestFrame) {
  const PacerCase& c = GetParam();
  Frames frames;
  ScreenFramePacer pacer;
  std::vector<Emitted> emitted;
  auto emit = [&](const Sample& s) {
    ASSERT_EQ(s.timing().size(), 1u);
    emitted.push_back({s.pts().ns, s.duration().ns, frames.indexOf(s), !s.timing()[0].dts.valid});
  };
  std::string error;
  try {
    for (const Step& step : c.steps) {
      if (step.kind == Step::frame)
        pacer.frame(frames.at(step.time), emit);
      else
        pacer.flush(MediaTime::nanos(step.time), emit);
    }
  } catch (const ProbeError& e) {
    error = e.message();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(pacer.nextIndex, c.nextIndex);
  EXPECT_EQ(pacer.repeatedFrames, c.repeated);
  ASSERT_EQ(emitted.size(), c.slots.size());
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    const auto [slot, frame] = c.slots[i];
    SCOPED_TRACE("emission " + std::to_string(i));
    EXPECT_EQ(emitted[i].pts, ScreenFramePacer::slotTime(slot).ns);
    EXPECT_EQ(emitted[i].duration, ScreenFramePacer::slotTime(slot + 1).ns - ScreenFramePacer::slotTime(slot).ns);
    EXPECT_EQ(emitted[i].frame, frame);
    EXPECT_TRUE(emitted[i].dtsInvalid);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacerSlots, AreExactInWholeNanoseconds) {
  EXPECT_EQ(ScreenFramePacer::slotTime(1).ns, 33'333'333);
  EXPECT_EQ(ScreenFramePacer::slotTime(2).ns, 66'666'666);
  EXPECT_EQ(ScreenFramePacer::slotTime(30).ns, kS);
  // Ten hours in, the slots still fall on whole seconds.
  EXPECT_EQ(ScreenFramePacer::slotTime(30LL * 36000).ns, 36000 * kS);
  EXPECT_EQ(ScreenFramePacer::firstSlotAtOrAfter(MediaTime::nanos(36000 * kS)), 30LL * 36000);
  EXPECT_EQ(ScreenFramePacer::firstSlotAtOrAfter(MediaTime::nanos(36000 * kS + 1)), 30LL * 36000 + 1);
  EXPECT_EQ(ScreenFramePacer::firstSlotAtOrAfter(MediaTime::nanos(500 * kMs)), 15);
}

// A failing emission leaves its slot to the next flush.
TEST(PacerEmit, AnErrorStopsTheFlushAtItsSlot) {
  Frames frames;
  ScreenFramePacer pacer;
  int calls = 0;
  auto failing = [&](const Sample&) {
    if (++calls == 3) throw ProbeError("screen_encoder_overloaded");
  };
  pacer.frame(frames.at(0), failing);
  EXPECT_THROW(pacer.flush(MediaTime::nanos(200 * kMs), failing), ProbeError);
  EXPECT_EQ(pacer.nextIndex, 2);
  std::vector<Nanos> later;
  pacer.flush(MediaTime::nanos(200 * kMs), [&](const Sample& s) { later.push_back(s.pts().ns); });
  EXPECT_EQ(later.front(), ScreenFramePacer::slotTime(2).ns);
  EXPECT_EQ(pacer.nextIndex, 6);
}

// Frames stamped on the host clock go through the pause clock, then the
// pacer, as the engine does; the pacing timer flushes 100 ms behind. Across
// a pause the screen video goes on slot after slot: no gap, no frame of the
// pause.
TEST(PacerAcrossAPause, LeavesNoGapInThePresentationTimes) {
  const Nanos epoch = 1000 * kS;
  RecordingPauseClock clock;
  ScreenFramePacer pacer;
  Frames frames;
  std::vector<Emitted> emitted;
  auto emit = [&](const Sample& s) { emitted.push_back({s.pts().ns, s.duration().ns, frames.indexOf(s), true}); };
  std::vector<int> pausedFrames;

  auto frameAt = [&](Nanos host) {
    Sample frame = frames.at(host);
    auto retimed = normalized(frame, SampleClock::host(), clock, MediaTime::nanos(epoch));
    if (!retimed) {
      pausedFrames.push_back(int(frames.made.size()) - 1);
      return;
    }
    // Keep the identity: the retimed copy shares the buffer.
    pacer.frame(*retimed, emit);
  };
  auto tick = [&](Nanos host) {
    if (clock.isPaused) return;
    pacer.flush(clock.timelineTime(MediaTime::nanos(host), MediaTime::nanos(epoch)) - MediaTime::nanos(100 * kMs),
                emit);
  };

  Nanos now = epoch;
  for (; now < epoch + 1 * kS; now += 10 * kMs) {
    if ((now - epoch) % (50 * kMs) == 0) frameAt(now);
    tick(now);
  }
  clock.setPaused(true, MediaTime::nanos(now));
  for (; now < epoch + 2 * kS; now += 10 * kMs) {
    if ((now - epoch) % (50 * kMs) == 0) frameAt(now + 2 * kMs);
    tick(now);
  }
  clock.setPaused(false, MediaTime::nanos(now));
  const Nanos resumed = now;
  frameAt(resumed - 30 * kMs);  // captured in the pause, delivered late
  for (; now < epoch + 3 * kS; now += 10 * kMs) {
    if ((now - resumed) % (50 * kMs) == 10 * kMs) frameAt(now);
    tick(now);
  }
  // The stop's last flush, without the lag.
  pacer.flush(clock.timelineTime(MediaTime::nanos(now), MediaTime::nanos(epoch)), emit);

  EXPECT_EQ(clock.pausedDuration.ns, 1 * kS);
  ASSERT_EQ(emitted.size(), 60u);  // two seconds of timeline
  for (std::size_t k = 0; k < emitted.size(); ++k) {
    EXPECT_EQ(emitted[k].pts, ScreenFramePacer::slotTime(std::int64_t(k)).ns) << k;
    for (int paused : pausedFrames) EXPECT_NE(emitted[k].frame, paused) << k;
  }
  ASSERT_FALSE(pausedFrames.empty());
  // The first slots after the resume still show the last frame before it.
  EXPECT_EQ(emitted[30].frame, emitted[29].frame);
}

}  // namespace
}  // namespace fv
