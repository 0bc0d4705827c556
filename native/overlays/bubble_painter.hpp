#pragma once
// Draws the camera bubble's picture without a GPU: each new frame is painted
// once into a kept image of the window's size, which the window then copies
// out as it is; the shape is a mask drawn once per size. Main thread.
#include <cairo.h>
#include <gst/video/video.h>

#include "platform/desktop/rect.hpp"
#include "platform/media/sample.hpp"

namespace fv {

// The bubble's outline: an ellipse in its bounds, else a rectangle with
// corners of radius 12.
void bubbleShapePath(cairo_t* cr, Size size, bool circular);

class BubblePainter {
 public:
  BubblePainter() = default;
  BubblePainter(const BubblePainter&) = delete;
  BubblePainter& operator=(const BubblePainter&) = delete;
  ~BubblePainter();

  // The picture fills the shape keeping its aspect (the overflow cut off),
  // mirrored left to right when asked; outside the shape the image is
  // transparent. The frame must be BGRx or BGRA; another one, or one that
  // cannot be read, paints nothing and gives false (logged).
  //
  // With `like` (the surface the image is to be shown on), the image is made
  // like it: for an X window, memory shared with the X server, so showing it
  // sends no pixels through the connection.
  bool paint(const Sample& frame, Size size, double scale, bool circular, bool mirror, cairo_surface_t* like = nullptr);
  // The shape in black, as before the first frame.
  void paintEmpty(Size size, double scale, bool circular, cairo_surface_t* like = nullptr);

  // The last painted image (device pixels, device scale set); null before.
  cairo_surface_t* image() const { return image_; }

 private:
  // Drawing on the image of the size (kept while the size stays), which
  // the picture is to replace whole; finish cuts the shape out of it.
  cairo_t* begin(Size size, double scale, bool circular, cairo_surface_t* like);
  void finish(cairo_t* cr);

  // The frames' caps as last read.
  bool readCaps(GstCaps* caps);

  cairo_surface_t* images_[2] = {nullptr, nullptr};
  int next_ = 0;                      // the one to paint next
  cairo_surface_t* image_ = nullptr;  // the one painted last
  cairo_surface_t* mask_ = nullptr;   // the shape, at the images' size
  GstCaps* caps_ = nullptr;
  GstVideoInfo info_{};
  bool maskCircular_ = false;
  bool madeLike_ = false;  // the image was made like a surface it is shown on
  int width_ = 0, height_ = 0;
  double scale_ = 1;
};

}  // namespace fv
