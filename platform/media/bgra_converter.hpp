#pragma once
// Camera frames made BGRA on their way out of the capture pipeline. The
// formats cameras deliver (YUY2, UYVY, I420, NV12) go through libyuv, at a
// fraction of what GStreamer's generic converter costs; BGRA passes as it is.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sample.hpp"

namespace libyuv {
struct YuvConstants;
}

namespace fv {

// The smallest size with the frame's aspect that covers `cover` in both
// dimensions, width and height even (whole chroma pairs); the frame's own
// size when that is no larger.
VideoSize coveringSize(VideoSize frame, VideoSize cover);

class BgraConverter {
 public:
  BgraConverter() = default;
  ~BgraConverter();
  BgraConverter(const BgraConverter&) = delete;
  BgraConverter& operator=(const BgraConverter&) = delete;

  // Whether frames of this format are turned into BGRA here.
  static bool converts(GstVideoFormat format);
  // The formats a pipeline may hand over: BGRA and every one converted here.
  static GstCaps* acceptedCaps();

  // The sample as BGRA, timestamps and segment kept (a new reference); the
  // sample itself when it is BGRA already; null when its format is neither
  // or the conversion fails. With `cover`, a frame larger than needed to
  // cover it is made BGRA at coveringSize: scaled down in its own format
  // first (filtered between columns), a fraction of the work of the whole
  // frame.
  GstSample* convert(GstSample* sample, std::optional<VideoSize> cover = std::nullopt);

 private:
  bool prepare(GstCaps* caps, std::optional<VideoSize> cover);
  bool setUp(std::optional<VideoSize> cover);
  void reset();
  // The frame scaled into scaled_ in its own format; false on failure.
  bool scale(GstVideoFrame& from, const std::uint8_t* planes[3], int strides[3]);

  GstCaps* inputCaps_ = nullptr;  // what prepare() saw last
  std::optional<VideoSize> cover_;  // and the cover it was given
  bool passthrough_ = false;
  bool usable_ = false;
  bool restoreLoss_ = false;  // the scaling's filter loss is given back
  GstVideoInfo in_{};
  GstVideoInfo out_{};
  GstCaps* outputCaps_ = nullptr;
  GstBufferPool* pool_ = nullptr;
  const libyuv::YuvConstants* matrix_ = nullptr;
  std::vector<std::uint8_t> planar_;  // 4:2:2 planes between a packed format and BGRA
  std::vector<std::uint8_t> scaled_;  // the frame at the output size, in its own format (NV12: as I420)
  std::vector<std::uint8_t> chroma_;  // NV12's chroma as two planes, before scaling
};

}  // namespace fv
