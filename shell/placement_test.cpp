#include "placement.hpp"

#include <gtest/gtest.h>

namespace fv::shell {
namespace {

webapp::Monitor monitor(Rect frame, Rect workArea, double scale = 1) { return {"", frame, workArea, scale}; }

TEST(ToolbarPlacement, StartPositionFromTheMonitorsAndTheRememberedPoint) {
  const auto laptop = monitor({0, 0, 1440, 900}, {0, 25, 1440, 875});
  const auto right = monitor({1440, 0, 1920, 1080}, {1440, 0, 1920, 1080});
  const auto left = monitor({-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080});
  const auto retina = monitor({0, 0, 2880, 1800}, {0, 50, 2880, 1750}, 2);
  const auto narrow = monitor({0, 0, 800, 600}, {0, 0, 800, 600});
  struct Case {
    const char* what;
    std::vector<webapp::Monitor> monitors;
    std::optional<Point> remembered;
    std::optional<Point> want;
  } cases[] = {
      {"first start: centred, 105 above the bottom", {laptop}, std::nullopt, Point{295, 795}},
      {"points on a scaled display", {retina}, std::nullopt, Point{295, 795}},
      {"remembered on the second display, clamped there", {laptop, right}, Point{3000, 1070}, Point{2498, 984}},
      {"a left edge belongs to the display it starts", {laptop, right}, Point{1440, 100}, Point{1452, 100}},
      {"remembered on no display: the one at (0, 0)", {right, laptop}, Point{5000, 5000}, Point{578, 804}},
      // A primary display at GDK (1920, 0) is at (0, 0) in UIRect space, and GDK may list it second.
      {"a primary that is not first: the one at (0, 0)", {left, laptop}, std::nullopt, Point{295, 795}},
      {"nothing at (0, 0): the first display", {right}, std::nullopt, Point{1975, 975}},
      {"a work area narrower than the toolbar", {narrow}, std::nullopt, Point{12, 495}},
      {"no monitor: left where it is", {}, Point{10, 10}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toolbarStartPosition(c.monitors, c.remembered), c.want) << c.what;
}

}  // namespace
}  // namespace fv::shell
