/*
 * Maps irregular frames onto 30 fps slots using 128-bit integers, so slot times and comparisons
 * stay exact in whole nanoseconds. `frame` first flushes the previous frame up to the new frame's
 * time, or for the first frame picks the starting slot. `flush` then emits copies of the latest
 * frame retimed to each slot before `until`, counting repeats and throwing when pacing lags two
 * seconds.
 */
#include "screen_frame_pacer.hpp"

#include "native/common/probe_error.hpp"

namespace fv {

namespace {
using Wide = __int128;
}

MediaTime ScreenFramePacer::slotTime(std::int64_t index) {
  // The result is index·1e9/30, rounded down; slot 1 is 33,333,333 ns. The product is computed in
  // 128 bits so it cannot overflow.
  return MediaTime::nanos(Nanos(Wide(index) * kNanosPerSecond / kSlotsPerSecond));
}

std::int64_t ScreenFramePacer::firstSlotAtOrAfter(MediaTime t) {
  // ceil(t * 30 / 1e9), exactly.
  const Wide scaled = Wide(t.ns) * kSlotsPerSecond;
  // Example: 500 ms gives 15e9 + 999,999,999, divided by 1e9, which is slot 15. 33,333,334 ns
  // gives 1,000,000,020, which rounds up to slot 2.
  return std::int64_t((scaled + kNanosPerSecond - 1) / kNanosPerSecond);
}

void ScreenFramePacer::frame(const Sample& retimed, const Emit& emit) {
  const MediaTime p = retimed.pts();
  if (!p.numeric() || p.ns < 0) return;
  if (latest) {
    flush(p, emit);
  } else {
    // Before the first frame, nothing is emitted and `nextIndex` stays 0.
    nextIndex = firstSlotAtOrAfter(p);
  }
  latest = retimed;
  // A new frame's first emission is not counted as a repeat.
  usedLatest = false;
}

void ScreenFramePacer::flush(MediaTime until, const Emit& emit) {
  if (!latest || !until.numeric()) return;
  // until − nextIndex/30 ≥ 2 s, in whole units: 30·until − nextIndex·1e9 ≥ 2·30·1e9.
  const Wide behind = Wide(until.ns) * kSlotsPerSecond - Wide(nextIndex) * kNanosPerSecond;
  // Example: with `nextIndex` 0 and `until` 2 s, the lag is 60e9 ≥ 60e9, so this throws before
  // anything is emitted.
  if (behind >= Wide(kBehindLimit) * kSlotsPerSecond) throw ProbeError("screen_encoder_overloaded");
  while (earlier(slotTime(nextIndex), until)) {
    const MediaTime start = slotTime(nextIndex);
    // Each copy lasts to the next slot's start, so the slots tile the timeline.
    Sample copy = latest->withTiming({{slotTime(nextIndex + 1) - start, start, MediaTime::invalid()}});
    if (copy.empty()) throw ProbeError("screen_retime_failed");
    emit(copy);
    if (usedLatest) ++repeatedFrames;
    usedLatest = true;
    // This is advanced only after `emit` returns, so a throwing emit leaves its slot for the next
    // flush.
    ++nextIndex;
  }
}

}  // namespace fv
