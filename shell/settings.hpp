#pragma once
// The settings window: opened at one section, sized for it and placed beside
// what opened it, closed with the focus given back, and its height set by
// the sections whose content varies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

bool isSettingsSection(std::string_view section);

Task<Json> show_settings(webapp::App& app, std::string section, std::optional<std::vector<double>> anchor);
// show_settings started in the background; a failure is only logged.
void openSettingsSection(webapp::App& app, std::string section);
Json close_settings(webapp::App& app, std::optional<std::string> source);
Json resize_settings_content(webapp::App& app, std::string section, double height);

// ---- the arithmetic, in logical points ----

struct SettingsPlace {
  Rect frame;   // the window's size and position
  Json anchor;  // the "settings-anchor" payload: {"side", "x"}
};

// Where the settings window goes for a section (one of the eight): beside
// the anchor argument (four finite numbers), else the camera bubble's anchor
// in the status (camera and beauty, overlays shown), else a square beside
// the toolbar; at the section's remembered point when there is one; always
// within the work area of the monitor that holds that point.
SettingsPlace settingsPlacement(std::string_view section, const std::optional<std::vector<double>>& anchorArgument,
                                const Json& status, Point toolbarOrigin, const std::vector<webapp::Monitor>& monitors,
                                std::optional<Point> remembered);

// The frame of the settings window at `from` whose content asks for this
// height, within the work area.
Rect settingsContentFrame(double height, const Rect& workArea, Point from);

}  // namespace fv::shell
