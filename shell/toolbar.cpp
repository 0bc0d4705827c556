#include "toolbar.hpp"

#include <algorithm>
#include <cmath>

#include "errors.hpp"
#include "native/controller/phases.hpp"
#include "native_bridge.hpp"
#include "placement.hpp"
#include "platform/runtime/log.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

std::atomic<bool> LAYOUT_READY{false};

namespace {

// Where a window lies on no known monitor.
constexpr Rect kFallbackArea{0, 0, 1440, 900};
constexpr double kRecordingInset = 8;

bool finite(double v) { return std::isfinite(v); }

// The capture region the toolbar is kept beside during a take, and the
// application that it is in; once the take is over, the status it goes back
// to its own place by, as soon as its size is settled. Main thread.
struct BesideRegion {
  webapp::App* app = nullptr;
  Rect region;
  std::optional<Json> over;
};
std::optional<BesideRegion> besideRegion;

// The toolbar's size as the X server has it, in logical points.
Size toolbarSize(webapp::Window& main) {
  const double scale = main.scaleFactor();
  const Size outer = main.outerSize();
  return {outer.width / scale, outer.height / scale};
}

void placeBesideRegion(webapp::Window& main, const Rect& region) {
  const std::vector<webapp::Monitor> monitors = main.availableMonitors();
  if (monitors.empty()) throw CommandError("missing_display");
  const webapp::Monitor* chosen = &monitors.front();
  for (const auto& m : monitors) {
    const Rect b = logicalFrame(m);
    if (region.x >= b.minX() && region.x < b.maxX() && region.y >= b.minY() && region.y < b.maxY()) {
      chosen = &m;
      break;
    }
  }
  const Rect area = logicalWorkArea(*chosen).insetBy(kRecordingInset);
  const Size size = toolbarSize(main);
  main.setPosition(recording_toolbar_position(region, area, size.width, size.height));
}

// A take is over once its recording is being saved; before it starts the
// toolbar has not been put beside the region yet.
bool takeIsOver(const Json& status) {
  const std::string phase = param::text(status, "phase").value_or("");
  return phase == "saving" || phaseIn(updateSafePhases, phase);
}

void goHome(webapp::Window& main, const Json& status) {
  besideRegion.reset();
  const std::optional<Point> home = toolbarHome(main.availableMonitors(), window_preferences::get("main"),
                                                toolbarSize(main), panelsInTheWay(status));
  if (home) main.setPosition(*home);
}

}  // namespace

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
  const Rect r{region[0], region[1], region[2], region[3]};
  placeBesideRegion(*main, r);
  // The size read here is the one before the page's last resize while the X
  // server has not confirmed it: the place is taken again once it has.
  besideRegion = BesideRegion{&app, r, std::nullopt};
  return nullptr;
}

void toolbarResized(webapp::App& app) {
  if (!besideRegion || besideRegion->app != &app) return;
  webapp::Window* main = app.window("main");
  if (!main || main->resizing()) return;
  if (besideRegion->over) return goHome(*main, *besideRegion->over);
  try {
    placeBesideRegion(*main, besideRegion->region);
  } catch (const std::exception& e) {
    log::debug(std::string("the toolbar stays where it is: ") + e.what());
  }
}

namespace {

void followPanels(webapp::App& app, const Json& status) {
  for (const char* label : {"prompter", "region"}) {
    webapp::Window* strip = app.window(label);
    if (!strip) continue;
    const StripChange change = stripChange(status, label);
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
  // Back at its own place after a take, from the size it has then: the
  // page resizes it as the recording widget goes.
  if (besideRegion && besideRegion->app == &app && takeIsOver(status)) {
    besideRegion->over = status;
    webapp::Window* main = app.window("main");
    if (main && !main->resizing()) goHome(*main, status);
  }
  co_return nullptr;
}

}  // namespace fv::shell
