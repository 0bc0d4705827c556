/*
 * Table tests for the placement helpers that the toolbar code calls: the toolbar's frame from the
 * page's reported size, its place beside a capture region, four-number rectangles read from the
 * status, and what each strip window should do. Each test walks a list of named cases and prints
 * the case's name on a mismatch, so a failing row is found at once.
 */
#include "toolbar.hpp"

#include <gtest/gtest.h>

#include "platform/desktop/testing/rect_printing.hpp"

namespace fv::shell {
namespace {

// On the laptop area the toolbar's bounds are x 12 to 1428 and y 37 to 888. Width is raised to 320
// and height to 68, and height is held to at most 220; 5000 wide becomes 1440 − 24 = 1416. A
// 652-wide toolbar from (2000, 2000) ends at 1428 − 652 = 776 and 888 − 70 = 818. Where even 320 +
// 24 = 344 does not fit, the toolbar keeps 320 and sits at the near edge plus 12.
TEST(ToolbarFrame, SizeWithinItsLimitsAndPlace12InsideTheWorkArea) {
  const Rect laptop{0, 25, 1440, 875};
  struct Case {
    const char* what;
    double width, height;
    Rect workArea;
    Point from;
    Rect want;
  } cases[] = {
      {"narrow and tall", 10, 500, laptop, {295, 795}, {295, 668, 320, 220}},
      {"wide and flat", 5000, 10, laptop, {295, 795}, {12, 795, 1416, 68}},
      {"as reported", 652.4, 70, laptop, {295, 795}, {295, 795, 652.4, 70}},
      {"past the bottom right", 652, 70, laptop, {2000, 2000}, {776, 818, 652, 70}},
      {"past the top left", 652, 70, laptop, {-50, 0}, {12, 37, 652, 70}},
      {"a work area narrower than 344", 652, 70, {100, 0, 300, 600}, {500, 100}, {112, 100, 320, 70}},
      {"on a second display", 652, 70, {1440, 0, 1920, 1080}, {3000, 100}, {2696, 100, 652, 70}},
  };
  for (const auto& c : cases) EXPECT_EQ(toolbarFrame(c.width, c.height, c.workArea, c.from), c.want) << c.what;
}

// From the first row: the region's centre x is 400 + 320 = 720, so x = 720 − 160 = 560, and the
// toolbar ends 12 above the region's top: 300 − 68 − 12 = 220. Beside a full-height region the
// toolbar is centred vertically: 33 + 859 / 2 − 34 = 428.5. The cases take above, below, left and
// right in turn, then the area's bottom centre.
TEST(RecordingToolbarPosition, BesideTheRegionWhereItFits) {
  const Rect area = Rect{0, 25, 1440, 875}.insetBy(8);  // (8, 33, 1424, 859)
  struct Case {
    const char* what;
    Rect region;
    Point want;
  } cases[] = {
      {"above", {400, 300, 640, 360}, {560, 220}},
      {"below when the top is too close", {400, 60, 640, 360}, {560, 432}},
      {"left when the region is as high as the area", {400, 33, 640, 859}, {68, 428.5}},
      {"right when the left side is too close", {100, 33, 640, 859}, {752, 428.5}},
      {"nothing fits: centred at the bottom", {0, 25, 1440, 875}, {560, 824}},
      {"centre kept inside the area", {-500, 300, 400, 300}, {8, 220}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recording_toolbar_position(c.region, area, 320, 68), c.want) << c.what;
  }
  // A toolbar larger than the area starts at its top left.
  EXPECT_EQ(recording_toolbar_position({0, 0, 100, 100}, {0, 0, 200, 50}, 300, 80), (Point{0, 0}));
}

// Only an array of exactly four numbers under the key counts; three or five numbers, a string
// among them, an object, null, a missing key, or a status that is not an object all give no
// rectangle.
TEST(StatusRect, OnlyArraysOfFourNumbers) {
  const Json status = Json::parse(R"({"a":[1,2.5,3,4],"three":[1,2,3],"five":[1,2,3,4,5],"text":[1,"2",3,4],
                                      "object":{"x":1},"null":null})");
  EXPECT_EQ(statusRect(status, "a"), (Rect{1, 2.5, 3, 4}));
  for (const char* key : {"three", "five", "text", "object", "null", "absent"}) {
    EXPECT_EQ(statusRect(status, key), std::nullopt) << key;
  }
  EXPECT_EQ(statusRect(Json::array({1, 2, 3, 4}), "a"), std::nullopt);
}

// The prompter is placed only when promptVisible is the boolean true, and the region strip is
// hidden while recording or saving or with overlaysVisible off. A placed frame is kept inside the
// visible frame, or 1440 × 900 without one: x = 1000 moves to 1280 − 620 = 660 and y = −30 rises
// to 0. A missing frame, or one of five numbers, leaves the strip as it is.
TEST(StripChange, TheStripsFollowTheirPanels) {
  using Kind = StripChange::Kind;
  struct Case {
    const char* what;
    const char* status;
    const char* label;
    Kind kind;
    Rect frame;
  } cases[] = {
      {"prompter hidden without a frame", R"({"promptVisible":false})", "prompter", Kind::hide, {}},
      {"prompter shown only for true", R"({"promptVisible":"true","promptToolbar":[0,0,640,40]})", "prompter",
       Kind::hide, {}},
      {"prompter placed", R"({"promptVisible":true,"promptToolbar":[10,20,640,40]})", "prompter", Kind::place,
       {10, 20, 640, 40}},
      {"region in the countdown",
       R"({"overlaysVisible":true,"phase":"countdown","regionToolbar":[10,20,620,120],
           "regionToolbarVisibleFrame":[0,0,1280,800]})",
       "region", Kind::place, {10, 20, 620, 120}},
      {"region while recording", R"({"overlaysVisible":true,"phase":"recording","regionToolbar":[10,20,620,120]})",
       "region", Kind::hide, {}},
      {"region while saving", R"({"overlaysVisible":true,"phase":"saving","regionToolbar":[10,20,620,120]})", "region",
       Kind::hide, {}},
      {"region with the overlays hidden", R"({"overlaysVisible":false,"regionToolbar":[10,20,620,120]})", "region",
       Kind::hide, {}},
      {"past the right edge: ends at it",
       R"({"overlaysVisible":true,"phase":"idle","regionToolbar":[1000,-30,620,120],
           "regionToolbarVisibleFrame":[0,0,1280,800]})",
       "region", Kind::place, {660, 0, 620, 120}},
      {"wider than the visible frame: at its left edge",
       R"({"overlaysVisible":true,"regionToolbar":[500,700,620,120],"regionToolbarVisibleFrame":[100,50,400,300]})",
       "region", Kind::place, {100, 230, 620, 120}},
      {"no visible frame: 1440 × 900", R"({"overlaysVisible":true,"regionToolbar":[1000,850,620,120]})", "region",
       Kind::place, {820, 780, 620, 120}},
      {"frame missing: left alone", R"({"overlaysVisible":true,"phase":"idle"})", "region", Kind::keep, {}},
      {"frame of five numbers: left alone", R"({"promptVisible":true,"promptToolbar":[1,2,3,4,5]})", "prompter",
       Kind::keep, {}},
      {"a status that is no object", R"([1,2])", "region", Kind::hide, {}},
  };
  for (const auto& c : cases) {
    const StripChange change = stripChange(Json::parse(c.status), c.label);
    EXPECT_EQ(change.kind, c.kind) << c.what;
    if (c.kind == Kind::place) {
      EXPECT_EQ(change.frame, c.frame) << c.what;
    }
  }
}

}  // namespace
}  // namespace fv::shell
