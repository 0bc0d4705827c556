#pragma once
// Where the camera bubble goes and how a drag or a resize changes it
// (window-system coordinates, except the settings button's frame).
#include <cairo.h>

#include <string_view>

#include "native/overlays/overlay_state.hpp"
#include "platform/desktop/rect.hpp"

namespace fv {

inline constexpr Size kBubbleMinimum{120, 80};

// The first place of a bubble with no stored frame: 224 × 126, 24 points in
// from the right and the bottom of the visible frame.
Rect initialBubbleFrame(const Rect& visibleFrame);

// Round only when small; filling, it is always the rounded rectangle.
bool bubbleIsCircular(const PreviewSettings& preview);

// The bubble's frame now: the region while it fills a shown region, else
// previewRect. Empty: the bubble has no place yet.
Rect shownBubbleFrame(const PreviewSettings& preview, const CaptureRegion& capture);

// The settings button inside a bubble of that size, from its top left, y
// down; it stays at the top right whatever the size, the shape and the
// mirroring.
Rect bubbleGearFrame(Size bubble);

// The bubble's window shape, where no compositor lets its corners through:
// its outline and the settings button, which may lie outside an ellipse.
void bubbleWindowShape(cairo_t* cr, Size size, bool circular);

// A small bubble dragged to an origin, or resized from the rectangle at the
// press; bounds is the visible frame of the screen that holds most of it.
// Either stays 8 points inside and at least 120 × 80.
Rect draggedBubble(Point origin, Size size, const Rect& visibleFrame);
Rect resizedBubble(const Rect& atPress, std::string_view edge, Point delta, const Rect& visibleFrame);

}  // namespace fv
