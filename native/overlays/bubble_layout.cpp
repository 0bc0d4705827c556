/*
 * Computes the camera bubble's geometry: its first frame, the frame shown now, where the settings
 * button sits, the window shape, and drag or resize results held 8 points inside the visible frame
 * and no smaller than kBubbleMinimum.
 */
#include "bubble_layout.hpp"

#include "native/overlays/bubble_painter.hpp"
#include "native/overlays/geometry.hpp"

namespace fv {

// For example, visible frame {0, 0, 1440, 900} gives {1192, 24, 224, 126}.
Rect initialBubbleFrame(const Rect& vf) { return {vf.maxX() - 248, vf.minY() + 24, 224, 126}; }

bool bubbleIsCircular(const PreviewSettings& preview) {
  return preview.previewLayout == BubbleLayout::small && preview.previewShape == BubbleShape::circle;
}

Rect shownBubbleFrame(const PreviewSettings& preview, const CaptureRegion& capture) {
  if (preview.previewLayout == BubbleLayout::fill && capture.overlaysVisible && !capture.region.isEmpty())
    return capture.region;
  return preview.previewRect;
}

// In a bubble 224 wide, the button sits at x 180, 8 points in from the right edge.
Rect bubbleGearFrame(Size bubble) { return {bubble.width - 44, 6, 36, 36}; }

void bubbleWindowShape(cairo_t* cr, Size size, bool circular) {
  bubbleShapePath(cr, size, circular);
  const Rect gear = bubbleGearFrame(size);
  cairo_rectangle(cr, gear.x, gear.y, gear.width, gear.height);
}

Rect draggedBubble(Point origin, Size size, const Rect& visibleFrame) {
  return clampedOverlay({origin.x, origin.y, size.width, size.height}, visibleFrame.insetBy(8), kBubbleMinimum);
}

Rect resizedBubble(const Rect& atPress, std::string_view edge, Point delta, const Rect& visibleFrame) {
  return resizedOverlay(atPress, edge, delta, visibleFrame.insetBy(8), kBubbleMinimum);
}

}  // namespace fv
