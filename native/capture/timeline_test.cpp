/*
 * Table-driven scenarios replay pause, resume and sample steps against one RecordingPauseClock.
 * They check which samples normalized drops, where it retimes the rest, and what elapsed reports.
 * Step times are host milliseconds, the default epoch is 10,000 ms and the default clock is the
 * host clock. Two more tests retime samples with several entries: each entry moves while buffer
 * and caps stay, and only the sample's own time decides acceptance.
 */
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "native/common/probe_error.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

// Milliseconds as a MediaTime in nanoseconds.
MediaTime ms(Nanos v) { return MediaTime::nanos(v * kNanosPerMilli); }

// One step of a scenario, all times in host milliseconds.
struct Pause { Nanos at; };
struct Resume { Nanos at; };
struct Dropped { Nanos pts; };
struct Retimed { Nanos pts; Nanos timeline; };
// Expects normalized to throw ProbeError with exactly this text.
struct Fails { Nanos pts; const char* text; };
struct Elapsed { Nanos at; double seconds; };
using Step = std::variant<Pause, Resume, Dropped, Retimed, Fails, Elapsed>;

// One scenario: its steps plus the epoch and sample clock passed to every normalized call.
struct Case {
  const char* name;
  std::vector<Step> steps;
  MediaTime epoch = ms(10'000);
  SampleClock clock = SampleClock::host();
};

// In resume_drops_late_frames, pausing from 11,000 to 13,000 adds 2,000 paused, so 14,000 maps to
// 14,000 − 10,000 − 2,000 = 2,000 and 12,900 is dropped as earlier than the resume. In
// source_clock_maps_onto_host the expected 500 means source 5,500 lands at host 10,500. An epoch
// next to the lowest Nanos is expected to make the subtraction fail.
const std::vector<Case> kCases = {
    {"epoch_is_zero_and_earlier_samples_drop", {Retimed{10'000, 0}, Dropped{9'999}, Retimed{10'500, 500}}},
    {"pause_drops_frames_captured_before_it", {Pause{11'000}, Dropped{10'900}, Dropped{11'500}}},
    {"resume_drops_late_frames_and_accepts_its_instant",
     {Pause{11'000}, Resume{13'000}, Dropped{12'900}, Retimed{13'000, 1'000}, Retimed{14'000, 2'000}}},
    {"second_pause_keeps_first_instant", {Pause{11'000}, Pause{12'000}, Resume{13'000}, Retimed{14'000, 2'000}}},
    {"resume_while_running_changes_nothing", {Resume{11'000}, Retimed{10'500, 500}, Elapsed{12'000, 2.0}}},
    {"zero_length_pause_adds_zero", {Pause{11'000}, Resume{11'000}, Retimed{11'000, 1'000}}},
    {"resume_before_pause_instant_adds_zero",
     {Pause{12'000}, Resume{11'000}, Dropped{10'900}, Retimed{11'500, 1'500}}},
    {"elapsed_freezes_while_paused",
     {Elapsed{11'000, 1.0}, Pause{11'000}, Elapsed{12'000, 1.0}, Elapsed{20'000, 1.0}, Resume{20'000},
      Elapsed{20'000, 1.0}, Elapsed{21'500, 2.5}}},
    {"elapsed_is_never_negative", {Elapsed{10'000, 0.0}, Elapsed{9'000, 0.0}}},
    {"two_pauses_add_up",
     {Pause{11'000}, Resume{12'000}, Pause{13'000}, Resume{15'000}, Retimed{16'000, 3'000}, Elapsed{16'000, 3.0}}},
    {"source_clock_maps_onto_host", {Retimed{5'500, 500}, Dropped{4'000}}, ms(10'000),
     SampleClock::offsetBy(ms(5'000))},
    {"unmappable_source_time_is_dropped", {Dropped{10'500}}, ms(10'000), SampleClock::unusable()},
    {"timeline_without_epoch_fails", {Fails{10'500, "时钟映射无效"}, Elapsed{11'000, 0.0}}, MediaTime::invalid()},
    {"timeline_overflow_fails", {Fails{10'500, "时钟映射无效"}},
     MediaTime::nanos(std::numeric_limits<Nanos>::min() + 1)},
};

class TimelineTest : public ::testing::TestWithParam<Case> {};

// The steps run in order against one clock, so each step sees the pause state that the steps
// before it left.
TEST_P(TimelineTest, Scenario) {
  const Case& c = GetParam();
  RecordingPauseClock clock;
  int index = 0;
  for (const Step& step : c.steps) {
    // The step index names the failing step in the test output.
    SCOPED_TRACE("step " + std::to_string(index++));
    if (auto* p = std::get_if<Pause>(&step)) {
      clock.setPaused(true, ms(p->at));
    } else if (auto* r = std::get_if<Resume>(&step)) {
      clock.setPaused(false, ms(r->at));
    } else if (auto* d = std::get_if<Dropped>(&step)) {
      EXPECT_FALSE(normalized(testing::toneBuffer(ms(d->pts)), c.clock, clock, c.epoch).has_value());
    } else if (auto* k = std::get_if<Retimed>(&step)) {
      auto out = normalized(testing::toneBuffer(ms(k->pts)), c.clock, clock, c.epoch);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->pts(), ms(k->timeline));
    } else if (auto* f = std::get_if<Fails>(&step)) {
      try {
        normalized(testing::toneBuffer(ms(f->pts)), c.clock, clock, c.epoch);
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "expected " << f->text;
      } catch (const ProbeError& e) {
        EXPECT_EQ(e.message(), f->text);
      }
    } else if (auto* e = std::get_if<Elapsed>(&step)) {
      // elapsed is checked as seconds, e.g. 21,500 − 10,000 − 9,000 paused = 2.5.
      EXPECT_DOUBLE_EQ(clock.elapsed(ms(e->at), c.epoch), e->seconds);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Timeline, RetimedCopyKeepsEveryEntryAndSharesTheBuffer) {
  // A microphone buffer with three entries; the middle one has no decode time.
  Sample tone = testing::toneBuffer(ms(10'200));
  // Only the last two times of each entry are retimed: 10,200 − 10,000 epoch − 100 paused = 100,
  // and an invalid decode time stays invalid.
  std::vector<SampleTiming> entries = {
      {ms(5), ms(10'200), ms(10'190)},
      {ms(6), ms(10'205), MediaTime::invalid()},
      {MediaTime::invalid(), ms(10'211), ms(10'211)},
  };
  Sample sample = tone.withTiming(entries);
  RecordingPauseClock clock;
  clock.setPaused(true, ms(10'050));
  // Paused from 10,050 to 10,150, so 100 ms are taken off every retimed time.
  clock.setPaused(false, ms(10'150));  // 100 ms paused

  auto out = normalized(sample, SampleClock::host(), clock, ms(10'000));
  ASSERT_TRUE(out.has_value());
  std::vector<SampleTiming> expected = {
      {ms(5), ms(100), ms(90)},
      {ms(6), ms(105), MediaTime::invalid()},
      {MediaTime::invalid(), ms(111), ms(111)},
  };
  EXPECT_EQ(out->timing(), expected);
  // The copy has the same buffer and caps; only its timing changes.
  EXPECT_EQ(out->buffer(), sample.buffer());
  EXPECT_EQ(out->caps(), sample.caps());
  EXPECT_EQ(sample.timing(), entries);  // the original is untouched
}

TEST(Timeline, OnlyTheSamplesOwnTimeDecidesAcceptance) {
  // A later entry before the epoch is retimed below zero, not dropped.
  Sample sample = testing::toneBuffer(ms(10'000)).withTiming(
      {{ms(20), ms(10'000), MediaTime::invalid()}, {ms(20), ms(9'990), MediaTime::invalid()}});
  // A default clock: never paused and with no resume limit.
  auto out = normalized(sample, SampleClock::host(), RecordingPauseClock{}, ms(10'000));
  ASSERT_TRUE(out.has_value());
  // 9,990 − 10,000 = −10 ms, kept as a negative time instead of dropping the sample.
  EXPECT_EQ(out->timing()[1].pts, ms(-10));
}

}  // namespace
}  // namespace fv
