#pragma once
// Turns the irregular screen frames into a constant 30 frames per second on
// the recording timeline: slot k begins at k/30 s, and every slot gets the
// latest frame, repeated when nothing newer came. Frames arrive through
// frame(); the pacing timer and the stop fill the slots up to a time with
// flush(). Used only on the engine's sample queue.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/media/sample.hpp"

namespace fv {

class ScreenFramePacer {
 public:
  using Emit = std::function<void(const Sample&)>;

  static constexpr std::int64_t kSlotsPerSecond = 30;
  // Pacing this far behind the timeline means the queue or the writer
  // cannot keep up.
  static constexpr Nanos kBehindLimit = 2 * kNanosPerSecond;

  // Where slot `index` begins, in whole nanoseconds (rounded down). For a
  // time t in whole nanoseconds, slotTime(k) < t exactly when k/30 s < t.
  static MediaTime slotTime(std::int64_t index);
  // The first slot that begins at or after t (t numeric, not negative).
  static std::int64_t firstSlotAtOrAfter(MediaTime t);

  // A retimed frame: fills the slots before its time with the frame before
  // it, then becomes the latest. The first frame starts the pacing at the
  // first slot at or after its time. A frame without a numeric time, or
  // before zero, changes nothing. Throws what flush throws.
  void frame(const Sample& retimed, const Emit& emit);

  // Emits the latest frame for every slot that begins before `until`.
  // Throws ProbeError "screen_encoder_overloaded" when `until` lies two
  // seconds or more past the next slot, and whatever emit throws (that
  // slot stays unfilled).
  void flush(MediaTime until, const Emit& emit);

  std::optional<Sample> latest;
  std::int64_t nextIndex = 0;       // the next slot to fill
  std::int64_t repeatedFrames = 0;  // slots filled with a frame emitted before
  bool usedLatest = false;          // `latest` has been emitted
};

}  // namespace fv
