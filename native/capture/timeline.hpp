#pragma once
// The recording timeline: host-clock time minus the recording's start (the
// epoch) minus every pause. Every recorded sample is retimed onto it, so the
// screen and camera movies share one time axis without gaps for pauses.
//
// The pause clock is a plain value owned by the engine's sample queue; these
// functions hold no state of their own and take "now" from the caller.
#include <optional>

#include "platform/media/sample.hpp"

namespace fv {

struct RecordingPauseClock {
  bool isPaused = false;
  MediaTime pausedAt = MediaTime::invalid();            // start of the current pause
  MediaTime pausedDuration = MediaTime::zero();         // completed pauses
  MediaTime minimumAcceptedTime = MediaTime::invalid();  // last resume; earlier samples are dropped

  // T(h): h (or the pause instant while paused) − epoch − paused time.
  MediaTime timelineTime(MediaTime host, MediaTime epoch) const;

  // Pausing twice keeps the first instant; resuming a running clock changes
  // nothing.
  void setPaused(bool paused, MediaTime now);

  // Recording time in seconds, never negative.
  double elapsed(MediaTime now, MediaTime epoch) const;
};

// A copy of the sample on the recording timeline, or nullopt when it is to be
// dropped (paused, before the last resume, before the epoch, or stamped at a
// time its clock cannot map). Throws ProbeError when the timeline cannot be
// computed or the sample carries no timing.
std::optional<Sample> normalized(const Sample& sample, const SampleClock& clock, const RecordingPauseClock& pauseClock,
                                 MediaTime epoch);

}  // namespace fv
