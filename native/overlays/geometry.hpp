#pragma once
// Where overlays may go and how they resize: pure functions of their
// arguments and the list of screens (window-system coordinates).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/desktop/screens.hpp"
#include "platform/json/json.hpp"

namespace fv {

// Bounds win over the minimum; the lower edge of the bounds wins.
Rect clampedOverlay(const Rect& rect, const Rect& bounds, Size minimum);

// Resize by a dragged edge or corner ("left", …, "bottom-right"); corners
// scale uniformly about the opposite corner. delta is since the press.
Rect resizedOverlay(const Rect& rect, std::string_view edge, Point delta, const Rect& bounds, Size minimum);

struct RegionResize {
  Rect rect;
  std::int64_t width = 0, height = 0;
};
// The capture region keeps the output aspect: a corner scales it, a side
// changes one output dimension (even, 240 to 3840).
RegionResize resizedRegion(const Rect& rect, std::string_view edge, Point delta, const Rect& bounds,
                           std::int64_t width, std::int64_t height);

struct StripPlacement {
  Rect frame;
  Rect visibleFrame;
};
StripPlacement regionToolbarPlacement(const Rect& region, Size size, const std::vector<Rect>& visibleFrames,
                                      double gap);

double promptStripHeight(double width, const std::string& language);
// Where the prompter may lie on a visible frame: 8 points from its left,
// right and top edges, and room for its strip below.
Rect promptBounds(const Rect& visibleFrame, double stripHeight);

// A stored rectangle: [x, y, width, height]. Read back only as exactly four
// finite numbers with a positive width and height.
Json rectArray(const Rect& rect);
std::optional<Rect> savedRect(const Json& value);

// The screen showing displayID, else the first; a zero screen without any.
Screen screenFor(const ScreenList& screens, std::uint32_t displayID);
// The screen whose visible frame overlaps rect most (earlier wins ties);
// screenFor(displayID) when rect lies on no screen.
Screen bestScreen(const ScreenList& screens, std::uint32_t displayID, const Rect& rect);

// The capture region's default place on a visible frame: centred, at most
// 650 points high, at least 80 points in from each side, with the aspect of
// the output size.
Rect defaultRegion(const Rect& visibleFrame, std::int64_t width, std::int64_t height);
// The region moved to an origin, kept inside the visible frame.
Rect movedRegion(const Rect& region, Point origin, const Rect& visibleFrame);
// The region's frame: the region enlarged by margin on every side, except
// where that would leave the screen; there it lies over the region's edge,
// so that it still shows.
Rect regionFrame(const Rect& region, double margin, const Rect& screen);

// The clamps applied once to the stored panel frames at start.
std::optional<Rect> storedRegion(const Json& stored, const Screen& display, std::int64_t width, std::int64_t height);
std::optional<Rect> storedPromptFrame(const Json& stored, const ScreenList& screens, std::uint32_t displayID,
                                      const std::string& language);
std::optional<Rect> storedCameraFrame(const Json& stored, const ScreenList& screens, std::uint32_t displayID);

}  // namespace fv
