#include "settings.hpp"

#include "errors.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

bool isSettingsSection(std::string_view s) {
  for (const char* name : {"camera", "audio", "appearance", "saveLocation", "results", "beauty", "updates", "quit"}) {
    if (s == name) return true;
  }
  return false;
}

Task<Json> show_settings(webapp::App& app, std::string section, std::optional<std::vector<double>> anchor) {
  if (!isSettingsSection(section)) throw CommandError("unknown_section");
  webapp::Window* settings = app.window("settings");
  if (!settings) throw CommandError("missing_settings");
  if (!app.window("main")) throw CommandError("missing_toolbar");
  // Not yet here: the status request for the camera anchor, sizing the window
  // for the section, placing it beside the anchor (or at the section's
  // remembered point) and the "settings-anchor" event. Until then the window
  // opens at its current size and place.
  (void)anchor;
  window_preferences::section(section);
  app.emit("section", section);
  settings->show();
  settings->focus();
  co_return nullptr;
}

Json close_settings(webapp::App& app, std::optional<std::string> source) {
  if (webapp::Window* settings = app.window("settings")) settings->hide();
  const std::string target = source && (*source == "prompter" || *source == "region" || *source == "main") ? *source : "main";
  if (webapp::Window* window = app.window(target)) {
    window->focus();
    app.emit("restore-focus", nullptr);
  }
  return nullptr;
}

Json resize_settings_content(webapp::App&, std::string, double) {
  // Not yet here: sizing the settings window for "appearance" and "saveLocation".
  throw CommandError("not_implemented");
}

}  // namespace fv::shell
