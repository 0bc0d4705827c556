// The engine's sample path, on its sample queue: camera, microphone and
// screen samples onto the recording timeline and into the movies, the
// screen's pacing timer, the pause clock and the seal of a pause that lasts.
#include <gst/audio/audio.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "native/capture/engine.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

double microphoneLevel(const Sample& buffer) {
  GstAudioInfo info;
  if (!buffer.buffer() || !buffer.caps() || !gst_audio_info_from_caps(&info, buffer.caps())) return 0;
  if (GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_F32LE || GST_AUDIO_INFO_LAYOUT(&info) != GST_AUDIO_LAYOUT_INTERLEAVED)
    return 0;
  const int channels = GST_AUDIO_INFO_CHANNELS(&info);
  if (channels <= 0) return 0;
  GstMapInfo map;
  if (!gst_buffer_map(buffer.buffer(), &map, GST_MAP_READ)) return 0;
  const auto* samples = reinterpret_cast<const float*>(map.data);
  const gsize frames = map.size / (sizeof(float) * gsize(channels));
  double sum = 0;
  for (gsize i = 0; i < frames; ++i) {
    const double v = samples[i * gsize(channels)];
    sum += v * v;
  }
  gst_buffer_unmap(buffer.buffer(), &map);
  if (frames == 0) return 0;
  const double level = std::sqrt(sum / double(frames));
  if (std::isnan(level)) return 0;
  return std::clamp(level, 0.0, 1.0);
}

void Engine::checkFolder() {
  if (recording && folder_ && !folder_->stands()) fail(kFolderGone);
}

void Engine::sealPause(std::uint64_t pause) {
  if (pause != pauses_ || !recording || !pauseClock.isPaused) return;
  try {
    // The paced slots up to the pause, then the repeats that push them out.
    pacer_.flush(timelineNow(), [this](const Sample& paced) { emitScreenFrame(paced); });
    if (screenFile && pacer_.latest) {
      const int added = screenFile->seal();
      pacer_.nextIndex += added;
      pacer_.repeatedFrames += added;
      if (added > 0) pacer_.usedLatest = true;
    }
    if (cameraFile) cameraFile->seal();
    const MediaTime at = timelineNow();
    for (VideoFile* file : {screenFile.get(), cameraFile.get()})
      if (file && file->end().numeric() && earlier(at + sealedSpan_, file->end())) sealedSpan_ = file->end() - at;
  } catch (const std::exception& e) {
    fail(e);
  }
}

// ---- sample path (sample queue) ----------------------------------------------

void Engine::cameraOutput(const Sample& frame) {
  // Behind a frame still being enhanced, even when the enhancement has just
  // been switched off: frames stay in order.
  if (beautySettings.applies() || enhancement_.busy()) {
    enhancement_.submit(frame, beautySettings, beautyGeneration_);
    return;
  }
  cameraFrameReady(frame, frame);
}

std::uint64_t Engine::cameraFramesDropped() const {
  // Before the sample queue took them, and while the enhancement was busy.
  return session_.droppedCameraFrames() + enhancement_.dropped();
}

void Engine::cameraFrameReady(const Sample& frame, const Sample& processed) {
  if (onCameraFrame) onCameraFrame(beautyCompare ? frame : processed);
  if (!recording || pauseClock.isPaused) return;
  std::optional<Sample> retimed;
  try {
    // The session's buffers are already on the host clock.
    retimed = normalized(processed, SampleClock::host(), pauseClock, epoch);
    if (!retimed) return;
    if (cameraFile) cameraFile->append(*retimed, MovieWriter::Track::video, VideoFile::WhenFull::drop);
  } catch (const std::exception& e) {
    fail(e);
    return;
  }
  log_.log("camera", *retimed);
}

void Engine::microphoneOutput(const Sample& buffer) {
  latestAudioLevel_.store(microphoneLevel(buffer), std::memory_order_relaxed);
  if (!recording || pauseClock.isPaused) return;
  std::optional<Sample> retimed;
  try {
    retimed = normalized(buffer, SampleClock::host(), pauseClock, epoch);
    if (!retimed) return;
    if (screenFile) screenFile->append(*retimed, MovieWriter::Track::audio, VideoFile::WhenFull::drop);
    if (cameraFile) cameraFile->append(*retimed, MovieWriter::Track::audio, VideoFile::WhenFull::drop);
  } catch (const std::exception& e) {
    fail(e);
    return;
  }
  log_.log("microphone-once", *retimed);
}

void Engine::screenOutput(const Sample& frame) {
  if (frame.empty() || frame.kind() != SampleKind::screen) return;
  if (!recording) {
    if (seeding_) seedFrame_ = frame;
    return;
  }
  if (pauseClock.isPaused) {
    // Nothing of the pause is recorded, except a first picture of a still
    // screen: without it the take would have no video at all.
    if (!pacer_.latest) seedFrame_ = frame;
    return;
  }
  const SampleClock clock = ScreenStream::clock();
  std::optional<Sample> retimed;
  try {
    retimed = normalized(frame, clock, pauseClock, epoch);
  } catch (const std::exception& e) {
    fail(e);
    return;
  }
  if (!retimed) {
    // The stream sends a frame only when something changed: one composed
    // just before the start is the picture at the start until nothing has
    // been written yet, or a still screen would record nothing at all.
    const bool beforeStart = earlier(clock.toHost(frame.pts()), epoch);
    if (beforeStart && !pacer_.usedLatest && pacer_.nextIndex == 0 && !pauseClock.minimumAcceptedTime.numeric())
      acceptScreenFrameAt(frame, MediaTime::zero());
    else if (!pacer_.latest)
      // Composed before a resume, in a recording with no picture yet: it is
      // the picture from now on.
      acceptScreenFrameAt(frame, timelineNow());
    return;
  }
  acceptScreenFrame(*retimed);
}

void Engine::acceptScreenFrameAt(const Sample& frame, MediaTime at) {
  if (at.numeric()) acceptScreenFrame(frame.withTiming({{MediaTime::invalid(), at, MediaTime::invalid()}}));
}

MediaTime Engine::timelineNow() const { return pauseClock.timelineTime(MediaTime::nanos(hostNow()), epoch); }

void Engine::acceptScreenFrame(const Sample& retimed) {
  try {
    pacer_.frame(retimed, [this](const Sample& paced) { emitScreenFrame(paced); });
  } catch (const std::exception& e) {
    fail(e);
    return;
  }
  log_.log("screen", retimed);
}

void Engine::emitScreenFrame(const Sample& paced) {
  if (screenFile) screenFile->append(paced, MovieWriter::Track::video, VideoFile::WhenFull::fail);
}

void Engine::changeBeauty(const BeautySettings& settings) {
  queue_->async([this, settings] {
    beautySettings = settings;
    ++beautyGeneration_;
  });
}

void Engine::setBeautyCompare(bool active) {
  queue_->async([this, active] { beautyCompare = active; });
}

// ---- pacing timer (sample queue) ---------------------------------------------

void Engine::startPacing() {
  cancelPacing();
  pacing_.active = true;
  pacing_.origin = hostNow();
  schedulePacing(0);
}

void Engine::cancelPacing() {
  if (pacing_.pending) queue_->cancelTimed(pacing_.pending);
  pacing_.pending = 0;
  pacing_.active = false;
  // A tick already on its way to the queue sees that it is stale.
  ++pacing_.generation;
}

void Engine::schedulePacing(std::int64_t tick) {
  const Nanos deadline = pacing_.origin + ScreenFramePacer::slotTime(tick).ns;
  const std::uint64_t generation = pacing_.generation;
  pacing_.pending = queue_->asyncAt(deadline, [this, generation, tick] { pacingTick(generation, tick); });
}

void Engine::pacingTick(std::uint64_t generation, std::int64_t tick) {
  if (generation != pacing_.generation || !pacing_.active) return;
  pacing_.pending = 0;
  // Twice a second: a folder removed under the take ends it at once.
  if (tick % (ScreenFramePacer::kSlotsPerSecond / 2) == 0) checkFolder();
  if (recording && !pauseClock.isPaused) {
    const MediaTime until =
        timelineNow() - MediaTime::nanos(kPacingLag);
    try {
      pacer_.flush(until, [this](const Sample& paced) { emitScreenFrame(paced); });
    } catch (const std::exception& e) {
      fail(e);
    }
  }
  // Deadlines stay on the grid from the start; ticks missed while the queue
  // was busy come as one, at once.
  const Nanos sinceOrigin = hostNow() - pacing_.origin;
  const std::int64_t due = ScreenFramePacer::firstSlotAtOrAfter(MediaTime::nanos(sinceOrigin + 1)) - 1;
  schedulePacing(std::max(tick + 1, due));
}

// ---- pause clock ------------------------------------------------------------

void Engine::setPaused(bool paused) {
  queue_->sync([this, paused] {
    const bool wasPaused = pauseClock.isPaused;
    pauseClock.setPaused(paused, MediaTime::nanos(hostNow()));
    if (!wasPaused && pauseClock.isPaused && recording)
      queue_->asyncAt(hostNow() + kSealAfter, [this, pause = ++pauses_] { sealPause(pause); });
    if (wasPaused && !pauseClock.isPaused && recording) {
      // The sealed tail is part of the take now: the timeline resumes at its end.
      pauseClock.pausedDuration = pauseClock.pausedDuration - std::exchange(sealedSpan_, MediaTime::zero());
      for (VideoFile* file : {screenFile.get(), cameraFile.get()})
        if (file) file->resumed();
    }
    // A picture kept during a pause of a recording that had none yet starts
    // its video at the resume.
    if (paused || !recording || !seedFrame_ || pacer_.latest) return;
    acceptScreenFrameAt(*seedFrame_, timelineNow());
    seedFrame_.reset();
  });
}

double Engine::elapsed() {
  return queue_->sync([this] { return pauseClock.elapsed(MediaTime::nanos(hostNow()), epoch); });
}

}  // namespace fv
