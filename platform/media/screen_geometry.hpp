#pragma once
// Internal to the screen stream: where the rectangle to capture lies on the
// X screen, in device pixels, and the sizes at which it is composed and put
// out.
#include <algorithm>

#include "platform/desktop/rect.hpp"
#include "platform/media/screen_content.hpp"

namespace fv::screen {

// A rectangle in X screen pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool intersects(const PixelRect& r) const {
    return width > 0 && height > 0 && r.width > 0 && r.height > 0 && x < r.x + r.width && r.x < x + width &&
           y < r.y + r.height && r.y < y + height;
  }
  bool contains(const PixelRect& r) const {
    return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
  }
  bool operator==(const PixelRect&) const = default;
};

inline PixelRect intersection(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

struct PixelPoint {
  int x = 0, y = 0;
};

struct CaptureGeometry {
  // The source rectangle in X screen pixels (fractional).
  Rect source;
  double scale = 1;
  // The pixel-aligned area around it, composed at device resolution.
  int originX = 0, originY = 0, composeWidth = 0, composeHeight = 0;
  int outputWidth = 0, outputHeight = 0;
  bool unscaled = false;  // the composed area is the output
  bool shrinks = false;   // whole pixels, made smaller: libyuv can scale it
  PixelRect display;
  // The composed area within the display: what can be captured.
  PixelRect capture;

  CaptureGeometry() = default;
  // points: the rectangle in points, relative to the display.
  CaptureGeometry(const ShareableDisplay& display, const Rect& points, int outputWidth, int outputHeight);

  PixelRect composed() const { return {originX, originY, composeWidth, composeHeight}; }
};

}  // namespace fv::screen
