#pragma once
// Where the toolbar first appears, from the monitors as the window queries
// report them (physical pixels, UIRect space).
#include <optional>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

constexpr Size kToolbarSize{850, 84};

// A monitor's bounds or work area in logical points.
Rect logicalFrame(const webapp::Monitor& monitor);
Rect logicalWorkArea(const webapp::Monitor& monitor);

// The first monitor whose logical bounds hold the point (left and top edges
// included), else the first at physical (0, 0), else the first; none without
// monitors.
const webapp::Monitor* monitorFor(const std::vector<webapp::Monitor>& monitors, std::optional<Point> point);

// The toolbar's position at start: the remembered point, or centred 105
// above the bottom of the work area, kept 12 inside it; none without monitors.
std::optional<Point> toolbarStartPosition(const std::vector<webapp::Monitor>& monitors,
                                          std::optional<Point> remembered);

}  // namespace fv::shell
