#include "geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace fv {
namespace {

void expectRect(const Rect& got, const Rect& want, double tolerance = 0.01) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.width, want.width, tolerance);
  EXPECT_NEAR(got.height, want.height, tolerance);
}

TEST(Geometry, ClampKeepsInsideBoundsAndBoundsWinOverMinimum) {
  struct Case {
    Rect rect, bounds;
    Size minimum;
    Rect want;
  } cases[] = {
      {{10, 10, 50, 50}, {0, 0, 100, 100}, {0, 0}, {10, 10, 50, 50}},
      {{80, 90, 50, 50}, {0, 0, 100, 100}, {0, 0}, {50, 50, 50, 50}},
      {{-20, -5, 50, 50}, {0, 0, 100, 100}, {0, 0}, {0, 0, 50, 50}},
      {{10, 10, 5, 5}, {0, 0, 100, 100}, {20, 30}, {10, 10, 20, 30}},
      {{10, 10, 5, 5}, {3, 4, 50, 60}, {500, 500}, {3, 4, 50, 60}},  // minimum larger than bounds
  };
  for (const auto& c : cases) expectRect(clampedOverlay(c.rect, c.bounds, c.minimum), c.want);
}

TEST(Geometry, OverlayResizeBySideAndCorner) {
  const Rect bounds{0, 0, 1000, 1000};
  const Rect r{100, 100, 200, 100};
  struct Case {
    const char* edge;
    Point delta;
    Size minimum;
    Rect want;
  } cases[] = {
      {"left", {-50, 0}, {10, 10}, {50, 100, 250, 100}},
      {"left", {500, 0}, {40, 10}, {260, 100, 40, 100}},   // stops at the minimum width
      {"right", {2000, 0}, {10, 10}, {100, 100, 900, 100}}, // stops at the bounds
      {"top", {0, 30}, {10, 10}, {100, 100, 200, 130}},
      {"bottom", {0, -500}, {10, 10}, {100, 0, 200, 200}},
      {"top-right", {100, 0}, {10, 10}, {100, 100, 300, 150}},          // horizontal wins when larger
      {"top-right", {20, 10}, {10, 10}, {100, 100, 220, 110}},          // tie: vertical counts
      {"bottom-left", {50, 0}, {10, 10}, {150, 125, 150, 75}},          // scales about the top-right
      {"top-right", {-1000, 0}, {100, 100}, {100, 100, 200, 100}},      // minimum scale
      {"top-right", {5000, 0}, {10, 10}, {100, 100, 900, 450}},         // room on x runs out first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    expectRect(resizedOverlay(r, c.edge, c.delta, bounds, c.minimum), c.want);
  }
}

TEST(Geometry, RegionResizeKeepsAspectAndEvenPixelSizes) {
  const Rect region{100, 100, 540, 960};
  const Rect bounds{0, 0, 1440, 1415};
  struct Case {
    const char* edge;
    Point delta;
    Rect want;
    std::int64_t width, height;
  } cases[] = {
      {"right", {60, 0}, {100, 100, 600, 960}, 1200, 1920},
      {"top-right", {60, 0}, {100, 100, 600, 1066.67}, 1080, 1920},
      {"bottom", {0, -200}, {100, 0, 540, 1060}, 1080, 2120},
      {"right", {-1000, 0}, {100, 100, 120, 960}, 240, 1920},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    auto got = resizedRegion(region, c.edge, c.delta, bounds, 1080, 1920);
    expectRect(got.rect, c.want);
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
  }
  // Less than 240 pixels of room: the drag changes nothing.
  auto stuck = resizedRegion({1400, 100, 540, 960}, "right", {30, 0}, {0, 0, 1440 + 50, 1415}, 1080, 1920);
  expectRect(stuck.rect, {1400, 100, 540, 960});
  EXPECT_EQ(stuck.width, 1080);
}

TEST(Geometry, RegionStripPlacement) {
  const std::vector<Rect> one{{0, 0, 1440, 875}};
  struct Case {
    Rect region;
    std::vector<Rect> frames;
    Rect want, wantFrame;
  } cases[] = {
      {{500, 200, 400, 300}, one, {390, 512, 620, 120}, one[0]},
      {{537.1875, 112.5, 365.625, 650}, one, {410, 755, 620, 120}, one[0]},
      // No frames: inside the region, at its top and centred on it.
      {{100, 100, 800, 600}, {}, {190, 580, 620, 120}, {100, 100, 800, 600}},
      // A region filling its screen sends the strip to the next screen's top centre.
      {{0, 0, 1440, 875}, {{0, 0, 1440, 875}, {1440, 0, 1920, 1080}}, {2090, 960, 620, 120}, {1440, 0, 1920, 1080}},
      // Room only to the left.
      {{700, 0, 700, 875}, one, {68, 377.5, 620, 120}, one[0]},
  };
  for (const auto& c : cases) {
    auto got = regionToolbarPlacement(c.region, {620, 120}, c.frames, 12);
    expectRect(got.frame, c.want);
    expectRect(got.visibleFrame, c.wantFrame);
  }
}

TEST(Geometry, PromptStripHeight) {
  struct Case {
    double width;
    const char* language;
    double want;
  } cases[] = {{480, "zh-CN", 104}, {480.5, "zh-CN", 72}, {600, "zh-CN", 72}, {601, "zh-CN", 40},
               {0, "zh-CN", 104},   {500, "en", 104},     {601, "en", 72},    {601, "EN", 40}};
  for (const auto& c : cases) EXPECT_EQ(promptStripHeight(c.width, c.language), c.want) << c.width << c.language;
}

TEST(Geometry, SavedRectReadsOnlyFourFiniteNumbersWithPositiveSize) {
  EXPECT_EQ(savedRect(Json::parse("[10, 20, 30, 40]")), (Rect{10, 20, 30, 40}));
  for (const char* bad : {"[0, 0, 0, 10]", "[1, 2, 3]", "\"text\"", "[1, 2, 3, -4]", "[1, 2, 3, 4, 5]", "[1, true, 3, 4]", "null"}) {
    EXPECT_FALSE(savedRect(Json::parse(bad))) << bad;
  }
}

TEST(Geometry, ScreenChoice) {
  const ScreenList screens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 7, "A"},
                           {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 9, "B"}};
  EXPECT_EQ(screenFor(screens, 9).displayNumber, 9u);
  EXPECT_EQ(screenFor(screens, 1234).displayNumber, 7u);
  EXPECT_EQ(screenFor({}, 9).displayNumber, 0u);
  // Most overlap wins; a tie goes to the earlier screen.
  EXPECT_EQ(bestScreen(screens, 7, {1400, 100, 200, 100}).displayNumber, 9u);
  EXPECT_EQ(bestScreen(screens, 9, {1340, 100, 200, 100}).displayNumber, 7u);
  // Off every screen: the display's screen, else the first.
  EXPECT_EQ(bestScreen(screens, 9, {-5000, 0, 10, 10}).displayNumber, 9u);
  EXPECT_EQ(bestScreen(screens, 1234, {-5000, 0, 10, 10}).displayNumber, 7u);
}

TEST(Geometry, StoredFrameClamps) {
  const ScreenList screens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 7, "A"}};
  // Twice the visible frame: halved with its aspect kept, then clamped.
  auto region = storedRegion(Json::parse("[100, 100, 2880, 1750]"), screens[0], 2880, 1750);
  ASSERT_TRUE(region);
  expectRect(*region, {0, 0, 1440, 875});
  // An aspect that differs from the output size is dropped.
  EXPECT_FALSE(storedRegion(Json::parse("[0, 0, 400, 300]"), screens[0], 1080, 1920));
  auto camera = storedCameraFrame(Json::parse("[100, 100, 100, 50]"), screens, 7);
  ASSERT_TRUE(camera);
  expectRect(*camera, {100, 100, 120, 80});
  auto prompt = storedPromptFrame(Json::parse("[100, 300, 200, 100]"), screens, 7, "zh-CN");
  ASSERT_TRUE(prompt);
  expectRect(*prompt, {100, 300, 320, 120});
  // Near the bottom: the strip below the prompter must still fit.
  auto low = storedPromptFrame(Json::parse("[100, 0, 500, 200]"), screens, 7, "zh-CN");
  expectRect(*low, {100, 72, 500, 200});
  EXPECT_FALSE(storedCameraFrame(Json::parse("[1, 2, 3]"), screens, 7));
}

TEST(Geometry, DefaultAndMovedRegion) {
  // 9:16 on a 1440 × 875 visible frame: 650 high, centred.
  expectRect(defaultRegion({0, 0, 1440, 875}, 1080, 1920), {720 - 182.8125, 437.5 - 325, 365.625, 650});
  // A wide output on a narrow frame is scaled to leave 80 points on each side.
  expectRect(defaultRegion({0, 0, 800, 1000}, 1920, 1080), {80, 500 - 180, 640, 360});
  expectRect(movedRegion({0, 0, 100, 50}, {-20, 900}, {0, 0, 1440, 875}), {0, 825, 100, 50});
}

// Low or narrow visible frames still get a region of the output's aspect
// that can be grabbed: at least min(80, the frame's height) high, inside the
// frame; nothing to place without one.
TEST(Geometry, DefaultRegionOnSmallVisibleFrames) {
  struct Case {
    const char* name;
    Rect vf;
    std::int64_t width, height;
    Rect want;
  } cases[] = {
      {"240 high", {0, 0, 1440, 240}, 1080, 1920, {720 - 22.5, 80, 45, 80}},
      {"150 high", {0, 0, 1440, 150}, 1920, 1080, {720 - 71.11, 35, 142.22, 80}},
      {"50 high", {10, 20, 1440, 50}, 1080, 1920, {730 - 14.0625, 20, 28.125, 50}},
      {"narrow and low", {0, 0, 100, 200}, 1920, 1080, {0, 71.875, 100, 56.25}},
      {"no frame", {0, 0, 0, 0}, 1080, 1920, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect r = defaultRegion(c.vf, c.width, c.height);
    expectRect(r, c.want);
    if (!c.vf.isEmpty()) {
      EXPECT_TRUE(c.vf.contains(r));
      EXPECT_NEAR(r.width / r.height, double(c.width) / double(c.height), 1e-9);
    }
  }
}

// The rules divide by the sides: an empty rectangle comes back as it was,
// never as NaN.
TEST(Geometry, ResizingAnEmptyRectangleChangesNothing) {
  const Rect bounds{0, 0, 1440, 875};
  for (const Rect& empty : {Rect{100, 100, 0, 0}, Rect{100, 100, 0, 50}, Rect{100, 100, 50, 0}})
    for (const char* edge : {"top-left", "bottom-right", "left", "top"}) {
      SCOPED_TRACE(edge);
      EXPECT_EQ(resizedOverlay(empty, edge, {30, -20}, bounds, {80, 80}), empty);
      const RegionResize r = resizedRegion(empty, edge, {30, -20}, bounds, 1080, 1920);
      EXPECT_EQ(r.rect, empty);
      EXPECT_EQ(r.width, 1080);
      EXPECT_EQ(r.height, 1920);
    }
  expectRect(movedRegion({0, 0, 100, 50}, {30, 40}, {0, 0, 1440, 875}), {30, 40, 100, 50});
}

TEST(Geometry, UIRectConversion) {
  const ScreenList screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "P"}};
  EXPECT_EQ(toUIRect({0, 0, 100, 50}, screens), (UIRect{0, 1030, 100, 50}));
  EXPECT_EQ(fromUIRect({0, 1030, 100, 50}, screens), (Rect{0, 0, 100, 50}));
  EXPECT_EQ(toUIRect({5, 6, 7, 8}, {}), (UIRect{5, -14, 7, 8}));
}

}  // namespace
}  // namespace fv
