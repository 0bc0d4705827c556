#pragma once
// A media sample: one GStreamer buffer with its caps, its kind and its timing
// on the host clock. Samples are immutable values; copies, and retimed copies,
// share the buffer and its memory.
#include <gst/gst.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media_time.hpp"

namespace fv {

enum class SampleKind { screen, camera, audio };

// One timing entry: how long, when shown, when decoded.
struct SampleTiming {
  MediaTime duration;
  MediaTime pts;
  MediaTime dts;

  friend bool operator==(const SampleTiming&, const SampleTiming&) = default;
};

struct VideoSize {
  int width = 0;
  int height = 0;
  friend bool operator==(VideoSize, VideoSize) = default;
};

struct AudioFormat {
  int rate = 0;
  int channels = 0;
  int bytesPerFrame = 0;
};

class Sample {
 public:
  Sample() = default;
  // Takes references of its own on buffer and caps (caps may be null).
  Sample(SampleKind kind, GstBuffer* buffer, GstCaps* caps, std::vector<SampleTiming> timing);
  // Adopts the references that the caller owns.
  static Sample adopt(SampleKind kind, GstBuffer* buffer, GstCaps* caps, std::vector<SampleTiming> timing);

  bool empty() const { return payload_ == nullptr; }
  SampleKind kind() const { return kind_; }
  GstBuffer* buffer() const { return payload_ ? payload_->buffer : nullptr; }
  GstCaps* caps() const { return payload_ ? payload_->caps : nullptr; }
  const std::vector<SampleTiming>& timing() const { return timing_; }

  // The first entry's presentation time and duration; invalid without entries.
  MediaTime pts() const { return timing_.empty() ? MediaTime::invalid() : timing_.front().pts; }
  MediaTime duration() const { return timing_.empty() ? MediaTime::invalid() : timing_.front().duration; }

  // The same buffer and caps with other timing.
  Sample withTiming(std::vector<SampleTiming> timing) const;

  // From the caps: the frame size of a video sample, the format of raw audio.
  std::optional<VideoSize> videoSize() const;
  std::optional<AudioFormat> audioFormat() const;
  // Length of a raw audio sample from its size and format.
  MediaTime audioLength() const;

 private:
  struct Payload {
    GstBuffer* buffer = nullptr;
    GstCaps* caps = nullptr;
    ~Payload();
  };

  SampleKind kind_ = SampleKind::screen;
  std::shared_ptr<const Payload> payload_;
  std::vector<SampleTiming> timing_;
};

// The synchronisation clock of a sample's source, as a mapping onto the host
// clock. Pipelines on the monotonic system clock stamp buffers in running
// time, so their host time is the running time plus the base time; the screen
// capture stamps on the host clock itself. An unusable clock maps every time
// to invalid.
class SampleClock {
 public:
  static SampleClock host() { return SampleClock(MediaTime::zero()); }
  static SampleClock offsetBy(MediaTime offset) { return SampleClock(offset); }
  static SampleClock unusable() { return SampleClock(MediaTime::invalid()); }

  MediaTime toHost(MediaTime time) const { return time + offset_; }

 private:
  explicit SampleClock(MediaTime offset) : offset_(offset) {}
  MediaTime offset_;
};

// Caps for raw interleaved audio.
GstCaps* newAudioCaps(const char* format, int rate, int channels);

// Silence of the given length at pts, in the format of caps (raw audio).
Sample silentAudio(GstCaps* caps, MediaTime pts, Nanos length);

// Raw audio without its first `amount` of time, starting that much later; an
// empty sample when nothing is left.
Sample withoutLeadingAudio(const Sample& sample, Nanos amount);

}  // namespace fv
