#pragma once
// Stamps a live audio source's buffers on the host clock from when they
// arrive. A buffer's last sample was captured no later than its arrival less
// the delay the sound server reports, so arrival - delay - length bounds the
// buffer's start from above; scheduling only ever makes a buffer late, never
// early. The clock keeps the stream continuous (each buffer starts where the
// last one ended) and steers it slowly towards a low percentile of the recent
// bounds, which follows a sound card's drift and ignores late arrivals.
#include <deque>

#include "platform/runtime/clock.hpp"

namespace fv {

class ArrivalClock {
 public:
  // The start of a buffer of `length` that arrived at `arrival` with the
  // source reporting `delay` of newer audio still on its way. A discontinuity
  // (the source lost audio), or recent bounds that have moved away from the
  // stream by more than kResync, start it over from this buffer's own bound.
  Nanos stamp(Nanos arrival, Nanos length, Nanos delay, bool discontinuity = false);

  // A reported delay beyond this is taken for a value from before the
  // stream's timing is known (PulseAudio gives several hundred milliseconds
  // for the first buffers) and left out.
  static constexpr Nanos kDelayLimit = 200 * kNanosPerMilli;
  static constexpr Nanos kResync = 100 * kNanosPerMilli;

 private:
  void restart(Nanos bound);
  // Adds this buffer's bound; the window's low percentile, as a start for it.
  Nanos percentile(Nanos bound);

  bool started_ = false;
  Nanos elapsed_ = 0;             // audio since the stream started over
  Nanos next_ = 0;                // where the next buffer starts
  std::deque<Nanos> origins_;     // per recent buffer: its bound less elapsed_
};

}  // namespace fv
