/*
 * Checks the placement arithmetic against worked expectations, mostly on a 1440 × 900 laptop whose
 * work area starts 25 down. Most expected numbers follow from that frame, the 12-point inset kept
 * inside work areas and the sizes the functions choose. Each table-driven test streams its row's
 * description into the failure message, so a failing row names itself.
 */
#include "placement.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/desktop/testing/rect_printing.hpp"

namespace fv::shell {
namespace {

// Fields in aggregate order: an empty name, the physical frame, the physical work area and the
// scale, which is 1 unless given.
webapp::Monitor monitor(Rect frame, Rect workArea, double scale = 1) { return {"", frame, workArea, scale}; }

// The 850 × 84 toolbar on the laptop starts at x = (1440 − 850) / 2 = 295 and y = 900 − 105 = 795.
// A remembered point on the right display is clamped 12 inside it: x ≤ 1440 + 1920 − 12 − 850 =
// 2498 and y ≤ 1080 − 12 − 84 = 984. A point on no display falls back to the laptop, at 578 and
// 804. On the 800-wide display the toolbar cannot fit, so x stays at 12 and y is 600 − 105 = 495.
TEST(ToolbarPlacement, StartPositionFromTheMonitorsAndTheRememberedPoint) {
  const auto laptop = monitor({0, 0, 1440, 900}, {0, 25, 1440, 875});
  const auto right = monitor({1440, 0, 1920, 1080}, {1440, 0, 1920, 1080});
  const auto left = monitor({-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080});
  // Twice the laptop's pixels at scale 2, so halved to points it is the laptop again.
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


// The size is held between 320 × 68 and (work area width − 24) × 220, so 10 × 500 becomes 320 ×
// 220 and 5000 × 10 becomes 1416 × 68. Past the bottom right, x = 1440 − 12 − 652 = 776 and y =
// 900 − 12 − 70 = 818. On a work area 300 wide, 276 is below 320, so the minimum wins and x sits
// at the left inset, 112.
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

// The toolbar is 320 × 68 and kept 12 from the region. Above {400, 300, 640, 360} it sits at x =
// 400 + 320 − 160 = 560 and y = 300 − 12 − 68 = 220. With the region at y 60, above would be −20,
// so it goes below at 60 + 360 + 12 = 432. Left of a full-height region it is at 400 − 12 − 320 =
// 68, and y is centred at 33 + 859 / 2 − 34 = 428.5.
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
  // The last region's centred x, −500 + 200 − 160 = −460, is held at the area's left edge 8. When
  // nothing fits, y is the area's bottom less the height: 33 + 859 − 68 = 824.
  for (const auto& c : cases) {
    EXPECT_EQ(recording_toolbar_position(c.region, area, 320, 68), c.want) << c.what;
  }
  // A toolbar larger than the area starts at its top left.
  EXPECT_EQ(recording_toolbar_position({0, 0, 100, 100}, {0, 0, 200, 50}, 300, 80), (Point{0, 0}));
}

TEST(StatusRect, OnlyArraysOfFourNumbers) {
  const Json status = Json::parse(R"({"a":[1,2.5,3,4],"three":[1,2,3],"five":[1,2,3,4,5],"text":[1,"2",3,4],
                                      "object":{"x":1},"null":null})");
  EXPECT_EQ(statusRect(status, "a"), (Rect{1, 2.5, 3, 4}));
  for (const char* key : {"three", "five", "text", "object", "null", "absent"}) {
    EXPECT_EQ(statusRect(status, key), std::nullopt) << key;
  }
  // A status that is an array has no keys, so even "a" gives none.
  EXPECT_EQ(statusRect(Json::array({1, 2, 3, 4}), "a"), std::nullopt);
}

// Wanted is 200 × 100 at (100, 100) with a gap of 10, and a rectangle starting exactly 10 below
// its bottom edge counts as clear. Against {150, 150, 100, 100}, above at 40 is 60 away, while
// below and right at 260 are 160 away, so above wins. Below the full-width band would be y 130,
// which still covers the square's 150 to 250, so 260 clears both.
TEST(FreePlace, TheNearestPlaceOffWhatIsInTheWay) {
  const Rect area{0, 0, 1000, 1000};
  const Rect wanted{100, 100, 200, 100};
  struct Case {
    const char* what;
    std::vector<Rect> occupied;
    Point want;
  } cases[] = {
      {"nothing in the way", {{500, 500, 100, 100}}, {100, 100}},
      {"10 apart is apart", {{100, 210, 100, 100}}, {100, 100}},
      {"slid off the one in the way, on its nearest side", {{150, 150, 100, 100}}, {100, 40}},
      {"past a second one that the first slide lands on", {{0, 0, 1000, 120}, {150, 150, 100, 100}}, {100, 260}},
      {"no room inside the area: where it was wanted", {{0, 0, 1000, 1000}}, {100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(freePlace(wanted, area, c.occupied, 10), c.want) << c.what;
}

// With no remembered point, or one past the work area, the result is what toolbarStartPosition
// gives for 850 × 84. The smaller 707 × 72 still fits inside there, since 795 + 72 = 867 ≤ 888. A
// strip spanning y 700 to 820 overlaps that place, so the toolbar goes above it: 700 − 12 − 72 =
// 616.
TEST(ToolbarHome, ItsOwnPlaceOffTheStripsAndTheBubble) {
  const auto laptop = monitor({0, 0, 1440, 900}, {0, 25, 1440, 875});
  const Size size{707, 72};
  struct Case {
    const char* what;
    std::optional<Point> remembered;
    std::vector<Rect> inTheWay;
    std::optional<Point> want;
  } cases[] = {
      {"where it first appeared", std::nullopt, {}, Point{295, 795}},
      {"where the user left it", Point{100, 200}, {}, Point{100, 200}},
      {"a remembered point past the work area: where the start put it", Point{1000, 2000}, {}, Point{578, 804}},
      {"above a strip that lies where it would go", std::nullopt, {{250, 700, 620, 120}}, Point{295, 616}},
  };
  for (const auto& c : cases) EXPECT_EQ(toolbarHome({laptop}, c.remembered, size, c.inTheWay), c.want) << c.what;
  EXPECT_EQ(toolbarHome({}, std::nullopt, size, {}), std::nullopt);
}

// The result lists the prompt strip, then the region strip, then the bubble. Phase recording drops
// the region strip even while overlaysVisible stays true.
TEST(PanelsInTheWay, TheShownStripsAndTheBubbleOfACameraThatIsOn) {
  const Json status = Json::parse(R"({"promptVisible":true,"promptToolbar":[10,20,640,40],
      "overlaysVisible":true,"phase":"idle","regionToolbar":[100,200,620,120],
      "regionToolbarVisibleFrame":[0,0,1440,900],"camera":true,"cameraAnchor":[1000,700,224,126]})");
  EXPECT_EQ(panelsInTheWay(status),
            (std::vector<Rect>{{10, 20, 640, 40}, {100, 200, 620, 120}, {1000, 700, 224, 126}}));
  Json hidden = status;
  hidden["promptVisible"] = false;
  hidden["phase"] = "recording";
  hidden["camera"] = false;
  EXPECT_EQ(panelsInTheWay(hidden), std::vector<Rect>{});
}

// A strip goes to its panel's frame, kept inside the visible frame with no inset. [1000, −30, 620,
// 120] in 1280 × 800 ends at x = 1280 − 620 = 660 and y 0. Without a visible frame it is kept
// inside 1440 × 900, giving 820 and 780. A missing or malformed frame leaves the window as it is,
// but a status that is no object hides it.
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
    // The frame only means something for place, so it is compared only then.
    if (c.kind == Kind::place) {
      EXPECT_EQ(change.frame, c.frame) << c.what;
    }
  }
}


// With the 0 × 0 toolbar at (295, 795), the arrow's anchor x is 661. Results, 380 wide, start at
// 661 − 190 = 471 and end 12 above 795, at 795 − 12 − 410 = 373. Beauty at the camera centres on
// 1100, but 640 does not fit above the bubble, so it is held at 888 − 640 = 248.
TEST(SettingsPlacement, BesideItsAnchorWithinTheWorkAreaOrAtTheRememberedPoint) {
  const auto laptop = monitor({0, 0, 1440, 900}, {0, 25, 1440, 875});
  const auto retina = monitor({0, 0, 2880, 1800}, {0, 50, 2880, 1750}, 2);
  const auto low = monitor({0, 0, 1440, 324}, {0, 24, 1440, 300});
  const auto slim = monitor({0, 0, 60, 900}, {0, 0, 60, 900});
  // The toolbar's first place on the laptop; its size only counts in the
  // next test.
  const Rect toolbar{295, 795, 0, 0};
  // Neither status has camera true, so the bubble can be an anchor here but is never a panel in
  // the way.
  const Json hidden = {{"overlaysVisible", false}, {"cameraAnchor", {1000, 300, 200, 200}}};
  const Json shown = {{"overlaysVisible", true}, {"cameraAnchor", {1000, 300, 200, 200}}};
  using Anchor = std::optional<std::vector<double>>;
  struct Case {
    const char* what;
    const char* section;
    Anchor anchor;
    Json status;
    Rect toolbar;
    std::vector<webapp::Monitor> monitors;
    std::optional<Point> remembered;
    Rect frame;
    const char* side;
    double arrow;
  } cases[] = {
      {"above the toolbar's square at (645, 795)", "results", std::nullopt, hidden, toolbar, {laptop}, std::nullopt,
       {471, 373, 380, 410}, "bottom", 190},
      {"the same in points on a scaled display", "results", std::nullopt, hidden, toolbar, {retina}, std::nullopt,
       {471, 373, 380, 410}, "bottom", 190},
      {"below a toolbar at the top (anchor y 37)", "results", std::nullopt, hidden, {295, 37, 0, 0}, {laptop},
       std::nullopt, {471, 81, 380, 410}, "top", 190},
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
      {"a work area 300 high", "beauty", std::nullopt, hidden, {295, 200, 0, 0}, {low}, std::nullopt,
       {471, 36, 380, 276}, "bottom", 190},
      {"narrower than the arrow's margins: the arrow in the middle", "quit", std::nullopt, hidden, {12, 795, 0, 0},
       {slim}, std::nullopt, {12, 498, 36, 285}, "bottom", 18},
      {"no monitor at all", "quit", std::nullopt, hidden, toolbar, {}, std::nullopt, {491, 475, 340, 285}, "bottom",
       170},
  };
  // An anchor argument at (100, 500, 40, 40) centres on 120, so the frame moves from −70 to 12 and
  // the arrow becomes 120 − 12 = 108. A remembered point at 50 moves the arrow to 70. At (5000,
  // 5000) the frame is clamped to 1048, and the arrow, 661 − 1048, stops at 24. A 60-wide area
  // cuts quit to 36, with the arrow at 18.
  for (const auto& c : cases) {
    const SettingsPlace place = settingsPlacement(c.section, c.anchor, c.status, c.toolbar, c.monitors, c.remembered);
    EXPECT_EQ(place.frame, c.frame) << c.what;
    EXPECT_EQ(place.anchor, (Json{{"side", c.side}, {"x", c.arrow}})) << c.what;
  }
}

// At the top, quit goes below all of the toolbar: 37 + 84 + 12 = 133. Phase saved shows the region
// strip over y 500 to 620, so results go above it at 500 − 12 − 410 = 78. Beside the bubble at x
// 700, beauty ends 12 before it, at 688, and the arrow 353 still points at 661.
TEST(SettingsPlacement, OffTheToolbarThePanelsAndTheBubbleWhereThereIsRoom) {
  const auto laptop = monitor({0, 0, 1440, 900}, {0, 25, 1440, 875});
  const auto low = monitor({0, 0, 1440, 324}, {0, 24, 1440, 300});
  const Rect toolbar{295, 795, 707, 84};
  const Json idle = {{"overlaysVisible", false}};
  const Json strip = {{"overlaysVisible", true},
                      {"phase", "saved"},
                      {"regionToolbar", {410, 500, 620, 120}},
                      {"regionToolbarVisibleFrame", {0, 25, 1440, 875}}};
  const Json bubble = {{"overlaysVisible", false}, {"camera", true}, {"cameraAnchor", {700, 300, 224, 126}}};
  struct Case {
    const char* what;
    const char* section;
    Json status;
    Rect toolbar;
    std::vector<webapp::Monitor> monitors;
    Rect frame;
    const char* side;
    double arrow;
  } cases[] = {
      {"above the toolbar, nothing in the way", "results", idle, toolbar, {laptop}, {471, 373, 380, 410}, "bottom",
       190},
      {"a toolbar at the top: below all of it, not over its lower half", "quit", idle, {295, 37, 707, 84}, {laptop},
       {491, 133, 340, 285}, "top", 170},
      {"the region strip where it would go: above the strip", "results", strip, toolbar, {laptop},
       {471, 78, 380, 410}, "bottom", 190},
      {"the camera enhancement beside the bubble it changes", "beauty", bubble, toolbar, {laptop},
       {308, 143, 380, 640}, "bottom", 353},
      {"the bubble of a camera that is off is not in the way", "beauty",
       {{"overlaysVisible", false}, {"camera", false}, {"cameraAnchor", {700, 300, 224, 126}}}, toolbar, {laptop},
       {471, 143, 380, 640}, "bottom", 190},
      {"no room anywhere: beside the anchor", "beauty", idle, {0, 24, 1440, 300}, {low}, {176, 36, 380, 276}, "top",
       190},
  };
  for (const auto& c : cases) {
    const SettingsPlace place =
        settingsPlacement(c.section, std::nullopt, c.status, c.toolbar, c.monitors, std::nullopt);
    EXPECT_EQ(place.frame, c.frame) << c.what;
    EXPECT_EQ(place.anchor, (Json{{"side", c.side}, {"x", c.arrow}})) << c.what;
    // above holds exactly where the arrow is on the bottom side, that is, where the frame sits
    // over its anchor.
    EXPECT_EQ(place.above, std::string(c.side) == "bottom") << c.what;
  }
  // Where the user put it, it stays, and its height changes downwards.
  const SettingsPlace kept = settingsPlacement("results", std::nullopt, strip, toolbar, {laptop}, Point{500, 450});
  EXPECT_EQ(kept.frame, (Rect{500, 450, 380, 410}));
  EXPECT_FALSE(kept.above);
}

// Names match exactly, case included.
TEST(SettingsPlacement, OnlyTheEightSectionsHaveASize) {
  for (const char* name : {"quit", "camera", "audio", "results", "updates", "beauty", "appearance", "saveLocation"}) {
    EXPECT_TRUE(settingsSectionSize(name)) << name;
  }
  for (const char* name : {"Quit", "savelocation", "", "settings"}) EXPECT_FALSE(settingsSectionSize(name)) << name;
}

// The width stays 240, and the height is held between 220 and the work area less 24. So 2000
// becomes 851, moved up to y 37. Past the bottom right, x = 1440 − 12 − 240 = 1188. With a bottom
// of 783, the top is 783 − 300 = 483, whatever from.y says. A work area 200 high still gets 220,
// at y 12.
TEST(SettingsContentFrame, TheContentsHeightWithinTheWorkArea) {
  const Rect laptop{0, 25, 1440, 875};
  struct Case {
    const char* what;
    double height;
    Rect workArea;
    Point from;
    Rect want;
    std::optional<double> bottom = std::nullopt;
  } cases[] = {
      {"at least 220", 100, laptop, {471, 373}, {471, 373, 240, 220}},
      {"as asked", 300.5, laptop, {471, 373}, {471, 373, 240, 300.5}},
      {"at most the work area less 24, moved up to fit", 2000, laptop, {471, 373}, {471, 37, 240, 851}},
      {"past the bottom right", 300, laptop, {1400, 800}, {1188, 588, 240, 300}},
      {"past the top left", 300, laptop, {-40, 0}, {12, 37, 240, 300}},
      {"a work area lower than 244 still gives 220", 500, {0, 0, 1440, 200}, {100, 100}, {100, 12, 240, 220}},
      {"above its anchor: upwards from its bottom edge", 300, laptop, {471, 433}, {471, 483, 240, 300}, 783},
      {"upwards no further than the work area", 2000, laptop, {471, 433}, {471, 37, 240, 851}, 783},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsContentFrame(c.height, c.workArea, c.from, c.bottom), c.want) << c.what;
  }
}

}  // namespace
}  // namespace fv::shell
