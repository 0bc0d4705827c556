#include "platform/media/bgra_converter.hpp"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// Filtered between columns, each row sampled: scaled down as far as for
// the camera bubble, a bilinear filter takes in hardly more of a column
// (two rows of about six), but reads twice the rows of the frame.
constexpr libyuv::FilterMode kScaleFilter = libyuv::kFilterLinear;

// libyuv's filter between columns weighs its two pixels 127/128
// in all, in every code path, which darkens a scaled picture by up to two
// levels; this table gives the loss back.
const std::uint8_t* filterLossTable() {
  static const std::array<std::uint8_t, 1024> table = [] {
    std::array<std::uint8_t, 1024> t{};
    for (int v = 0; v < 256; ++v) {
      const auto back = std::uint8_t(std::min(255L, std::lround(v * 128.0 / 127.0)));
      for (int c = 0; c < 4; ++c) t[std::size_t(v) * 4 + std::size_t(c)] = back;
    }
    return t;
  }();
  return table.data();
}

// Four-byte pixels scaled down; `restore` gives back the filter's loss.
int scaleQuads(const std::uint8_t* src, int srcStride, int srcWidth, int srcHeight, std::uint8_t* dst, int dstStride,
               int width, int height, bool restore) {
  const int result =
      libyuv::ARGBScale(src, srcStride, srcWidth, srcHeight, dst, dstStride, width, height, kScaleFilter);
  if (result == 0 && restore) libyuv::ARGBColorTable(dst, dstStride, filterLossTable(), 0, 0, width, height);
  return result;
}

// Whether scaling four-byte pixels between these sizes loses the filter's
// share (which path libyuv takes depends on the sizes): tried once on an
// even picture.
bool scalingLoses(int srcWidth, int srcHeight, int width, int height) {
  std::vector<std::uint8_t> even(std::size_t(srcWidth) * std::size_t(srcHeight) * 4, 200);
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 4);
  scaleQuads(even.data(), srcWidth * 4, srcWidth, srcHeight, out.data(), width * 4, width, height, false);
  return out[0] < 200;
}

}  // namespace

VideoSize coveringSize(VideoSize frame, VideoSize cover) {
  if (frame.width <= 0 || frame.height <= 0 || cover.width <= 0 || cover.height <= 0) return frame;
  const double s = std::max(double(cover.width) / frame.width, double(cover.height) / frame.height);
  auto side = [s](int whole) {
    const int scaled = int(std::ceil(whole * s - 1e-9));
    return std::min(whole, scaled + scaled % 2);
  };
  const VideoSize out{side(frame.width), side(frame.height)};
  // Rounding up to even may reach the frame's own size on one side only.
  return out.width >= frame.width || out.height >= frame.height ? frame : out;
}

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
  passthrough_ = usable_ = restoreLoss_ = false;
}

bool BgraConverter::prepare(GstCaps* caps, std::optional<VideoSize> cover) {
  if (inputCaps_ && cover == cover_ && gst_caps_is_equal(caps, inputCaps_)) return usable_;
  reset();
  inputCaps_ = gst_caps_ref(caps);
  cover_ = cover;
  if (!setUp(cover)) {
    gchar* text = gst_caps_to_string(caps);
    log::warning(std::string("camera: frames of ") + text + " cannot be made BGRA; they are dropped");
    g_free(text);
    return false;
  }
  return usable_ = true;
}

bool BgraConverter::setUp(std::optional<VideoSize> cover) {
  GstCaps* caps = inputCaps_;
  if (!gst_video_info_from_caps(&in_, caps)) return false;
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&in_);
  const VideoSize whole{GST_VIDEO_INFO_WIDTH(&in_), GST_VIDEO_INFO_HEIGHT(&in_)};
  const VideoSize size = cover ? coveringSize(whole, *cover) : whole;
  const bool scaled = size != whole;
  if (format == GST_VIDEO_FORMAT_BGRA && !scaled) return passthrough_ = true;
  if (format != GST_VIDEO_FORMAT_BGRA && !converts(format)) return false;
  const int width = size.width, height = size.height;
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
  // The even output size holds whole chroma pairs: a packed row of
  // width × 2 bytes, or 4:2:0 planes of width × height × 3 / 2 bytes.
  if (scaled && format != GST_VIDEO_FORMAT_BGRA) scaled_.resize(std::size_t(width) * std::size_t(height) * 2);
  const bool packed = format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_UYVY;
  if (scaled && (packed || format == GST_VIDEO_FORMAT_BGRA)) {
    restoreLoss_ = packed ? scalingLoses((whole.width + 1) / 2, whole.height, width / 2, height)
                          : scalingLoses(whole.width, whole.height, width, height);
  }
  return true;
}

bool BgraConverter::scale(GstVideoFrame& from, const std::uint8_t* planes[3], int strides[3]) {
  auto plane = [&](int i) { return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&from, i)); };
  auto stride = [&](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(&from, i); };
  const int width = GST_VIDEO_INFO_WIDTH(&in_), height = GST_VIDEO_INFO_HEIGHT(&in_);
  const int w = GST_VIDEO_INFO_WIDTH(&out_), h = GST_VIDEO_INFO_HEIGHT(&out_);
  std::uint8_t* y = scaled_.data();
  std::uint8_t* u = y + std::size_t(w) * std::size_t(h);
  std::uint8_t* v = u + std::size_t(w / 2) * std::size_t(h / 2);
  switch (GST_VIDEO_INFO_FORMAT(&in_)) {
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY:
      // Each four bytes of a packed row are one pair of pixels with their
      // chroma: scaled as one four-channel pixel, every byte with its kind.
      planes[0] = y;
      strides[0] = w * 2;
      return scaleQuads(plane(0), stride(0), (width + 1) / 2, height, y, w * 2, w / 2, h, restoreLoss_) == 0;
    case GST_VIDEO_FORMAT_I420:
      planes[0] = y, planes[1] = u, planes[2] = v;
      strides[0] = w, strides[1] = strides[2] = w / 2;
      return libyuv::I420Scale(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), width, height, y, w, u,
                               w / 2, v, w / 2, w, h, kScaleFilter) == 0;
    case GST_VIDEO_FORMAT_NV12: {
      // As 4:2:0 planes: libyuv's filter between interleaved chroma pairs
      // loses the same share as between four-byte pixels.
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      chroma_.resize(std::size_t(cw) * std::size_t(ch) * 2);
      std::uint8_t* cu = chroma_.data();
      std::uint8_t* cv = cu + std::size_t(cw) * std::size_t(ch);
      libyuv::SplitUVPlane(plane(1), stride(1), cu, cw, cv, cw, cw, ch);
      planes[0] = y, planes[1] = u, planes[2] = v;
      strides[0] = w, strides[1] = strides[2] = w / 2;
      return libyuv::I420Scale(plane(0), stride(0), cu, cw, cv, cw, width, height, y, w, u, w / 2, v, w / 2, w, h,
                               kScaleFilter) == 0;
    }
    default:
      return false;
  }
}

GstSample* BgraConverter::convert(GstSample* sample, std::optional<VideoSize> cover) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!caps || !buffer || !prepare(caps, cover)) return nullptr;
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
  const int width = GST_VIDEO_INFO_WIDTH(&out_), height = GST_VIDEO_INFO_HEIGHT(&out_);
  std::uint8_t* bgra = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&to, 0));
  const int bgraStride = GST_VIDEO_FRAME_PLANE_STRIDE(&to, 0);
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&in_);
  const bool scaled = width != GST_VIDEO_INFO_WIDTH(&in_) || height != GST_VIDEO_INFO_HEIGHT(&in_);
  // The source at the output size: the frame itself, or scaled in its own format.
  const std::uint8_t* planes[3] = {};
  int strides[3] = {};
  for (int i = 0; i < 3 && i < int(GST_VIDEO_FRAME_N_PLANES(&from)); ++i) {
    planes[i] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&from, i));
    strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&from, i);
  }
  int result = -1;
  if (format == GST_VIDEO_FORMAT_BGRA) {
    result = scaleQuads(planes[0], strides[0], GST_VIDEO_INFO_WIDTH(&in_), GST_VIDEO_INFO_HEIGHT(&in_), bgra,
                        bgraStride, width, height, restoreLoss_);
  } else if (!scaled || scale(from, planes, strides)) {
    switch (scaled && format == GST_VIDEO_FORMAT_NV12 ? GST_VIDEO_FORMAT_I420 : format) {
      case GST_VIDEO_FORMAT_I420:
        result = libyuv::I420ToARGBMatrix(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], bgra,
                                          bgraStride, matrix_, width, height);
        break;
      case GST_VIDEO_FORMAT_NV12:
        result = libyuv::NV12ToARGBMatrix(planes[0], strides[0], planes[1], strides[1], bgra, bgraStride, matrix_,
                                          width, height);
        break;
      case GST_VIDEO_FORMAT_YUY2:
      case GST_VIDEO_FORMAT_UYVY: {
        // Packed 4:2:2 has no matrix choice in libyuv: through planes first.
        const int chromaWidth = (width + 1) / 2;
        std::uint8_t* y = planar_.data();
        std::uint8_t* u = y + std::size_t(width) * std::size_t(height);
        std::uint8_t* v = u + std::size_t(chromaWidth) * std::size_t(height);
        const bool yuy2 = format == GST_VIDEO_FORMAT_YUY2;
        result = (yuy2 ? libyuv::YUY2ToI422 : libyuv::UYVYToI422)(planes[0], strides[0], y, width, u, chromaWidth, v,
                                                                  chromaWidth, width, height);
        if (result == 0)
          result = libyuv::I422ToARGBMatrix(y, width, u, chromaWidth, v, chromaWidth, bgra, bgraStride, matrix_,
                                            width, height);
        break;
      }
      default:
        break;
    }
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
