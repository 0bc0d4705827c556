/*
 * Builds the list of screens in window-system points, with the primary monitor first, from GDK
 * monitor data or from a source tests can install. Also derives per-monitor work areas from the
 * struts of docked windows, choosing between that result and GDK's own work area. Also converts
 * rectangles between window-system points, where y runs up from the primary's bottom, and UI
 * points, where y runs down from the primary's top. Both conversions read the primary's frame from
 * the front of the list.
 */
#include "screens.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "coords.hpp"

namespace fv {
namespace {
// Guards only the copy of the source; systemScreens calls its copy outside the lock, so a source
// may itself call setScreenSource without deadlocking.
std::mutex sourceMutex;
std::function<ScreenList()>& source() {
  static std::function<ScreenList()> s;
  return s;
}
}  // namespace

ScreenList systemScreens() {
  std::function<ScreenList()> s;
  {
    std::lock_guard lock(sourceMutex);
    s = source();
  }
  if (s) return s();
  return gdkScreens();
}

void setScreenSource(std::function<ScreenList()> s) {
  std::lock_guard lock(sourceMutex);
  source() = std::move(s);
}

// 32-bit FNV-1a over the output name's bytes, so the same output always gets the same number.
std::uint32_t displayNumberForOutput(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  // 0 reads as "no display" in stored settings and catalogs.
  return hash == 0 ? 1 : hash;
}

ScreenList screensFromMonitors(const std::vector<MonitorInfo>& monitors) {
  ScreenList screens;
  if (monitors.empty()) return screens;
  // Defaults to the first monitor when none is flagged primary; the first flagged one wins over
  // any later ones.
  std::size_t primary = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) {
      primary = i;
      break;
    }
  }
  const Rect p = monitors[primary].geometry;
  auto screenOf = [&](std::size_t i) {
    const MonitorInfo& m = monitors[i];
    // Without RandR 1.2 there are no output names; the X server calls its
    // one output "default".
    std::string output = m.outputName;
    if (output.empty()) output = i == 0 ? "default" : "default-" + std::to_string(i);
    Screen s;
    // Every frame is converted relative to the primary's geometry, which ties the window-system
    // origin to that monitor.
    s.frame = gdkToWindow(m.geometry, p);
    // An empty work area falls back to the monitor's whole geometry.
    s.visibleFrame = gdkToWindow(m.workArea.isEmpty() ? m.geometry : m.workArea, p);
    s.displayNumber = displayNumberForOutput(output);
    s.name = output;
    return s;
  };
  // The primary goes first and the rest follow in input order; primaryTop relies on this order.
  screens.push_back(screenOf(primary));
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (i != primary) screens.push_back(screenOf(i));
  return screens;
}

Rect workAreaFromStruts(const Rect& m, Size xScreen, const std::vector<Strut>& struts) {
  double x0 = m.minX(), y0 = m.minY(), x1 = m.maxX(), y1 = m.maxY();
  // Ranges are half-open; a strut counts for this monitor when its inner
  // edge lies on it and its range overlaps the monitor's side.
  auto overlaps = [](double a0, double a1, double b0, double b1) { return a0 < b1 && b0 < a1; };
  for (const Strut& s : struts) {
    // A left strut counts when its inner edge lies in (minX, maxX] and its y range overlaps the
    // monitor. Example: for a monitor at x 0 to 1920, left 48 gives x0 = 48. Right and bottom
    // struts are measured in from the X screen's far edge: with a width of 3840 and right 30, the
    // edge is 3810.
    if (s.left > 0 && s.left > m.minX() && s.left <= m.maxX() && overlaps(s.leftStartY, s.leftEndY, m.minY(), m.maxY()))
      x0 = std::max(x0, s.left);
    if (const double edge = xScreen.width - s.right;
        s.right > 0 && edge >= m.minX() && edge < m.maxX() && overlaps(s.rightStartY, s.rightEndY, m.minY(), m.maxY()))
      x1 = std::min(x1, edge);
    if (s.top > 0 && s.top > m.minY() && s.top <= m.maxY() && overlaps(s.topStartX, s.topEndX, m.minX(), m.maxX()))
      y0 = std::max(y0, s.top);
    if (const double edge = xScreen.height - s.bottom; s.bottom > 0 && edge >= m.minY() && edge < m.maxY() &&
                                                       overlaps(s.bottomStartX, s.bottomEndX, m.minX(), m.maxX()))
      y1 = std::min(y1, edge);
  }
  // When struts leave no positive area, the whole monitor is returned.
  if (!(x1 > x0) || !(y1 > y0)) return m;
  return {x0, y0, x1 - x0, y1 - y0};
}

// For a non-primary monitor, only the strut computation is used. For the primary, GDK's work area
// wins unless it matches, within half a point, either the whole monitor or the screen-wide area
// implied by all struts. In those cases it carries no per-monitor information, so the strut result
// is used.
Rect monitorWorkArea(const Rect& monitor, const Rect& gdkWorkArea, bool primary, Size xScreen,
                     const std::vector<Strut>& struts) {
  const Rect own = workAreaFromStruts(monitor, xScreen, struts);
  if (!primary) return own;
  // The screen-wide work area a window manager derives from these struts.
  double left = 0, right = 0, top = 0, bottom = 0;
  // Takes the largest value on each side across all struts, whichever monitor each strut belongs
  // to.
  for (const Strut& s : struts) {
    left = std::max(left, s.left);
    right = std::max(right, s.right);
    top = std::max(top, s.top);
    bottom = std::max(bottom, s.bottom);
  }
  const Rect implied = monitor.intersection({left, top, xScreen.width - left - right, xScreen.height - top - bottom});
  auto near = [](const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) < 0.5 && std::abs(a.y - b.y) < 0.5 && std::abs(a.width - b.width) < 0.5 &&
           std::abs(a.height - b.height) < 0.5;
  };
  return near(gdkWorkArea, implied) || near(gdkWorkArea, monitor) ? own : gdkWorkArea;
}

bool hasScreen(const ScreenList& screens, std::uint32_t number) {
  for (const auto& s : screens) {
    if (s.displayNumber == number) return true;
  }
  return false;
}

// The primary's top edge in window-system points; 0 for an empty list.
double primaryTop(const ScreenList& screens) { return screens.empty() ? 0 : screens.front().frame.maxY(); }

// Flips y about the primary's top. With a primary of {0,0,1920,1080}, {100,200,50,40} becomes y =
// 1080 - 240 = 840.
UIRect toUIRect(const Rect& r, const ScreenList& screens) {
  return {r.minX(), primaryTop(screens) - r.maxY(), r.width, r.height};
}

// Inverse of toUIRect: 1080 - 840 - 40 gives back 200.
Rect fromUIRect(const UIRect& u, const ScreenList& screens) {
  return {u.x, primaryTop(screens) - u.y - u.height, u.width, u.height};
}

}  // namespace fv
