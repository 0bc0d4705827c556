// The capture region's panels over panels that only remember, driven by the
// real controller's actions and phases.
#include "panel_overlays.hpp"

#include <gtest/gtest.h>

#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "native/overlays/fake_panels.hpp"
#include "platform/desktop/testing/rect_printing.hpp"

namespace fv {

namespace {

using testing::FakePanel;
using testing::FakePanels;
using testing::PanelBoard;
using testing::runRequest;

// A 1920 × 1080 display whose visible frame leaves out a 40-point bar at the top.
const ScreenList kScreens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 7, "Primary"}};
// This follows the same bottom, top, left, right order as the host's shade panels, so index i
// pairs with the i-th expected rectangle.
const char* kShades[] = {"region-shade-bottom", "region-shade-top", "region-shade-left", "region-shade-right"};

class RegionPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    setScreenSource([] { return kScreens; });
    Recorder::Services s;
    // Each host draws on FakePanels sharing this board, which lets tests look up any panel by its
    // role.
    s.overlays = [this](OverlayContext& context) {
      return makePanelOverlays(context, std::make_unique<FakePanels>(board));
    };
    recorder = std::make_unique<Recorder>(std::move(s));
  }
  // The recorder, and the host with it, goes first while the screen source it may still query is
  // in place.
  void TearDown() override {
    recorder.reset();
    setScreenSource(nullptr);
  }

  // Runs one controller request, fails the test on any error text, and returns the value or an
  // empty Json.
  Json ok(Json request) {
    auto out = runRequest(*recorder, std::move(request));
    EXPECT_EQ(out.error, "");
    return out.value.value_or(Json());
  }
  // The region with a 2 : 1 output, shown.
  void showRegion(const Rect& region) {
    // A 2 : 1 output matching a 1000 × 500 region, so showing it does not reshape the region.
    recorder->configuration.width = 2000;
    recorder->configuration.height = 1000;
    recorder->capture.region = region;
    ok({{"action", "area"}});
  }
  FakePanel& panel(const std::string& role) { return board->at(role); }
  // A panel that was never made counts as not shown, which covers shades not yet created.
  bool shown(const std::string& role) {
    FakePanel* p = board->find(role);
    return p && p->isVisible();
  }

  std::shared_ptr<PanelBoard> board = std::make_shared<PanelBoard>();
  std::unique_ptr<Recorder> recorder;
};

TEST_F(RegionPanels, FrameHandlesAndShadesAroundTheRegion) {
  showRegion({100, 100, 1000, 500});
  // The region grown by the 2-point frame margin on every side.
  EXPECT_EQ(panel("region-frame").frame(), (Rect{98, 98, 1004, 504}));
  EXPECT_TRUE(shown("region-frame"));
  EXPECT_FALSE(panel("region-frame").passThrough());
  // The right handle is 8 wide, centred on x = 1100, and inset 12 from each corner (112 to 588).
  EXPECT_EQ(panel("region-handle-right").frame(), (Rect{1096, 112, 8, 476}));
  // Top is the higher y, so the top-left handle is centred on (100, 600).
  EXPECT_EQ(panel("region-handle-top-left").frame(), (Rect{94, 594, 12, 12}));
  EXPECT_EQ(panel("region-handle-bottom").frame(), (Rect{112, 96, 976, 8}));
  for (const char* edge : {"left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right"})
    EXPECT_TRUE(shown(std::string("region-handle-") + edge)) << edge;

  // The shades cover the whole display, the bar included, but the region.
  const Rect want[] = {{0, 0, 1920, 100}, {0, 600, 1920, 480}, {0, 100, 100, 500}, {1100, 100, 820, 500}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kShades[i]);
    EXPECT_EQ(panel(kShades[i]).frame(), want[i]);
    EXPECT_TRUE(shown(kShades[i]));
    EXPECT_TRUE(panel(kShades[i]).passThrough());
    EXPECT_EQ(panel(kShades[i]).options.layer, PanelLayer::shade);
  }
}

TEST_F(RegionPanels, ShadesLeftOutWhereTheyWouldBeEmptyOrWithoutACompositor) {
  struct Case {
    const char* name;
    Rect region;
    std::vector<bool> shown;  // bottom, top, left, right
  };
  const Case cases[] = {
      {"on the left edge", {0, 100, 1000, 500}, {true, true, false, true}},
      {"off the display", {-3000, 100, 1000, 500}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->capture.region = c.region;
    ok({{"action", "area"}});
    // The action stores what it was given; the shades follow it.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shown(kShades[i]), c.shown[i]) << kShades[i];
  }

  showRegion({100, 100, 1000, 500});
  // The board's compositing change reaches the host's watch, which hides only the shades.
  board->setComposited(false);
  for (const char* shade : kShades) EXPECT_FALSE(shown(shade)) << shade;
  EXPECT_TRUE(shown("region-frame"));
  board->setComposited(true);
  for (const char* shade : kShades) EXPECT_TRUE(shown(shade)) << shade;
}

TEST_F(RegionPanels, LockedFrameLetsThePointerThroughAndHidesTheShades) {
  showRegion({100, 100, 1000, 500});
  // Recording locks the region: shades go out, while the frame and handles stay visible but let
  // the pointer through.
  recorder->setPhase(Phase::recording);
  for (const char* shade : kShades) EXPECT_FALSE(shown(shade));
  EXPECT_TRUE(shown("region-frame"));
  EXPECT_TRUE(panel("region-frame").passThrough());
  EXPECT_TRUE(panel("region-handle-left").passThrough());
  EXPECT_TRUE(shown("region-handle-left"));

  // Saved unlocks again, and pass-through and shades come back.
  recorder->setPhase(Phase::saved);
  EXPECT_FALSE(panel("region-frame").passThrough());
  EXPECT_FALSE(panel("region-handle-left").passThrough());
  for (const char* shade : kShades) EXPECT_TRUE(shown(shade));
}

TEST_F(RegionPanels, HiddenRegionStaysOutThroughPhasesUntilShownAgain) {
  showRegion({100, 100, 1000, 500});
  // After hide, neither phase changes nor a prompter showing may bring the region back.
  ok({{"action", "hide"}});
  EXPECT_FALSE(shown("region-frame"));
  EXPECT_FALSE(shown("region-handle-top"));
  for (Phase p : {Phase::recording, Phase::saved, Phase::idle}) {
    recorder->setPhase(p);
    for (const char* shade : kShades) EXPECT_FALSE(shown(shade));
    EXPECT_FALSE(shown("region-frame"));
  }
  // Panels shown for the prompter leave the region hidden.
  ok({{"action", "show-prompt"}});
  EXPECT_FALSE(shown("region-frame"));
  for (const char* shade : kShades) EXPECT_FALSE(shown(shade));

  // Only the area action sets overlaysVisible again.
  ok({{"action", "area"}});
  EXPECT_TRUE(shown("region-frame"));
  for (const char* shade : kShades) EXPECT_TRUE(shown(shade));
}

TEST_F(RegionPanels, DraggingTheInsideMovesTheRegionUpToEachEdgeOfTheVisibleFrame) {
  showRegion({100, 100, 1000, 500});
  FakePanel& frame = panel("region-frame");
  frame.press({500, 300});
  // A drag of (30, -20) moves the region by the same amount. The frame follows at a 2-point margin
  // and the bottom shade shrinks to 80.
  frame.drag({530, 280});
  EXPECT_EQ(recorder->capture.region, (Rect{130, 80, 1000, 500}));
  EXPECT_EQ(frame.frame(), (Rect{128, 78, 1004, 504}));
  EXPECT_EQ(panel(kShades[0]).frame(), (Rect{0, 0, 1920, 80}));
  frame.release({530, 280});
  // The stored layout holds the region, not its frame.
  EXPECT_EQ(*recorder->preferences().value("regionFrame"), Json::array({130, 80, 1000, 500}));
  // Against each edge, and past it: the region reaches the visible frame's
  // edge; its frame stays on the screen, over the top bar but not off the
  // screen's edges, where it lies over the region's border.
  struct Case {
    const char* edge;
    Point delta;
    Rect region, framed;
  } cases[] = {
      {"left", {-3000, 0}, {0, 80, 1000, 500}, {0, 78, 1002, 504}},
      {"bottom", {0, -3000}, {0, 0, 1000, 500}, {0, 0, 1002, 502}},
      {"right", {3000, 0}, {920, 0, 1000, 500}, {918, 0, 1002, 502}},
      {"top", {0, 3000}, {920, 540, 1000, 500}, {918, 538, 1002, 504}},
  };
  for (const auto& c : cases) {
    const Point from{recorder->capture.region.midX(), recorder->capture.region.midY()};
    const Point to{from.x + c.delta.x, from.y + c.delta.y};
    frame.press(from);
    frame.drag(to);
    frame.release(to);
    EXPECT_EQ(recorder->capture.region, c.region) << c.edge;
    EXPECT_EQ(frame.frame(), c.framed) << c.edge;
  }
}

TEST_F(RegionPanels, HandleDragsReachEachEdgeOfTheVisibleFrame) {
  const Rect visible = kScreens[0].visibleFrame, screenFrame = kScreens[0].frame;
  struct Case {
    const char* edge;
    Point delta;
  } cases[] = {{"left", {-3000, 0}}, {"right", {3000, 0}}, {"bottom", {0, -3000}}, {"top", {0, 3000}}};
  for (const auto& c : cases) {
    // Every case starts again from the same shown region so the edges do not interact.
    showRegion({100, 100, 1000, 500});
    FakePanel& handle = panel(std::string("region-handle-") + c.edge);
    const Rect before = recorder->capture.region;
    handle.press({before.midX(), before.midY()});
    handle.drag({before.midX() + c.delta.x, before.midY() + c.delta.y});
    const Rect r = recorder->capture.region, framed = panel("region-frame").frame();
    const std::string edge = c.edge;
    // The distance left between the region and the visible frame edge on the dragged side;
    // reaching it means zero.
    const double reached = edge == "left"     ? r.minX() - visible.minX()
                           : edge == "right"  ? visible.maxX() - r.maxX()
                           : edge == "bottom" ? r.minY() - visible.minY()
                                              : visible.maxY() - r.maxY();
    EXPECT_EQ(reached, 0) << c.edge << ": " << ::testing::PrintToString(r);
    EXPECT_TRUE(visible.contains(r)) << c.edge;
    // The frame stays on the screen even where the region meets the screen edge, and still
    // encloses the region.
    EXPECT_TRUE(screenFrame.contains(framed)) << c.edge << ": " << ::testing::PrintToString(framed);
    EXPECT_TRUE(framed.contains(r)) << c.edge;
  }
  // A corner keeps the output's proportions inside the visible frame.
  showRegion({100, 100, 1000, 500});
  FakePanel& corner = panel("region-handle-bottom-left");
  corner.press({100, 100});
  // A corner dragged far outside must stay within the visible frame yet still change the region.
  corner.drag({-3000, -3000});
  EXPECT_TRUE(visible.contains(recorder->capture.region)) << ::testing::PrintToString(recorder->capture.region);
  EXPECT_NE(recorder->capture.region, (Rect{100, 100, 1000, 500}));
}

TEST_F(RegionPanels, ALockFromTheMiddleOfADragStopsIt) {
  showRegion({100, 100, 1000, 500});
  FakePanel& frame = panel("region-frame");
  FakePanel& corner = panel("region-handle-top-right");
  frame.press({500, 300});
  // Two presses are held at once, so both drags below run in the same locked window.
  corner.press({1100, 600});
  frame.drag({510, 300});
  EXPECT_EQ(recorder->capture.region, (Rect{110, 100, 1000, 500}));

  // Countdown locks mid-drag; further moves from either panel leave the region where it was.
  recorder->setPhase(Phase::countdown);
  frame.drag({600, 300});
  corner.drag({1300, 600});
  EXPECT_EQ(recorder->capture.region, (Rect{110, 100, 1000, 500}));
  // Unlocked again so the controller is left in its idle phase.
  recorder->setPhase(Phase::idle);
}

TEST_F(RegionPanels, SideDragStoresTheOutputSizeAndKeepsThePhase) {
  // The default region for 1080 × 1920 on a 1040-point visible frame.
  ok({{"action", "area"}});
  const Rect placed = recorder->capture.region;
  EXPECT_EQ(placed.height, 650);
  // A phase other than idle, to show that a side drag leaves it alone.
  recorder->setPhase(Phase::saved);

  FakePanel& right = panel("region-handle-right");
  right.press({placed.maxX(), placed.midY()});
  // 60 points on a 650-point height at 1920 pixels gives 177.2 pixels, so width 1080 + 177.2 is
  // stored as the even 1258.
  right.drag({placed.maxX() + 60, placed.midY()});
  // 60 more points over a height of 650 at 1920 pixels: 1080 + 177.2, even.
  EXPECT_EQ(recorder->configuration.width, 1258);
  EXPECT_EQ(recorder->configuration.height, 1920);
  EXPECT_EQ(recorder->phase(), Phase::saved);
  EXPECT_EQ((*recorder->preferences().value("recordingConfiguration"))["width"], 1258);
  EXPECT_DOUBLE_EQ(recorder->capture.region.minX(), placed.minX());
  // The region's width keeps the new output aspect exactly while its left edge stays put.
  EXPECT_DOUBLE_EQ(recorder->capture.region.width, 650.0 * 1258 / 1920);

  // A corner scales the region and keeps the output size.
  FakePanel& corner = panel("region-handle-bottom-left");
  const Rect before = recorder->capture.region;
  corner.press({before.minX(), before.minY()});
  // Dragging the bottom-left corner out grows the region about its fixed right edge without
  // touching the output size.
  corner.drag({before.minX() - 50, before.minY() - 50});
  EXPECT_EQ(recorder->configuration.width, 1258);
  EXPECT_GT(recorder->capture.region.height, before.height);
  EXPECT_DOUBLE_EQ(recorder->capture.region.maxX(), before.maxX());
}

}  // namespace
}  // namespace fv
