#include "toolbar.hpp"

#include <algorithm>
#include <cmath>

#include "errors.hpp"
#include "native/controller/phases.hpp"
#include "native_bridge.hpp"
#include "placement.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

std::atomic<bool> LAYOUT_READY{false};

namespace {

constexpr double kMinToolbarWidth = 320;
constexpr double kMinToolbarHeight = 68;
constexpr double kMaxToolbarHeight = 220;
constexpr double kToolbarInset = 12;
constexpr double kRecordingInset = 8;
constexpr double kRegionGap = 12;
// Where a window lies on no known monitor, or a strip's status has no
// visible frame.
constexpr Rect kFallbackArea{0, 0, 1440, 900};

bool finite(double v) { return std::isfinite(v); }

struct StripKeys {
  std::string_view label, frame, visibleFrame;
};
constexpr StripKeys kStrips[] = {
    {"prompter", "promptToolbar", "promptVisibleFrame"},
    {"region", "regionToolbar", "regionToolbarVisibleFrame"},
};

bool shown(const Json& status, std::string_view label) {
  if (!status.is_object()) return false;
  if (label == "prompter") return status.value("promptVisible", Json()) == true;
  if (status.value("overlaysVisible", Json()) != true) return false;
  // The region strip goes while a recording runs or is being saved.
  const std::string phase = param::text(status, "phase").value_or("");
  return !phaseIn(stoppablePhases, phase) && phase != "saving";
}

}  // namespace

std::optional<Rect> statusRect(const Json& status, std::string_view key) {
  if (!status.is_object()) return std::nullopt;
  auto it = status.find(key);
  if (it == status.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  for (const auto& v : *it) {
    if (!v.is_number()) return std::nullopt;
  }
  const auto& a = *it;
  return Rect{a[0].get<double>(), a[1].get<double>(), a[2].get<double>(), a[3].get<double>()};
}

Rect toolbarFrame(double width, double height, const Rect& wa, Point from) {
  const double w = std::clamp(width, kMinToolbarWidth, std::max(wa.width - 2 * kToolbarInset, kMinToolbarWidth));
  const double h = std::clamp(height, kMinToolbarHeight, kMaxToolbarHeight);
  const Point p = clamp(from, {w, h}, wa.insetBy(kToolbarInset));
  return {p.x, p.y, w, h};
}

Point recording_toolbar_position(const Rect& r, const Rect& a, double w, double h) {
  const double maxX = std::max(a.x + a.width - w, a.x);
  const double maxY = std::max(a.y + a.height - h, a.y);
  const double xc = std::clamp(r.x + (r.width - w) * 0.5, a.x, maxX);
  const double yc = std::clamp(r.y + (r.height - h) * 0.5, a.y, maxY);
  const Point candidates[] = {
      {xc, r.y - h - kRegionGap},
      {xc, r.y + r.height + kRegionGap},
      {r.x - w - kRegionGap, yc},
      {r.x + r.width + kRegionGap, yc},
  };
  for (const Point& p : candidates) {
    if (a.contains({p.x, p.y, w, h})) return p;
  }
  return {xc, maxY};
}

StripChange stripChange(const Json& status, std::string_view label) {
  if (!shown(status, label)) return {StripChange::Kind::hide, {}};
  const StripKeys* keys = nullptr;
  for (const auto& k : kStrips) {
    if (k.label == label) keys = &k;
  }
  if (!keys) return {};
  const std::optional<Rect> frame = statusRect(status, keys->frame);
  if (!frame) return {};
  const Rect vf = statusRect(status, keys->visibleFrame).value_or(kFallbackArea);
  const double x = std::clamp(frame->x, vf.x, std::max(vf.x + vf.width - frame->width, vf.x));
  const double y = std::clamp(frame->y, vf.y, std::max(vf.y + vf.height - frame->height, vf.y));
  return {StripChange::Kind::place, {x, y, frame->width, frame->height}};
}

Json resize_toolbar(webapp::App& app, double width, double height) {
  if (!finite(width) || !finite(height)) throw CommandError("invalid_size");
  webapp::Window* main = app.window("main");
  if (!main) throw CommandError("missing_toolbar");
  const std::optional<webapp::Monitor> monitor = main->currentMonitor();
  const Rect wa = monitor ? logicalWorkArea(*monitor) : kFallbackArea;
  const double scale = main->scaleFactor();
  const Point outer = main->outerPosition();
  Point from{outer.x / scale, outer.y / scale};
  // Before the first layout the remembered place wins over where the
  // window happens to be.
  if (!LAYOUT_READY.load()) {
    if (auto remembered = window_preferences::get("main")) from = *remembered;
  }
  const Rect frame = toolbarFrame(width, height, wa, from);
  main->setSize({frame.width, frame.height});
  main->setPosition({frame.x, frame.y});
  if (!LAYOUT_READY.exchange(true)) {
    window_preferences::store().setReady(true);
    main->show();
  }
  return nullptr;
}

Json place_recording_toolbar(webapp::App& app, std::vector<double> region) {
  if (region.size() != 4 || !std::all_of(region.begin(), region.end(), finite)) throw CommandError("invalid_region");
  webapp::Window* main = app.window("main");
  if (!main) throw CommandError("missing_toolbar");
  const double scale = main->scaleFactor();
  const Size outer = main->outerSize();
  const double w = outer.width / scale, h = outer.height / scale;
  const std::vector<webapp::Monitor> monitors = main->availableMonitors();
  if (monitors.empty()) throw CommandError("missing_display");
  const webapp::Monitor* chosen = &monitors.front();
  for (const auto& m : monitors) {
    const Rect b = logicalFrame(m);
    if (region[0] >= b.minX() && region[0] < b.maxX() && region[1] >= b.minY() && region[1] < b.maxY()) {
      chosen = &m;
      break;
    }
  }
  const Rect area = logicalWorkArea(*chosen).insetBy(kRecordingInset);
  main->setPosition(recording_toolbar_position({region[0], region[1], region[2], region[3]}, area, w, h));
  return nullptr;
}

namespace {

void followPanels(webapp::App& app, const Json& status) {
  for (const auto& keys : kStrips) {
    webapp::Window* strip = app.window(keys.label);
    if (!strip) continue;
    const StripChange change = stripChange(status, keys.label);
    switch (change.kind) {
      case StripChange::Kind::hide:
        strip->hide();
        break;
      case StripChange::Kind::keep:
        break;
      case StripChange::Kind::place:
        strip->setSize({change.frame.width, change.frame.height});
        strip->setPosition({change.frame.x, change.frame.y});
        // Shown without the focus: the strips sit beside what the user is
        // working on and must not take the keyboard from it.
        if (!strip->isVisible()) strip->showWithoutFocus();
        break;
    }
  }
}

}  // namespace

Task<Json> sync_overlays(webapp::App& app) {
  const Json status = co_await requestStatus();
  followPanels(app, status);
  co_return nullptr;
}

}  // namespace fv::shell
