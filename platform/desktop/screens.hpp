#pragma once
// The displays as the recorder sees them, in window-system coordinates:
// logical points, origin at the bottom left of the primary display, y up.
#include <cstdint>
#include <functional>
#include <string>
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

// The system's screens, primary first. Tests replace the source; an empty
// function restores the system's.
ScreenList systemScreens();
void setScreenSource(std::function<ScreenList()> source);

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
