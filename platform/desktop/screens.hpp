#pragma once
// The displays as the recorder sees them, in window-system coordinates:
// logical points, origin at the bottom left of the primary display, y up.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rect.hpp"

namespace fv {

struct Screen {
  Rect frame;         // the whole display
  Rect visibleFrame;  // without panels and docks (the work area)
  std::uint32_t displayNumber = 0;
  std::string name;
  bool operator==(const Screen&) const = default;
};

using ScreenList = std::vector<Screen>;

// Whether some screen shows the display with this number.
bool hasScreen(const ScreenList& screens, std::uint32_t displayNumber);

// The system's screens, primary first: the GDK monitors of the default
// display (main thread), or none without a display. Tests replace the
// source; an empty function restores the system's.
ScreenList systemScreens();
void setScreenSource(std::function<ScreenList()> source);

// The GDK monitors of the default display as screens; none without one.
ScreenList gdkScreens();

// A display's number: the 32-bit FNV-1a hash of its RandR output name, so
// it survives restarts and re-plugging, and anything that knows the output
// name (the screen capture) finds the same number. Never 0.
std::uint32_t displayNumberForOutput(std::string_view outputName);

// One monitor as GDK reports it, in GDK logical pixels.
struct MonitorInfo {
  Rect geometry;
  Rect workArea;
  std::string outputName;  // the RandR output name, empty when unknown
  bool primary = false;
};
// Screens in window-system coordinates: the primary first (else the first
// monitor), the others in the given order.
ScreenList screensFromMonitors(const std::vector<MonitorInfo>& monitors);

// A dock's reserved space along the edges of the X screen
// (_NET_WM_STRUT_PARTIAL), in GDK logical pixels; each range is [start, end).
struct Strut {
  double left = 0, right = 0, top = 0, bottom = 0;
  double leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
  double topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;
};
// The monitor without the struts whose inner edge falls on it; a strut that
// reserves an edge of another monitor leaves this one alone. The whole
// monitor when the struts would leave nothing.
Rect workAreaFromStruts(const Rect& monitor, Size xScreen, const std::vector<Strut>& struts);

// A monitor's work area where the desktop publishes one work area for the
// whole X screen (_NET_WORKAREA), which GDK applies to the primary only and
// which is wrong for monitors of different sizes. The struts give every
// monitor its own; the primary keeps GDK's when something besides the
// struts (window-manager margins) shaped it.
Rect monitorWorkArea(const Rect& monitor, const Rect& gdkWorkArea, bool primary, Size xScreen,
                     const std::vector<Strut>& struts);

// A UIRect: [x, y, width, height] from the top left of the primary display,
// y down. P is the primary frame's maxY (0 without screens).
struct UIRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const UIRect&) const = default;
};
double primaryTop(const ScreenList& screens);
UIRect toUIRect(const Rect& windowRect, const ScreenList& screens);
Rect fromUIRect(const UIRect& ui, const ScreenList& screens);

}  // namespace fv
