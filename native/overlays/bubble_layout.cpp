#include "bubble_layout.hpp"

#include <cmath>

#include "native/overlays/geometry.hpp"

namespace fv {

Rect initialBubbleFrame(const Rect& vf) { return {vf.maxX() - 248, vf.minY() + 24, 224, 126}; }

bool bubbleIsCircular(const PreviewSettings& preview) {
  return preview.previewLayout == BubbleLayout::small && preview.previewShape == BubbleShape::circle;
}

Rect shownBubbleFrame(const PreviewSettings& preview, const CaptureRegion& capture) {
  if (preview.previewLayout == BubbleLayout::fill && capture.overlaysVisible && !capture.region.isEmpty())
    return capture.region;
  return preview.previewRect;
}

Rect bubbleGearFrame(Size bubble, bool circular) {
  constexpr double side = 36;
  if (!circular) return {bubble.width - 44, 6, side, side};
  // Towards the top right from the middle, as far as the whole button stays
  // inside the ellipse: its shape, also without a compositor, holds it.
  const double a = bubble.width / 2, b = bubble.height / 2;
  auto inside = [&](double t) {
    const double cx = a + t * a * M_SQRT1_2, cy = b - t * b * M_SQRT1_2;
    for (double dx : {-side / 2, side / 2}) {
      for (double dy : {-side / 2, side / 2}) {
        const double x = (cx + dx - a) / a, y = (cy + dy - b) / b;
        if (x * x + y * y > 1) return false;
      }
    }
    return true;
  };
  double lo = 0, hi = 1;
  for (int i = 0; i < 30; ++i) {
    const double t = (lo + hi) / 2;
    (inside(t) ? lo : hi) = t;
  }
  return {a + lo * a * M_SQRT1_2 - side / 2, b - lo * b * M_SQRT1_2 - side / 2, side, side};
}

Rect draggedBubble(Point origin, Size size, const Rect& visibleFrame) {
  return clampedOverlay({origin.x, origin.y, size.width, size.height}, visibleFrame.insetBy(8), kBubbleMinimum);
}

Rect resizedBubble(const Rect& atPress, std::string_view edge, Point delta, const Rect& visibleFrame) {
  return resizedOverlay(atPress, edge, delta, visibleFrame.insetBy(8), kBubbleMinimum);
}

}  // namespace fv
