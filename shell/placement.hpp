#pragma once
// Where our windows go: the toolbar, the two strips and the settings window,
// from the monitors as the window queries report them (physical pixels,
// UIRect space), the status and each window's confirmed size. Pure
// arithmetic in logical points; the commands apply it.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/json/json.hpp"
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

// A status key's value as a rectangle: an array of exactly four numbers.
std::optional<Rect> statusRect(const Json& status, std::string_view key);

// The nearest place to `wanted` inside `area` whose rectangle keeps `gap`
// away from each of `occupied`: `wanted` itself when it overlaps none of
// them, else a place slid off what it overlaps, above, below or beside it;
// `wanted` when there is no such place.
Point freePlace(const Rect& wanted, const Rect& area, const std::vector<Rect>& occupied, double gap);

// What a window placed by the shell keeps off: the strips while they show
// and the camera bubble while the camera is on.
std::vector<Rect> panelsInTheWay(const Json& status);

// ---- the toolbar ----

// The toolbar's position at start: the remembered point, or centred 105
// above the bottom of the work area, kept 12 inside it; none without monitors.
std::optional<Point> toolbarStartPosition(const std::vector<webapp::Monitor>& monitors,
                                          std::optional<Point> remembered);

// The toolbar's frame for a reported size, from where it is (or, before the
// first layout, the remembered point) within the work area.
Rect toolbarFrame(double width, double height, const Rect& workArea, Point from);

// Above, below, left of or right of the region, the first that fits the
// area; else centred on it at the bottom of the area.
Point recording_toolbar_position(const Rect& region, const Rect& area, double width, double height);

// Where the toolbar goes back to after a take: its own place (as at start),
// kept 12 inside the work area and off the panels in the way; none without
// monitors.
std::optional<Point> toolbarHome(const std::vector<webapp::Monitor>& monitors, std::optional<Point> remembered,
                                 Size size, const std::vector<Rect>& inTheWay);

// ---- the strips ----

struct StripChange {
  enum class Kind { hide, keep, place };
  Kind kind = Kind::keep;
  Rect frame;  // place: the window's size and position
};
// What sync_overlays does with the strip window of this label.
StripChange stripChange(const Json& status, std::string_view label);

// ---- the settings window ----

// A section's size before it is limited to the work area; none for a name
// that is no section.
std::optional<Size> settingsSectionSize(std::string_view section);

struct SettingsPlace {
  Rect frame;   // the window's size and position
  Json anchor;  // the "settings-anchor" payload: {"side", "x"}
  // Placed above its anchor: a change of height keeps its bottom edge.
  bool above = false;
};

// Where the settings window goes for a section (one of the eight): beside
// the anchor argument (four finite numbers), else the camera bubble's anchor
// in the status (camera and beauty, overlays shown), else a square beside
// the toolbar; off the toolbar and the panels in the way where there is
// room; at the section's remembered point when there is one; always within
// the work area of the monitor that holds that point.
SettingsPlace settingsPlacement(std::string_view section, const std::optional<std::vector<double>>& anchorArgument,
                                const Json& status, const Rect& toolbar, const std::vector<webapp::Monitor>& monitors,
                                std::optional<Point> remembered);

// The frame of the settings window at `from` whose content asks for this
// height, within the work area; with `bottom`, it grows and shrinks upwards
// from that edge.
Rect settingsContentFrame(double height, const Rect& workArea, Point from, std::optional<double> bottom = {});

}  // namespace fv::shell
