#include "platform/media/bgra_converter.hpp"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <string>

#include "platform/runtime/log.hpp"

namespace fv {
namespace {

// The matrix and range the frame's caps state (GStreamer's defaults by size
// where they state none, as its own converter reads them).
const libyuv::YuvConstants* matrixOf(const GstVideoInfo& info) {
  const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
      return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
      return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
      return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
  }
}

}  // namespace

BgraConverter::~BgraConverter() { reset(); }

bool BgraConverter::converts(GstVideoFormat format) {
  return format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_UYVY || format == GST_VIDEO_FORMAT_I420 ||
         format == GST_VIDEO_FORMAT_NV12;
}

GstCaps* BgraConverter::acceptedCaps() {
  return gst_caps_from_string("video/x-raw, format=(string){ BGRA, YUY2, UYVY, I420, NV12 }");
}

void BgraConverter::reset() {
  if (inputCaps_) gst_caps_unref(inputCaps_);
  if (outputCaps_) gst_caps_unref(outputCaps_);
  if (pool_) {
    gst_buffer_pool_set_active(pool_, FALSE);
    gst_object_unref(pool_);
  }
  inputCaps_ = outputCaps_ = nullptr;
  pool_ = nullptr;
  passthrough_ = usable_ = false;
}

bool BgraConverter::prepare(GstCaps* caps) {
  if (inputCaps_ && gst_caps_is_equal(caps, inputCaps_)) return usable_;
  reset();
  inputCaps_ = gst_caps_ref(caps);
  if (!setUp()) {
    gchar* text = gst_caps_to_string(caps);
    log::warning(std::string("camera: frames of ") + text + " cannot be made BGRA; they are dropped");
    g_free(text);
    return false;
  }
  return usable_ = true;
}

bool BgraConverter::setUp() {
  GstCaps* caps = inputCaps_;
  if (!gst_video_info_from_caps(&in_, caps)) return false;
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&in_);
  if (format == GST_VIDEO_FORMAT_BGRA) return passthrough_ = true;
  if (!converts(format)) return false;
  const int width = GST_VIDEO_INFO_WIDTH(&in_), height = GST_VIDEO_INFO_HEIGHT(&in_);
  gst_video_info_set_format(&out_, GST_VIDEO_FORMAT_BGRA, guint(width), guint(height));
  GST_VIDEO_INFO_FPS_N(&out_) = GST_VIDEO_INFO_FPS_N(&in_);
  GST_VIDEO_INFO_FPS_D(&out_) = GST_VIDEO_INFO_FPS_D(&in_);
  GST_VIDEO_INFO_PAR_N(&out_) = GST_VIDEO_INFO_PAR_N(&in_);
  GST_VIDEO_INFO_PAR_D(&out_) = GST_VIDEO_INFO_PAR_D(&in_);
  outputCaps_ = gst_video_info_to_caps(&out_);
  if (!outputCaps_) return false;
  pool_ = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool_);
  gst_buffer_pool_config_set_params(config, outputCaps_, guint(GST_VIDEO_INFO_SIZE(&out_)), 2, 0);
  if (!gst_buffer_pool_set_config(pool_, config) || !gst_buffer_pool_set_active(pool_, TRUE)) return false;
  matrix_ = matrixOf(in_);
  if (format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_UYVY)
    planar_.resize((std::size_t(width) + 2 * std::size_t((width + 1) / 2)) * std::size_t(height));
  return true;
}

GstSample* BgraConverter::convert(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!caps || !buffer || !prepare(caps)) return nullptr;
  if (passthrough_) return gst_sample_ref(sample);

  GstBuffer* out = nullptr;
  if (gst_buffer_pool_acquire_buffer(pool_, &out, nullptr) != GST_FLOW_OK || !out) return nullptr;
  GstVideoFrame from, to;
  if (!gst_video_frame_map(&from, &in_, buffer, GST_MAP_READ)) {
    gst_buffer_unref(out);
    return nullptr;
  }
  if (!gst_video_frame_map(&to, &out_, out, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&from);
    gst_buffer_unref(out);
    return nullptr;
  }
  auto plane = [](GstVideoFrame& f, int i) { return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, i)); };
  auto stride = [](GstVideoFrame& f, int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(&f, i); };
  const int width = GST_VIDEO_INFO_WIDTH(&in_), height = GST_VIDEO_INFO_HEIGHT(&in_);
  std::uint8_t* bgra = plane(to, 0);
  const int bgraStride = stride(to, 0);
  int result = -1;
  switch (GST_VIDEO_INFO_FORMAT(&in_)) {
    case GST_VIDEO_FORMAT_I420:
      result = libyuv::I420ToARGBMatrix(plane(from, 0), stride(from, 0), plane(from, 1), stride(from, 1),
                                        plane(from, 2), stride(from, 2), bgra, bgraStride, matrix_, width, height);
      break;
    case GST_VIDEO_FORMAT_NV12:
      result = libyuv::NV12ToARGBMatrix(plane(from, 0), stride(from, 0), plane(from, 1), stride(from, 1), bgra,
                                        bgraStride, matrix_, width, height);
      break;
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: {
      // Packed 4:2:2 has no matrix choice in libyuv: through planes first.
      const int chromaWidth = (width + 1) / 2;
      std::uint8_t* y = planar_.data();
      std::uint8_t* u = y + std::size_t(width) * std::size_t(height);
      std::uint8_t* v = u + std::size_t(chromaWidth) * std::size_t(height);
      const bool yuy2 = GST_VIDEO_INFO_FORMAT(&in_) == GST_VIDEO_FORMAT_YUY2;
      result = (yuy2 ? libyuv::YUY2ToI422 : libyuv::UYVYToI422)(plane(from, 0), stride(from, 0), y, width, u,
                                                                chromaWidth, v, chromaWidth, width, height);
      if (result == 0)
        result = libyuv::I422ToARGBMatrix(y, width, u, chromaWidth, v, chromaWidth, bgra, bgraStride, matrix_, width,
                                          height);
      break;
    }
    default:
      break;
  }
  gst_video_frame_unmap(&to);
  gst_video_frame_unmap(&from);
  if (result != 0) {
    gst_buffer_unref(out);
    return nullptr;
  }
  // Not the metas: the input's describe its own layout.
  gst_buffer_copy_into(out, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                       gsize(-1));
  GstSample* converted = gst_sample_new(out, outputCaps_, gst_sample_get_segment(sample), nullptr);
  gst_buffer_unref(out);
  return converted;
}

}  // namespace fv
