/*
 * Maps host-clock timestamps onto a recording timeline that starts at the epoch and leaves out
 * paused spans, and retimes samples onto it. RecordingPauseClock holds the pause state: setPaused
 * changes it, while timelineTime, elapsed and normalized only read it.
 */
#include "timeline.hpp"

#include <vector>

#include "native/common/probe_error.hpp"

namespace fv {

MediaTime RecordingPauseClock::timelineTime(MediaTime host, MediaTime epoch) const {
  // While paused the time stays at the pause instant, so elapsed stops advancing.
  MediaTime h = isPaused && pausedAt.numeric() ? pausedAt : host;
  return h - epoch - pausedDuration;
}

void RecordingPauseClock::setPaused(bool paused, MediaTime now) {
  if (paused) {
    if (!isPaused && now.numeric()) {
      pausedAt = now;
      isPaused = true;
    }
    return;
  }
  if (isPaused && pausedAt.numeric() && now.numeric()) {
    // A resume earlier than the pause instant adds zero, not negative time, through later(zero,
    // ...).
    pausedDuration = pausedDuration + later(MediaTime::zero(), now - pausedAt);
    pausedAt = MediaTime::invalid();
    // normalized drops any sample stamped before this resume.
    minimumAcceptedTime = now;
    isPaused = false;
  }
}

double RecordingPauseClock::elapsed(MediaTime now, MediaTime epoch) const {
  MediaTime t = timelineTime(now, epoch);
  if (!t.numeric()) return 0;
  double seconds = t.seconds();
  return seconds >= 0 ? seconds : 0;
}

std::optional<Sample> normalized(const Sample& sample, const SampleClock& clock, const RecordingPauseClock& pauseClock,
                                 MediaTime epoch) {
  MediaTime h = clock.toHost(sample.pts());
  if (pauseClock.isPaused) return std::nullopt;
  if (!h.numeric()) return std::nullopt;
  // Acceptance goes by the sample's own pts; its later entries are retimed even when they fall
  // before the epoch.
  if (earlier(h, pauseClock.minimumAcceptedTime)) return std::nullopt;
  MediaTime t = pauseClock.timelineTime(h, epoch);
  if (!t.numeric()) throw ProbeError("时钟映射无效");
  if (t.ns < 0) return std::nullopt;

  if (sample.timing().empty()) throw ProbeError("采样缺少时间信息");
  std::vector<SampleTiming> retimed = sample.timing();
  for (SampleTiming& entry : retimed) {
    entry.pts = pauseClock.timelineTime(clock.toHost(entry.pts), epoch);
    if (entry.dts.numeric()) entry.dts = pauseClock.timelineTime(clock.toHost(entry.dts), epoch);
  }
  return sample.withTiming(std::move(retimed));
}

}  // namespace fv
