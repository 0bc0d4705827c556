#include "video_file.hpp"

#include <fcntl.h>
#include <gst/audio/audio.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "native/common/probe_error.hpp"
#include "platform/runtime/serial_queue.hpp"

namespace fv {

namespace {
constexpr Nanos kPrimeLength = 20 * kNanosPerMilli;
constexpr Nanos kSilenceChunk = kNanosPerSecond;
constexpr Nanos kFrameInterval = kNanosPerSecond / 30;

std::optional<double> seconds(MediaTime t) {
  if (!t.numeric()) return std::nullopt;
  return t.seconds();
}

Json secondsOrNull(const std::optional<double>& s) { return s ? Json(*s) : Json(nullptr); }

// Filler for float audio carries a dither far below hearing (about -90 dBFS)
// instead of digital zeros. The muxer writes its fragments with per-sample
// sizes left out when a run of frames matches the first frame of its
// fragment, and later drops the default those runs relied on: a fragment
// that starts with the encoder's identical frames for pure silence and goes
// on with real sound is then unreadable in a movie cut short. Dithered
// filler encodes like a quiet room, in frames of varying size.
void dither(Sample& filler, std::uint32_t& seed) {
  GstAudioInfo info;
  if (!filler.caps() || !gst_audio_info_from_caps(&info, filler.caps()) ||
      GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_F32LE)
    return;
  GstMapInfo map;
  if (!gst_buffer_map(filler.buffer(), &map, GST_MAP_WRITE)) return;
  auto* samples = reinterpret_cast<float*>(map.data);
  for (gsize i = 0; i < map.size / sizeof(float); ++i) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = (float(seed >> 8) / float(1u << 24) - 0.5f) * 6e-5f;
  }
  gst_buffer_unmap(filler.buffer(), &map);
}
}  // namespace

const char* writeFailureText(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EFBIG:
      return kFileTooLarge;
    default:
      return kWriteFailed;
  }
}

int videoBitRate(int width, int height) {
  const std::int64_t bits = 5LL * width * height;
  return int(std::clamp<std::int64_t>(bits, 4'000'000, 40'000'000));
}

const char* videoSpeedPreset(int width, int height) {
  const std::int64_t pixels = std::int64_t(width) * height;
  if (pixels <= 1280LL * 720) return "veryfast";
  if (pixels <= 1920LL * 1088) return "superfast";
  return "ultrafast";
}

VideoFile::VideoFile(std::filesystem::path directory, std::string name, int width, int height, bool includeAudio)
    : hasAudio_(includeAudio), directory_(std::move(directory)), name_(std::move(name)) {
  try {
    writer_ = std::make_unique<MovieWriter>(partialPath());
  } catch (const std::exception& e) {
    throw ProbeError(e.what());
  }
  MovieWriter::VideoSettings video;
  video.width = width;
  video.height = height;
  video.bitRate = videoBitRate(width, height);
  video.frameRate = 30;
  video.keyframeInterval = 60;  // a keyframe every 2 s
  video.speedPreset = videoSpeedPreset(width, height);
  video.queueBound = int(std::clamp(kVideoQueueBytes / (std::max(long(width) * height, 1L) * 4), 10L, 30L));
  MovieWriter::AudioSettings audio;
  audio.sampleRate = 48000;
  audio.channels = 1;
  audio.bitRate = 128000;
  if (!writer_->addVideoInput(video) || (includeAudio && !writer_->addAudioInput(audio)))
    throw ProbeError("writer 无法添加音视频输入");
  writer_->onFailed = [this] {
    if (onFailure) onFailure(failureText("writer 未在写入"));
  };
}

std::string VideoFile::failureText(const char* otherwise) const {
  switch (writer_->failure()) {
    case MovieWriter::Failure::noSpace:
      return kDiskFull;
    case MovieWriter::Failure::fileTooLarge:
      return kFileTooLarge;
    case MovieWriter::Failure::write:
      return kWriteFailed;
    case MovieWriter::Failure::none:
    case MovieWriter::Failure::other:
      break;
  }
  return otherwise;
}

VideoFile::~VideoFile() {
  writer_.reset();
  if (silenceCaps_) gst_caps_unref(silenceCaps_);
}

std::filesystem::path VideoFile::partialPath() const { return directory_ / (name_ + ".partial.mp4"); }

bool VideoFile::isReadyForMoreMediaData(MovieWriter::Track track) const {
  return writer_->isReadyForMoreMediaData(track);
}

void VideoFile::append(const Sample& sample, MovieWriter::Track track, WhenFull whenFull) {
  const bool video = track == MovieWriter::Track::video;
  if (!started_) {
    if (!writer_->startWriting()) throw ProbeError(failureText("startWriting 失败"));
    started_ = true;
    if (hasAudio_) primeAudio(sample, video);
  }
  if (!video && !hasAudio_) return;
  if (writer_->status() != MovieWriter::Status::writing) throw ProbeError(failureText("writer 未在写入"));
  if (video && resumed_) {
    // (Less a hair: paced slots and sealed frames round their times apart.)
    const MediaTime next = lastVideoPts_ + MediaTime::nanos(kFrameInterval - kNanosPerMilli / 10);
    if (lastVideoPts_.numeric() && earlier(sample.pts(), next)) return;
    resumed_ = false;
  }
  if (!writer_->isReadyForMoreMediaData(track)) {
    ++backpressureDrops_;
    if (whenFull == WhenFull::fail) throw ProbeError("screen_encoder_overloaded");
    return;
  }

  if (video) {
    // A silent microphone must not hold the muxer, which waits for both tracks.
    if (hasAudio_ && sample.pts().numeric()) {
      MediaTime lag = sample.pts() - audioEnd_;
      if (lag.numeric() && lag.ns > kAudioLagLimit) fillSilence(sample.pts() - MediaTime::nanos(kAudioLagLimit));
    }
    if (!writer_->append(track, sample)) throw ProbeError(failureText("append 失败"));
    ++videoFrames_;
    auto pts = seconds(sample.pts());
    if (!firstVideo_) firstVideo_ = pts;
    lastVideo_ = pts;
    lastVideoPts_ = sample.pts();
    lastFrame_ = sample;
    const MediaTime length = sample.duration().numeric() ? sample.duration() : MediaTime::nanos(kFrameInterval);
    videoEnd_ = sample.pts() + length;
    if (auto size = sample.videoSize()) dimensions_ = size;
    return;
  }

  if (!pushAudio(sample)) return;
  ++audioBuffers_;
  auto pts = seconds(sample.pts());
  if (!firstAudio_) firstAudio_ = pts;
  lastAudio_ = pts;
}

int VideoFile::seal() {
  if (!lastFrame_ || writer_->status() != MovieWriter::Status::writing) return 0;
  const MediaTime interval = MediaTime::nanos(kFrameInterval);
  const MediaTime from = lastVideoPts_ + interval;
  writer_->forceKeyFrame(from);
  const int frames = writer_->heldBackFrames();
  const Sample last = *lastFrame_;
  int added = 0;
  for (int i = 0; i < frames; ++i) {
    const MediaTime at = from + MediaTime::nanos(i * kFrameInterval);
    append(last.withTiming({{interval, at, MediaTime::invalid()}}), MovieWriter::Track::video, WhenFull::drop);
    if (lastVideoPts_ == at) ++added;
  }
  if (hasAudio_) fillSilence(from + MediaTime::nanos(kSealedSilence));
  return added;
}

MediaTime VideoFile::end() const {
  if (!videoEnd_.numeric()) return hasAudio_ ? audioEnd_ : MediaTime::invalid();
  return hasAudio_ && earlier(videoEnd_, audioEnd_) ? audioEnd_ : videoEnd_;
}

bool VideoFile::pushAudio(const Sample& sample) {
  // A hole before this buffer (the microphone started late, or paused)
  // becomes silence: the encoder would mark it with an empty frame, which
  // players refuse in a fragment of a movie cut short.
  if (sample.pts().numeric() && earlier(audioEnd_ + MediaTime::nanos(kAudioGapTolerance), sample.pts()))
    fillSilence(sample.pts());
  Sample written = sample;
  // Microphone audio that arrives for time already filled with silence keeps
  // only its part after the filler, so the track never runs backwards.
  if (silenceEnd_.numeric() && earlier(sample.pts(), silenceEnd_)) {
    written = withoutLeadingAudio(sample, (silenceEnd_ - sample.pts()).ns);
    if (written.empty()) return false;
  }
  if (!writer_->append(MovieWriter::Track::audio, written)) throw ProbeError(failureText("append 失败"));
  if (written.caps() && written.caps() != silenceCaps_ && written.audioFormat()) {
    if (silenceCaps_) gst_caps_unref(silenceCaps_);
    silenceCaps_ = gst_caps_ref(written.caps());
  }
  MediaTime length = written.audioLength();
  if (!length.numeric()) length = written.duration();
  MediaTime end = written.pts() + (length.numeric() ? length : MediaTime::zero());
  if (end.numeric() && earlier(audioEnd_, end)) audioEnd_ = end;
  silenceEnd_ = MediaTime::invalid();
  return true;
}

void VideoFile::primeAudio(const Sample& first, bool video) {
  // A track that never gets a buffer makes the whole file invalid, so the
  // audio track starts with silence at 0, in the microphone's format when the
  // first sample is the microphone's.
  if (!video) {
    if (first.caps() && first.audioFormat()) silenceCaps_ = gst_caps_ref(first.caps());
    if (first.pts().numeric()) fillSilence(first.pts());
    return;
  }
  MediaTime until = MediaTime::nanos(kPrimeLength);
  MediaTime lagged = first.pts() - MediaTime::nanos(kAudioLagLimit);
  if (earlier(until, lagged)) until = lagged;
  fillSilence(until);
}

void VideoFile::fillSilence(MediaTime until) {
  if (!silenceCaps_) silenceCaps_ = newAudioCaps("F32LE", 48000, 1);
  while (earlier(audioEnd_, until)) {
    Nanos length = std::min((until - audioEnd_).ns, kSilenceChunk);
    Sample silence = silentAudio(silenceCaps_, audioEnd_, length);
    if (!silence.empty()) dither(silence, ditherSeed_);
    if (silence.empty() || !writer_->append(MovieWriter::Track::audio, silence)) return;
    audioEnd_ = audioEnd_ + silence.duration();
    silenceEnd_ = audioEnd_;
  }
}

Json VideoFile::summary() const {
  Json dimensions = Json::array();
  if (dimensions_) dimensions = Json::array({dimensions_->width, dimensions_->height});
  auto error = writer_->error();
  Json summary{
      {"name", name_},
      {"videoFrames", videoFrames_},
      {"audioBuffers", audioBuffers_},
      {"backpressureDrops", backpressureDrops_},
      {"inputVideoDimensions", dimensions},
      {"firstVideoPTS", secondsOrNull(firstVideo_)},
      {"lastVideoPTS", secondsOrNull(lastVideo_)},
      {"firstAudioPTS", secondsOrNull(firstAudio_)},
      {"lastAudioPTS", secondsOrNull(lastAudio_)},
      {"writerStatus", int(writer_->status())},
      {"error", error ? Json(*error) : Json(nullptr)},
  };
  // A movie cut back after a failure: how much of its video still plays.
  if (keptSeconds_) summary["keptSeconds"] = *keptSeconds_;
  return summary;
}

Task<std::string> VideoFile::finish(std::filesystem::path directory) {
  lastFrame_.reset();  // nothing is sealed any more; its buffer goes back to its pool
  if (directory != directory_) {
    directory_ = std::move(directory);
    writer_->relocate(partialPath());
  }
  if (!started_ || videoFrames_ == 0) {
    writer_->cancelWriting();
    co_return kNoVideoSamples;
  }
  // The writer's end arrives on its own threads; wait for it off the main thread.
  SerialQueue finisher("folvane.media.finish");
  MovieWriter* writer = writer_.get();
  const char* otherwise = "writer 失败";
  if (writer_->status() == MovieWriter::Status::writing) {
    // The sound lasts as long as the picture: a microphone that lagged, or
    // a take too short for its first buffer, would leave the audio track
    // short or without any sample, and a movie with an empty track plays
    // nowhere.
    if (hasAudio_ && videoEnd_.numeric()) fillSilence(videoEnd_);
    co_await finisher.run([writer] { writer->finishWriting(kFinishTimeLimit); });
    if (writer_->status() == MovieWriter::Status::completed) {
      const std::string partial = name_ + ".partial.mp4";
      const std::string final = name_ + ".mp4";
      // Never over an existing file: a movie already there stays, and so does ours.
      if (::renameat2(AT_FDCWD, (directory_ / partial).c_str(), AT_FDCWD, (directory_ / final).c_str(),
                      RENAME_NOREPLACE) == 0)
        co_return "saved";
      co_return "cannot move " + partial + " to " + final + ": " + std::strerror(errno);
    }
    otherwise = "封装失败";
  }
  // A failed writer (a full disk) may have torn its last fragment: what is
  // kept must play, and the space the torn part took is free again.
  std::optional<double> kept;
  co_await finisher.run([writer, &kept] {
    writer->keepCompleteFragments();
    kept = fragmentedVideoEnd(writer->file());
  });
  keptSeconds_ = kept.value_or(0.0);
  co_return failureText(otherwise);
}

}  // namespace fv
