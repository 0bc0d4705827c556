/*
 * Checks settingsPlacement and settingsContentFrame as plain functions against tables of cases.
 * Each case gives the inputs and the exact frame, arrow side and arrow x expected, and every
 * failure is reported with the case's description. isSettingsSection is checked against the eight
 * section names and names that come close to them.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/desktop/testing/rect_printing.hpp"

namespace fv::shell {
namespace {

// A monitor with an empty name, its full frame, its work area and its scale, which defaults to 1.
webapp::Monitor monitor(Rect frame, Rect workArea, double scale = 1) { return {"", frame, workArea, scale}; }

TEST(SettingsPlacement, BesideItsAnchorWithinTheWorkAreaOrAtTheRememberedPoint) {
  const auto laptop = monitor({0, 0, 1440, 900}, {0, 25, 1440, 875});
  // Twice the laptop's pixels at scale 2; its case expects the laptop's frame, so placement
  // results are in logical points.
  const auto retina = monitor({0, 0, 2880, 1800}, {0, 50, 2880, 1750}, 2);
  const auto low = monitor({0, 0, 1440, 324}, {0, 24, 1440, 300});
  // Only 60 wide, narrower than any settings window, so the frame is cut to 60 - 24 = 36 and the
  // arrow sits in its middle at 18.
  const auto slim = monitor({0, 0, 60, 900}, {0, 0, 60, 900});
  const Point toolbar{295, 795};  // the toolbar's first place on the laptop
  // The camera anchor counts only while overlaysVisible is true, and only for the camera and
  // beauty sections.
  const Json hidden = {{"overlaysVisible", false}, {"cameraAnchor", {1000, 300, 200, 200}}};
  const Json shown = {{"overlaysVisible", true}, {"cameraAnchor", {1000, 300, 200, 200}}};
  using Anchor = std::optional<std::vector<double>>;
  struct Case {
    const char* what;
    const char* section;
    Anchor anchor;
    Json status;
    Point toolbar;
    std::vector<webapp::Monitor> monitors;
    // A remembered point overrides both anchor and toolbar; one off every display is pulled back
    // inside, e.g. 1440 - 12 - 380 = 1048 and 900 - 12 - 410 = 478.
    std::optional<Point> remembered;
    // Expected frame in logical points; in the bottom-side cases its bottom sits 12 above the
    // anchor, e.g. 373 + 410 = 783 = 795 - 12.
    Rect frame;
    const char* side;
    // Arrow x from the frame's left edge: anchor [100, 500, 40, 40] has centre 120, the frame is
    // pushed from -70 in to the margin at 12, so the arrow is 120 - 12 = 108.
    double arrow;
  } cases[] = {
      {"above the toolbar's square at (645, 795)", "results", std::nullopt, hidden, toolbar, {laptop}, std::nullopt,
       {471, 373, 380, 410}, "bottom", 190},
      {"the same in points on a scaled display", "results", std::nullopt, hidden, toolbar, {retina}, std::nullopt,
       {471, 373, 380, 410}, "bottom", 190},
      {"below a toolbar at the top (anchor y 37)", "results", std::nullopt, hidden, {295, 37}, {laptop}, std::nullopt,
       {471, 81, 380, 410}, "top", 190},
      {"the quit section", "quit", std::nullopt, hidden, toolbar, {laptop}, std::nullopt, {491, 498, 340, 285},
       "bottom", 170},
      {"beauty at the camera while the overlays show", "beauty", std::nullopt, shown, toolbar, {laptop}, std::nullopt,
       {910, 248, 380, 640}, "bottom", 190},
      {"beauty beside the toolbar while they are hidden", "beauty", std::nullopt, hidden, toolbar, {laptop},
       std::nullopt, {471, 143, 380, 640}, "bottom", 190},
      {"the camera anchor is only for camera and beauty", "results", std::nullopt, shown, toolbar, {laptop},
       std::nullopt, {471, 373, 380, 410}, "bottom", 190},
      {"an anchor argument wins over the camera", "camera", Anchor{{100, 500, 40, 40}}, shown, toolbar, {laptop},
       std::nullopt, {12, 78, 380, 410}, "bottom", 108},
      {"three numbers are no anchor", "results", Anchor{{100, 500, 40}}, hidden, toolbar, {laptop}, std::nullopt,
       {471, 373, 380, 410}, "bottom", 190},
      {"nor is a number that is not finite", "results", Anchor{{100, NAN, 40, 40}}, hidden, toolbar, {laptop},
       std::nullopt, {471, 373, 380, 410}, "bottom", 190},
      {"a remembered point wins and the arrow follows", "results", Anchor{{100, 500, 40, 40}}, hidden, toolbar,
       {laptop}, Point{50, 200}, {50, 200, 380, 410}, "bottom", 70},
      {"a remembered point off every display is kept inside", "results", std::nullopt, hidden, toolbar, {laptop},
       Point{5000, 5000}, {1048, 478, 380, 410}, "bottom", 24},
      {"a work area 300 high", "beauty", std::nullopt, hidden, {295, 200}, {low}, std::nullopt, {471, 36, 380, 276},
       "bottom", 190},
      {"narrower than the arrow's margins: the arrow in the middle", "quit", std::nullopt, hidden, {12, 795}, {slim},
       std::nullopt, {12, 498, 36, 285}, "bottom", 18},
      {"no monitor at all", "quit", std::nullopt, hidden, toolbar, {}, std::nullopt, {491, 475, 340, 285}, "bottom",
       170},
  };
  for (const auto& c : cases) {
    const SettingsPlace place = settingsPlacement(c.section, c.anchor, c.status, c.toolbar, c.monitors, c.remembered);
    EXPECT_EQ(place.frame, c.frame) << c.what;
    // Compared as the whole JSON that the settings-anchor event carries: only side and x.
    EXPECT_EQ(place.anchor, (Json{{"side", c.side}, {"x", c.arrow}})) << c.what;
  }
}

TEST(SettingsPlacement, OnlyTheEightSectionsExist) {
  for (const char* name : {"quit", "camera", "audio", "results", "updates", "beauty", "appearance", "saveLocation"}) {
    EXPECT_TRUE(isSettingsSection(name)) << name;
  }
  // Matching is exact and case-sensitive, so Quit and savelocation are refused.
  for (const char* name : {"Quit", "savelocation", "", "settings"}) EXPECT_FALSE(isSettingsSection(name)) << name;
}

TEST(SettingsContentFrame, TheContentsHeightWithinTheWorkArea) {
  const Rect laptop{0, 25, 1440, 875};
  struct Case {
    const char* what;
    double height;
    // The 200-high work area cannot hold 220 plus its margins; the 220 minimum still wins and the
    // top stays 12 below the work area's top.
    Rect workArea;
    Point from;
    Rect want;
  } cases[] = {
      {"at least 220", 100, laptop, {471, 373}, {471, 373, 240, 220}},
      {"as asked", 300.5, laptop, {471, 373}, {471, 373, 240, 300.5}},
      {"at most the work area less 24, moved up to fit", 2000, laptop, {471, 373}, {471, 37, 240, 851}},
      {"past the bottom right", 300, laptop, {1400, 800}, {1188, 588, 240, 300}},
      {"past the top left", 300, laptop, {-40, 0}, {12, 37, 240, 300}},
      {"a work area lower than 244 still gives 220", 500, {0, 0, 1440, 200}, {100, 100}, {100, 12, 240, 220}},
  };
  // No bottom edge is passed, so the top stays at from.y unless the frame must move to fit. The
  // width is always 240 and the frame keeps 12 inside the work area, e.g. 2000 becomes 875 - 24 =
  // 851 high at 25 + 12 = 37.
  for (const auto& c : cases) EXPECT_EQ(settingsContentFrame(c.height, c.workArea, c.from), c.want) << c.what;
}

}  // namespace
}  // namespace fv::shell
