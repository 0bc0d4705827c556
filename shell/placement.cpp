#include "placement.hpp"

#include "platform/desktop/coords.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

namespace {
Rect toRect(const UIRect& u) { return {u.x, u.y, u.width, u.height}; }
}  // namespace

Rect logicalFrame(const webapp::Monitor& m) { return toRect(physicalToUI(m.frame, m.scale)); }

Rect logicalWorkArea(const webapp::Monitor& m) { return toRect(physicalToUI(m.workArea, m.scale)); }

const webapp::Monitor* monitorFor(const std::vector<webapp::Monitor>& monitors, std::optional<Point> point) {
  if (point) {
    for (const auto& m : monitors) {
      const Rect b = logicalFrame(m);
      if (point->x >= b.minX() && point->x < b.maxX() && point->y >= b.minY() && point->y < b.maxY()) return &m;
    }
  }
  for (const auto& m : monitors) {
    if (m.frame.x == 0 && m.frame.y == 0) return &m;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

std::optional<Point> toolbarStartPosition(const std::vector<webapp::Monitor>& monitors,
                                          std::optional<Point> remembered) {
  const webapp::Monitor* monitor = monitorFor(monitors, remembered);
  if (!monitor) return std::nullopt;
  const Rect wa = logicalWorkArea(*monitor);
  const Point wanted =
      remembered.value_or(Point{wa.x + (wa.width - kToolbarSize.width) * 0.5, wa.y + wa.height - 105});
  return clamp(wanted, kToolbarSize, wa.insetBy(12));
}

}  // namespace fv::shell
