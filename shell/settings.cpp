/*
 * Opens the settings window at a named section, placed by settingsPlacement from the native
 * status, the toolbar's frame and any point remembered for that section. It then tells every page
 * the section and the arrow's anchor, and only after that shows, raises and focuses the window.
 * close_settings hides it and hands the focus to one of three windows. resize_settings_content
 * resizes only the two sections whose content varies. It relies on shownAbove and shownHeight,
 * left by the last show_settings, to keep the bottom edge fixed when the window sits above its
 * anchor.
 */
#include "settings.hpp"

#include <cmath>

#include "errors.hpp"
#include "native_bridge.hpp"
#include "placement.hpp"
#include "platform/runtime/log.hpp"
#include "toolbar.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

namespace {

// Whether the settings window shown last was placed above its anchor: its
// content then grows and shrinks upwards, away from what opened it. Main
// thread.
bool shownAbove = false;
// The height last given to the settings window, in logical points.
double shownHeight = 0;

}  // namespace

// A name is a section exactly when settingsSectionSize gives it a size, so the list of sections
// and their sizes live in one place.
bool isSettingsSection(std::string_view s) { return settingsSectionSize(s).has_value(); }

Task<Json> show_settings(webapp::App& app, std::string section, std::optional<std::vector<double>> anchor) {
  // Checked before the status request, so an unknown section asks the native module nothing.
  if (!isSettingsSection(section)) throw CommandError("unknown_section");
  // The status carries overlaysVisible and cameraAnchor, which placement uses to anchor the camera
  // and beauty sections at the camera.
  const Json status = co_await requestStatus();
  webapp::Window* settings = app.window("settings");
  if (!settings) throw CommandError("missing_settings");
  webapp::Window* main = app.window("main");
  // The toolbar is the window labelled main, hence this error code.
  if (!main) throw CommandError("missing_toolbar");
  // Positions and sizes are read in device pixels and divided by the scale, because placement
  // works in logical points.
  const double scale = main->scaleFactor();
  const Point outer = main->outerPosition();
  const Size size = main->outerSize();
  // A hidden toolbar is given zero size, so placement anchors on its top-left point alone.
  const Rect toolbar = main->isVisible()
                           ? Rect{outer.x / scale, outer.y / scale, size.width / scale, size.height / scale}
                           : Rect{outer.x / scale, outer.y / scale, 0, 0};
  // The remembered point is looked up under "settings:" plus the section; when present it wins
  // over any anchor.
  const SettingsPlace place = settingsPlacement(section, anchor, status, toolbar, main->availableMonitors(),
                                                window_preferences::get("settings:" + section));
  // Makes this the current section, against which resize_settings_content drops resizes sent for
  // another one.
  window_preferences::section(section);
  settings->setSize({place.frame.width, place.frame.height});
  settings->setPosition({place.frame.x, place.frame.y});
  // Kept for resize_settings_content: when the window is above its anchor, its bottom edge at y +
  // shownHeight stays put as the height changes.
  shownAbove = place.above;
  shownHeight = place.frame.height;
  // Every page learns the section, then the anchor, before the window shows; the tests expect
  // exactly these two events, in this order.
  app.emit("section", section);
  app.emit("settings-anchor", place.anchor);
  settings->show();
  // Over our other windows, the prompter too when it has the focus.
  settings->raise();
  settings->focus();
  co_return nullptr;
}

void openSettingsSection(webapp::App& app, std::string section) {
  // app is captured by reference, so the App must outlive the task; the section is moved into the
  // lambda because the caller's string is gone before the coroutine runs.
  spawn([&app, section = std::move(section)]() -> Task<void> {
    try {
      co_await show_settings(app, section, std::nullopt);
    } catch (const std::exception& e) {
      // Any failure, such as unknown_section or a missing window, ends here at debug level, and
      // the caller never learns of it.
      log::debug("the settings did not open at " + section + ": " + e.what());
    }
  });
}

Json close_settings(webapp::App& app, std::optional<std::string> source) {
  if (webapp::Window* settings = app.window("settings")) settings->hide();
  // Only prompter, region or main get the focus back; any other source, settings itself included,
  // or none falls back to main.
  const std::string target = source && (*source == "prompter" || *source == "region" || *source == "main") ? *source : "main";
  if (webapp::Window* window = app.window(target)) {
    // Focusing does not show a hidden toolbar, and restore-focus goes to the pages only when the
    // target window exists.
    window->focus();
    app.emit("restore-focus", nullptr);
  }
  return nullptr;
}

Json resize_settings_content(webapp::App& app, std::string section, double height) {
  // Only saveLocation and appearance set their own height, and NaN or infinite heights are refused
  // as well.
  if ((section != "saveLocation" && section != "appearance") || !std::isfinite(height)) {
    throw CommandError("invalid_size");
  }
  webapp::Window* settings = app.window("settings");
  if (!settings) throw CommandError("missing_settings");
  // Sent by a page that has not yet seen the section shown since: it would
  // size another section's window.
  if (window_preferences::store().currentSection() != section) return nullptr;
  const double scale = settings->scaleFactor();
  const std::optional<webapp::Monitor> monitor = settings->currentMonitor();
  // Without a current monitor there is no work area to keep the frame inside, so nothing changes.
  if (!monitor) return nullptr;
  const Point outer = settings->outerPosition();
  const Point from{outer.x / scale, outer.y / scale};
  // Above its anchor, the old bottom edge is passed so the frame keeps it. Example: shown at y 138
  // with height 350, a content height of 100 becomes the 220 minimum at y 268, and the bottom
  // stays at 488. Otherwise the top stays at from.y.
  const std::optional<double> bottom = shownAbove ? std::optional<double>(from.y + shownHeight) : std::nullopt;
  const Rect frame = settingsContentFrame(height, logicalWorkArea(*monitor), from, bottom);
  settings->setSize({frame.width, frame.height});
  settings->setPosition({frame.x, frame.y});
  // Updated so that the next resize keeps the same bottom edge.
  shownHeight = frame.height;
  return nullptr;
}

}  // namespace fv::shell
