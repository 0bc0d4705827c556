#pragma once
// A point or a span on the host clock: integer nanoseconds of CLOCK_MONOTONIC
// plus a valid flag. Integer nanoseconds keep sums, differences and slot
// comparisons exact; an invalid operand or an overflow gives an invalid result.
#include <cstdint>

#include "platform/runtime/clock.hpp"

namespace fv {

struct MediaTime {
  Nanos ns = 0;
  bool valid = false;

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime zero() { return {0, true}; }
  static constexpr MediaTime nanos(Nanos value) { return {value, true}; }

  // Valid times are always finite here, so numeric and valid coincide.
  constexpr bool numeric() const { return valid; }
  constexpr double seconds() const { return double(ns) / double(kNanosPerSecond); }

  friend constexpr bool operator==(MediaTime a, MediaTime b) {
    return a.valid == b.valid && (!a.valid || a.ns == b.ns);
  }
};

constexpr MediaTime operator+(MediaTime a, MediaTime b) {
  Nanos sum = 0;
  if (!a.valid || !b.valid || __builtin_add_overflow(a.ns, b.ns, &sum)) return MediaTime::invalid();
  return MediaTime::nanos(sum);
}

constexpr MediaTime operator-(MediaTime a, MediaTime b) {
  Nanos difference = 0;
  if (!a.valid || !b.valid || __builtin_sub_overflow(a.ns, b.ns, &difference)) return MediaTime::invalid();
  return MediaTime::nanos(difference);
}

// Both numeric and a strictly before b.
constexpr bool earlier(MediaTime a, MediaTime b) { return a.valid && b.valid && a.ns < b.ns; }

// The later of two numeric times; invalid when either is.
constexpr MediaTime later(MediaTime a, MediaTime b) {
  if (!a.valid || !b.valid) return MediaTime::invalid();
  return a.ns < b.ns ? b : a;
}

}  // namespace fv
