/*
 * Wraps a buffer and its caps in a shared Payload that owns one reference to each. The constructor
 * takes new references, while adopt takes over the caller's, and copies share the payload while
 * differing only in timing. Around it are readers of the video size and audio format from the
 * caps, rounding conversions between audio frames and nanoseconds, a maker of silent audio, and a
 * trimmer that drops a leading stretch of audio.
 */
#include "sample.hpp"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <cmath>

#include "media.hpp"

namespace fv {

// Runs when the last Sample sharing this payload goes away.
Sample::Payload::~Payload() {
  if (buffer) gst_buffer_unref(buffer);
  if (caps) gst_caps_unref(caps);
}

// References are taken first because adopt releases or keeps them as its own.
Sample::Sample(SampleKind kind, GstBuffer* buffer, GstCaps* caps, std::vector<SampleTiming> timing)
    : Sample(adopt(kind, buffer ? gst_buffer_ref(buffer) : nullptr, caps ? gst_caps_ref(caps) : nullptr,
                   std::move(timing))) {}

Sample Sample::adopt(SampleKind kind, GstBuffer* buffer, GstCaps* caps, std::vector<SampleTiming> timing) {
  Sample sample;
  // Without a buffer, the adopted caps reference is released and an empty Sample comes back.
  if (!buffer) {
    if (caps) gst_caps_unref(caps);
    return sample;
  }
  sample.kind_ = kind;
  auto payload = std::make_shared<Payload>();
  payload->buffer = buffer;
  payload->caps = caps;
  sample.payload_ = std::move(payload);
  sample.timing_ = std::move(timing);
  return sample;
}

// The copy shares the same payload; only its timing list is replaced.
Sample Sample::withTiming(std::vector<SampleTiming> timing) const {
  Sample copy = *this;
  copy.timing_ = std::move(timing);
  return copy;
}

std::optional<VideoSize> Sample::videoSize() const {
  GstVideoInfo info;
  if (!caps() || !gst_video_info_from_caps(&info, caps())) return std::nullopt;
  return VideoSize{int(GST_VIDEO_INFO_WIDTH(&info)), int(GST_VIDEO_INFO_HEIGHT(&info))};
}

std::optional<AudioFormat> Sample::audioFormat() const {
  GstAudioInfo info;
  // Rejecting a frame size or rate of zero keeps the divisions by bytesPerFrame and rate below
  // away from zero.
  if (!caps() || !gst_audio_info_from_caps(&info, caps()) || GST_AUDIO_INFO_BPF(&info) <= 0 ||
      GST_AUDIO_INFO_RATE(&info) <= 0)
    return std::nullopt;
  return AudioFormat{GST_AUDIO_INFO_RATE(&info), GST_AUDIO_INFO_CHANNELS(&info), GST_AUDIO_INFO_BPF(&info)};
}

namespace {
// Rounds to the nearest nanosecond: 1 frame at 48000 Hz gives 20833 ns.
Nanos framesToNanos(std::int64_t frames, int rate) {
  return Nanos(gst_util_uint64_scale_round(std::uint64_t(frames), GST_SECOND, std::uint64_t(rate)));
}
// A length of zero or less gives no frames; 10 ms at 48000 Hz gives 480.
std::int64_t nanosToFrames(Nanos length, int rate) {
  if (length <= 0) return 0;
  return std::int64_t(gst_util_uint64_scale_round(std::uint64_t(length), std::uint64_t(rate), GST_SECOND));
}
}  // namespace

MediaTime Sample::audioLength() const {
  auto format = audioFormat();
  if (!format || !buffer()) return MediaTime::invalid();
  // A trailing part-frame of bytes is left out by the integer division.
  return MediaTime::nanos(framesToNanos(std::int64_t(gst_buffer_get_size(buffer())) / format->bytesPerFrame, format->rate));
}

GstCaps* newAudioCaps(const char* format, int rate, int channels) {
  initMedia();
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout", G_TYPE_STRING, "interleaved",
                             "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr);
}

Sample silentAudio(GstCaps* caps, MediaTime pts, Nanos length) {
  initMedia();
  GstAudioInfo info;
  if (!caps || !gst_audio_info_from_caps(&info, caps) || GST_AUDIO_INFO_BPF(&info) <= 0) return {};
  // The length is rounded to whole frames, and the duration is derived from those frames. So 1 ms
  // at 44100 Hz gives 44 frames and a duration of 997732 ns.
  std::int64_t frames = nanosToFrames(length, GST_AUDIO_INFO_RATE(&info));
  if (frames <= 0) return {};
  gsize size = gsize(frames) * gsize(GST_AUDIO_INFO_BPF(&info));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer) gst_buffer_unref(buffer);
    return {};
  }
  // Uses the format's own silence value, which is not zero for every sample format.
  gst_audio_format_info_fill_silence(info.finfo, map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  SampleTiming timing{MediaTime::nanos(framesToNanos(frames, GST_AUDIO_INFO_RATE(&info))), pts, MediaTime::invalid()};
  // A reference to the caps is taken, so the caller keeps its own.
  return Sample::adopt(SampleKind::audio, buffer, gst_caps_ref(caps), {timing});
}

// The amount is rounded to frames. Nothing to drop returns the sample as it is, and dropping all
// of it gives an empty Sample. For mono 16-bit at 48000 Hz, 960 frames trimmed by 5 ms drop 240
// frames (480 bytes), leave 720, move pts up 5 ms and set the duration to 15 ms.
Sample withoutLeadingAudio(const Sample& sample, Nanos amount) {
  auto format = sample.audioFormat();
  if (!format || !sample.buffer() || sample.timing().empty()) return {};
  std::int64_t frames = std::int64_t(gst_buffer_get_size(sample.buffer())) / format->bytesPerFrame;
  std::int64_t drop = nanosToFrames(amount, format->rate);
  if (drop <= 0) return sample;
  if (drop >= frames) return {};
  GstBuffer* rest = gst_buffer_copy_region(sample.buffer(), GstBufferCopyFlags(GST_BUFFER_COPY_METADATA | GST_BUFFER_COPY_MEMORY),
                                           gsize(drop * format->bytesPerFrame),
                                           gsize((frames - drop) * format->bytesPerFrame));
  if (!rest) return {};
  // Only the first timing entry survives, and its dts is cleared since the start has moved.
  SampleTiming timing = sample.timing().front();
  timing.pts = timing.pts + MediaTime::nanos(framesToNanos(drop, format->rate));
  timing.duration = MediaTime::nanos(framesToNanos(frames - drop, format->rate));
  timing.dts = MediaTime::invalid();
  return Sample::adopt(SampleKind::audio, rest, gst_caps_ref(sample.caps()), {timing});
}

}  // namespace fv
