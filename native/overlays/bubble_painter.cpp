#include "bubble_painter.hpp"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/desktop/drawing.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

namespace {
constexpr double kCornerRadius = 12;

// Maps a buffer for reading and lets it go at the end of the scope.
class MappedFrame {
 public:
  MappedFrame(GstBuffer* buffer) : buffer_(buffer), mapped_(buffer && gst_buffer_map(buffer, &map_, GST_MAP_READ)) {}
  ~MappedFrame() {
    if (mapped_) gst_buffer_unmap(buffer_, &map_);
  }
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;
  bool mapped() const { return mapped_; }
  const GstMapInfo& info() const { return map_; }

 private:
  GstBuffer* buffer_;
  GstMapInfo map_{};
  bool mapped_;
};
}  // namespace

void bubbleShapePath(cairo_t* cr, Size size, bool circular) {
  const double w = size.width, h = size.height;
  cairo_new_path(cr);
  if (circular) {
    cairo_save(cr);
    cairo_translate(cr, w / 2, h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    return;
  }
  const double r = std::min({kCornerRadius, w / 2, h / 2});
  roundedRectanglePath(cr, 0, 0, w, h, r);
}

BubblePainter::~BubblePainter() {
  for (cairo_surface_t* s : {images_[0], images_[1], mask_})
    if (s) cairo_surface_destroy(s);
  if (caps_) gst_caps_unref(caps_);
}

bool BubblePainter::readCaps(GstCaps* caps) {
  if (caps_) gst_caps_unref(caps_);
  caps_ = nullptr;
  if (!gst_video_info_from_caps(&info_, caps)) return false;
  caps_ = gst_caps_ref(caps);
  return true;
}

cairo_t* BubblePainter::begin(Size size, double scale, bool circular, cairo_surface_t* like) {
  const int width = std::max(1, int(std::lround(size.width * scale)));
  const int height = std::max(1, int(std::lround(size.height * scale)));
  if (!image_ || width != width_ || height != height_ || scale != scale_ || (like && !madeLike_)) {
    for (cairo_surface_t** s : {&images_[0], &images_[1], &mask_}) {
      if (*s) cairo_surface_destroy(*s);
      *s = nullptr;
    }
    for (cairo_surface_t*& image : images_) {
      image = like ? cairo_surface_create_similar_image(like, CAIRO_FORMAT_ARGB32, width, height)
                   : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
      cairo_surface_set_device_scale(image, scale, scale);
    }
    madeLike_ = like != nullptr;
    width_ = width;
    height_ = height;
    scale_ = scale;
  }
  // Two images in turn: memory shared with the X server is written only
  // once the server has long read it, never waited for.
  image_ = images_[next_];
  next_ ^= 1;
  // The shape as a mask, drawn once for each size and shape rather than
  // clipped out of every frame.
  if (!mask_ || circular != maskCircular_) {
    if (mask_) cairo_surface_destroy(mask_);
    mask_ = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_surface_set_device_scale(mask_, scale, scale);
    cairo_t* m = cairo_create(mask_);
    bubbleShapePath(m, size, circular);
    cairo_fill(m);
    cairo_destroy(m);
    maskCircular_ = circular;
  }
  // Each picture covers the whole image and replaces it; the mask then
  // cuts the shape out of it.
  cairo_t* cr = cairo_create(image_);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  return cr;
}

void BubblePainter::finish(cairo_t* cr) {
  cairo_identity_matrix(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
  cairo_set_source_surface(cr, mask_, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void BubblePainter::paintEmpty(Size size, double scale, bool circular, cairo_surface_t* like) {
  cairo_t* cr = begin(size, scale, circular, like);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  finish(cr);
}

bool BubblePainter::paint(const Sample& frame, Size size, double scale, bool circular, bool mirror,
                          cairo_surface_t* like) {
  // The camera's frames share their caps: read once, not for every frame.
  if (!frame.caps() || (frame.caps() != caps_ && !readCaps(frame.caps()))) {
    log::warning("a camera frame without video caps was not shown");
    return false;
  }
  const GstVideoInfo& info = info_;
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  if (format != GST_VIDEO_FORMAT_BGRx && format != GST_VIDEO_FORMAT_BGRA) {
    log::warning(std::string("a camera frame in ") + gst_video_format_to_string(format) + " was not shown");
    return false;
  }
  const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  MappedFrame mapped(frame.buffer());
  if (!mapped.mapped() || w <= 0 || h <= 0 || stride % 4 != 0 ||
      mapped.info().size < gsize(stride) * gsize(h - 1) + gsize(w) * 4) {
    log::warning("a camera frame that could not be read was not shown");
    return false;
  }
  // The frame's own memory, read in place: cairo's RGB24 is BGRx in memory here.
  cairo_surface_t* picture = cairo_image_surface_create_for_data(const_cast<unsigned char*>(mapped.info().data),
                                                                 CAIRO_FORMAT_RGB24, w, h, stride);
  cairo_t* cr = begin(size, scale, circular, like);
  const double fill = std::max(size.width / w, size.height / h);
  cairo_translate(cr, size.width / 2, size.height / 2);
  if (mirror) cairo_scale(cr, -1, 1);
  cairo_scale(cr, fill, fill);
  cairo_translate(cr, -w / 2.0, -h / 2.0);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  finish(cr);
  // Nothing of the frame may stay in the image's pattern once it is unmapped.
  cairo_surface_finish(picture);
  cairo_surface_destroy(picture);
  cairo_surface_flush(image_);
  return true;
}

}  // namespace fv
