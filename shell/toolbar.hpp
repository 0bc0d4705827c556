#pragma once
// Sizing and placing the toolbar and the two strip windows: the toolbar from
// its page's reports, the strips from the native panels' frames in the status.
#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

// True once a resize_toolbar has sized, placed and shown the toolbar.
extern std::atomic<bool> LAYOUT_READY;

// Sizes the toolbar within its limits and keeps it 12 inside the work area
// of its monitor; the first call shows it and switches on the position
// memory. Main thread.
Json resize_toolbar(webapp::App& app, double width, double height);
// Puts the toolbar beside the capture region (its "regionUI"). Main thread.
Json place_recording_toolbar(webapp::App& app, std::vector<double> region);
// Makes the prompter and region strips follow their native panels.
Task<Json> sync_overlays(webapp::App& app);

// ---- the arithmetic, in logical points ----

// A status key's value as a rectangle: an array of exactly four numbers.
std::optional<Rect> statusRect(const Json& status, std::string_view key);

// The toolbar's frame for a reported size, from where it is (or, before the
// first layout, the remembered point) within the work area.
Rect toolbarFrame(double width, double height, const Rect& workArea, Point from);

// Above, below, left of or right of the region, the first that fits the
// area; else centred on it at the bottom of the area.
Point recording_toolbar_position(const Rect& region, const Rect& area, double width, double height);

struct StripChange {
  enum class Kind { hide, keep, place };
  Kind kind = Kind::keep;
  Rect frame;  // place: the window's size and position
};
// What sync_overlays does with the strip window of this label.
StripChange stripChange(const Json& status, std::string_view label);

}  // namespace fv::shell
