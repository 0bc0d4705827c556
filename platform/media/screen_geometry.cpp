/*
 * Maps a rectangle given in points relative to a display onto X screen pixels. The scaled, offset
 * source is snapped to whole pixels when it is within rounding noise, widened to the enclosing
 * pixel-aligned compose area, and clipped to the display to give what can be captured. The flags
 * say whether the composed area is already the output, or a whole-pixel area that only shrinks.
 */
#include "platform/media/screen_geometry.hpp"

#include <cmath>

namespace fv::screen {
namespace {

// Points times the scale land on whole pixels up to rounding noise.
double snapped(double v) {
  const double r = std::round(v);
  return std::abs(v - r) < 1e-6 ? r : v;
}

}  // namespace

CaptureGeometry::CaptureGeometry(const ShareableDisplay& d, const Rect& points, int outputW, int outputH)
    : scale(d.scale), outputWidth(outputW), outputHeight(outputH) {
  display = {d.pixelX, d.pixelY, d.pixelWidth, d.pixelHeight};
  source = {snapped(d.pixelX + points.x * scale), snapped(d.pixelY + points.y * scale), snapped(points.width * scale),
            snapped(points.height * scale)};
  originX = int(std::floor(source.x));
  originY = int(std::floor(source.y));
  // For example, a source at x = 10.5 with width 100 gives originX 10 and ceil(110.5) = 111, so
  // composeWidth is 101 and the area is not aligned.
  composeWidth = int(std::ceil(source.maxX())) - originX;
  composeHeight = int(std::ceil(source.maxY())) - originY;
  capture = intersection(display, composed());
  const bool aligned = source.x == originX && source.y == originY && source.width == composeWidth &&
                       source.height == composeHeight;
  unscaled = aligned && composeWidth == outputWidth && composeHeight == outputHeight;
  shrinks = aligned && !unscaled && outputWidth <= composeWidth && outputHeight <= composeHeight;
}

}  // namespace fv::screen
