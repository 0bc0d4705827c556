#include "settings.hpp"

#include <algorithm>
#include <cmath>

#include "errors.hpp"
#include "native_bridge.hpp"
#include "placement.hpp"
#include "platform/runtime/log.hpp"
#include "toolbar.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

namespace {

struct Section {
  std::string_view name;
  Size size;
};
constexpr Section kSections[] = {
    {"quit", {340, 285}},       {"camera", {380, 410}},     {"audio", {380, 410}},
    {"results", {380, 410}},    {"updates", {380, 410}},    {"beauty", {380, 640}},
    {"appearance", {240, 350}}, {"saveLocation", {240, 290}},
};

constexpr double kInset = 12;
constexpr double kGap = 12;
constexpr double kArrowInset = 24;
constexpr double kContentWidth = 240;
constexpr double kMinContentHeight = 220;
// Where there is no monitor at all.
constexpr Rect kFallbackArea{0, 40, 1200, 720};

std::optional<Size> sectionSize(std::string_view section) {
  for (const auto& s : kSections) {
    if (s.name == section) return s.size;
  }
  return std::nullopt;
}

std::optional<Rect> anchorArgumentRect(const std::optional<std::vector<double>>& a) {
  if (!a || a->size() != 4 || !std::all_of(a->begin(), a->end(), [](double v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  return Rect{(*a)[0], (*a)[1], (*a)[2], (*a)[3]};
}

}  // namespace

bool isSettingsSection(std::string_view s) { return sectionSize(s).has_value(); }

SettingsPlace settingsPlacement(std::string_view section, const std::optional<std::vector<double>>& anchorArgument,
                                const Json& status, Point toolbarOrigin, const std::vector<webapp::Monitor>& monitors,
                                std::optional<Point> remembered) {
  const Size size = sectionSize(section).value_or(Size{});
  std::optional<Rect> camera;
  if (section == "camera" || section == "beauty") camera = statusRect(status, "cameraAnchor");
  const bool overlays = status.is_object() && status.value("overlaysVisible", Json()) == true;
  Rect anchor{toolbarOrigin.x + 350, toolbarOrigin.y, 32, 32};
  if (auto given = anchorArgumentRect(anchorArgument)) {
    anchor = *given;
  } else if (overlays && camera) {
    anchor = *camera;
  }

  const webapp::Monitor* monitor = monitorFor(monitors, remembered.value_or(Point{anchor.x, anchor.y}));
  const Rect area = monitor ? logicalWorkArea(*monitor).insetBy(kInset) : kFallbackArea;
  const double w = std::min(size.width, area.width), h = std::min(size.height, area.height);

  Point p;
  if (remembered) {
    p = *remembered;
  } else {
    p.x = std::clamp(anchor.midX() - w * 0.5, area.x, std::max(area.maxX() - w, area.x));
    p.y = anchor.y - h - kGap;
    if (p.y < area.y) p.y = std::max(std::min(anchor.maxY() + kGap, area.maxY() - h), area.y);
  }
  p = clamp(p, {w, h}, area);

  // A window too narrow for the arrow's margins gets it in its middle.
  const double arrow =
      w < 2 * kArrowInset ? w / 2 : std::clamp(anchor.midX() - p.x, kArrowInset, w - kArrowInset);
  return {{p.x, p.y, w, h}, Json{{"side", p.y < anchor.y ? "bottom" : "top"}, {"x", arrow}}};
}

Rect settingsContentFrame(double height, const Rect& wa, Point from) {
  const double h = std::clamp(height, kMinContentHeight, std::max(wa.height - 2 * kInset, kMinContentHeight));
  const double x = std::clamp(from.x, wa.x + kInset, std::max(wa.maxX() - kContentWidth - kInset, wa.x + kInset));
  const double y = std::clamp(from.y, wa.y + kInset, std::max(wa.maxY() - h - kInset, wa.y + kInset));
  return {x, y, kContentWidth, h};
}

Task<Json> show_settings(webapp::App& app, std::string section, std::optional<std::vector<double>> anchor) {
  if (!isSettingsSection(section)) throw CommandError("unknown_section");
  const Json status = co_await requestStatus();
  webapp::Window* settings = app.window("settings");
  if (!settings) throw CommandError("missing_settings");
  webapp::Window* main = app.window("main");
  if (!main) throw CommandError("missing_toolbar");
  const double scale = main->scaleFactor();
  const Point outer = main->outerPosition();
  const SettingsPlace place =
      settingsPlacement(section, anchor, status, {outer.x / scale, outer.y / scale}, main->availableMonitors(),
                        window_preferences::get("settings:" + section));
  window_preferences::section(section);
  settings->setSize({place.frame.width, place.frame.height});
  settings->setPosition({place.frame.x, place.frame.y});
  app.emit("section", section);
  app.emit("settings-anchor", place.anchor);
  settings->show();
  settings->focus();
  co_return nullptr;
}

void openSettingsSection(webapp::App& app, std::string section) {
  spawn([&app, section = std::move(section)]() -> Task<void> {
    try {
      co_await show_settings(app, section, std::nullopt);
    } catch (const std::exception& e) {
      log::debug("the settings did not open at " + section + ": " + e.what());
    }
  });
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

Json resize_settings_content(webapp::App& app, std::string section, double height) {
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
  if (!monitor) return nullptr;
  const Point outer = settings->outerPosition();
  const Rect frame = settingsContentFrame(height, logicalWorkArea(*monitor), {outer.x / scale, outer.y / scale});
  settings->setSize({frame.width, frame.height});
  settings->setPosition({frame.x, frame.y});
  return nullptr;
}

}  // namespace fv::shell
