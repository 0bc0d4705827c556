#pragma once
// The one place where rectangles change coordinate systems.
//  W   window system: logical points, origin bottom left of the primary, y up
//  D   UIRect: logical points, origin top left of the primary, y down
//  GDK logical pixels relative to the X screen (the primary need not be at 0,0)
//  X11 device pixels = GDK × scale
#include "rect.hpp"
#include "screens.hpp"

namespace fv {

// primary: the primary monitor's GDK geometry (Gx, Gy, Gw, Gh).
Rect gdkToWindow(const Rect& gdk, const Rect& primary);
Rect windowToGdk(const Rect& window, const Rect& primary);
UIRect gdkToUI(const Rect& gdk, const Rect& primary);
Rect uiToGdk(const UIRect& ui, const Rect& primary);
Point gdkToUIPoint(Point gdk, const Rect& primary);
Point gdkToWindowPoint(Point gdk, const Rect& primary);
Point uiToGdkPoint(Point ui, const Rect& primary);
Rect gdkToDevice(const Rect& gdk, double scale);

// The shell's window queries report UIRect-space positions in physical
// pixels (logical points × the scale factor); its placement works in points.
Point uiToPhysicalPoint(Point ui, double scale);
Rect uiToPhysical(const UIRect& ui, double scale);
Point physicalToUIPoint(Point physical, double scale);
UIRect physicalToUI(const Rect& physical, double scale);

// Whole pixels for a GTK or X call: the origin and the far edge are rounded,
// so adjacent rectangles stay adjacent.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
PixelRect roundForGtk(const Rect& r);

// The primary monitor's GDK geometry; a zero rectangle without a display.
Rect primaryMonitorGdkRect();

}  // namespace fv
