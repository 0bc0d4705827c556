#include "arrival_clock.hpp"

#include <algorithm>
#include <vector>

namespace fv {

namespace {

constexpr size_t kWindow = 100;       // about two seconds of 20 ms buffers
constexpr size_t kPercentile = 10;    // of a hundred
constexpr Nanos kSlewDivisor = 50;    // a buffer moves by at most 2 % of its length

}  // namespace

Nanos ArrivalClock::stamp(Nanos arrival, Nanos length, Nanos delay, bool discontinuity) {
  if (delay < 0 || delay > kDelayLimit) delay = 0;
  if (length < 0) length = 0;
  const Nanos bound = arrival - delay - length;
  if (!started_ || discontinuity) restart(bound);
  Nanos target = percentile(bound);
  // Judged on the percentile, so a burst of late buffers after a stall does
  // not move the stream; a lasting change does.
  if (target - next_ > kResync || next_ - target > kResync) {
    restart(bound);
    target = percentile(bound);
  }
  const Nanos slew = std::max<Nanos>(length / kSlewDivisor, 1);
  const Nanos start = next_ + std::clamp(target - next_, -slew, slew);
  next_ = start + length;
  elapsed_ += length;
  return start;
}

void ArrivalClock::restart(Nanos bound) {
  started_ = true;
  elapsed_ = 0;
  next_ = bound;
  origins_.clear();
}

Nanos ArrivalClock::percentile(Nanos bound) {
  origins_.push_back(bound - elapsed_);
  if (origins_.size() > kWindow) origins_.pop_front();
  std::vector<Nanos> sorted(origins_.begin(), origins_.end());
  const size_t at = sorted.size() * kPercentile / 100;
  std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
  return sorted[at] + elapsed_;
}

}  // namespace fv
