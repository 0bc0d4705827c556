/*
 * Converts rectangles and points between GDK pixels, window-system points, UI points and physical
 * pixels. Each conversion shifts by the primary monitor's GDK origin, flips y about its bottom
 * edge, or scales. Example: with primary (100, 50, 1920, 1080), the GDK rectangle (200, 100, 300,
 * 200) becomes window (100, 830, 300, 200), since 50 + 1080 − 100 − 200 = 830.
 */
#include "coords.hpp"

#include <gdk/gdk.h>

#include <cmath>

namespace fv {

Rect gdkToWindow(const Rect& g, const Rect& p) { return {g.x - p.x, p.y + p.height - g.y - g.height, g.width, g.height}; }

Rect windowToGdk(const Rect& w, const Rect& p) { return {w.x + p.x, p.y + p.height - w.y - w.height, w.width, w.height}; }

UIRect gdkToUI(const Rect& g, const Rect& p) { return {g.x - p.x, g.y - p.y, g.width, g.height}; }

Rect uiToGdk(const UIRect& u, const Rect& p) { return {u.x + p.x, u.y + p.y, u.width, u.height}; }

Point gdkToUIPoint(Point g, const Rect& p) { return {g.x - p.x, g.y - p.y}; }

Point gdkToWindowPoint(Point g, const Rect& p) { return {g.x - p.x, p.y + p.height - g.y}; }

Point uiToGdkPoint(Point u, const Rect& p) { return {u.x + p.x, u.y + p.y}; }

Rect gdkToDevice(const Rect& g, double s) { return {g.x * s, g.y * s, g.width * s, g.height * s}; }

Point uiToPhysicalPoint(Point u, double s) { return {u.x * s, u.y * s}; }

Rect uiToPhysical(const UIRect& u, double s) { return {u.x * s, u.y * s, u.width * s, u.height * s}; }

Point physicalToUIPoint(Point p, double s) { return {p.x / s, p.y / s}; }

UIRect physicalToUI(const Rect& p, double s) { return {p.x / s, p.y / s, p.width / s, p.height / s}; }

// Both edges are rounded, not the size. (0.4, 0, 1.2, 1) gives x 0 and width 2, and (1.6, 0, 1, 1)
// gives x 2 and width 1, so the first ends where the second begins.
PixelRect roundForGtk(const Rect& r) {
  const int x0 = int(std::lround(r.minX())), y0 = int(std::lround(r.minY()));
  const int x1 = int(std::lround(r.maxX())), y1 = int(std::lround(r.maxY()));
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect primaryMonitorGdkRect() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a designated primary, the first monitor takes its place.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  return {double(g.x), double(g.y), double(g.width), double(g.height)};
}

}  // namespace fv
