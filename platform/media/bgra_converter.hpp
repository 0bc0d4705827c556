#pragma once
// Camera frames made BGRA on their way out of the capture pipeline. The
// formats cameras deliver (YUY2, UYVY, I420, NV12) go through libyuv, at a
// fraction of what GStreamer's generic converter costs; BGRA passes as it is.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <vector>

namespace libyuv {
struct YuvConstants;
}

namespace fv {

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
  // or the conversion fails.
  GstSample* convert(GstSample* sample);

 private:
  bool prepare(GstCaps* caps);
  bool setUp();
  void reset();

  GstCaps* inputCaps_ = nullptr;  // what prepare() saw last
  bool passthrough_ = false;
  bool usable_ = false;
  GstVideoInfo in_{};
  GstVideoInfo out_{};
  GstCaps* outputCaps_ = nullptr;
  GstBufferPool* pool_ = nullptr;
  const libyuv::YuvConstants* matrix_ = nullptr;
  std::vector<std::uint8_t> planar_;  // 4:2:2 planes between a packed format and BGRA
};

}  // namespace fv
