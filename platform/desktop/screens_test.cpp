/*
 * Checks the pure conversions behind the screens: GDK monitors turned into window-system screens
 * with the primary first, display numbers hashed from output names, work areas cut from dock
 * struts, the primary's choice between GDK's work area and the struts', and the replaceable screen
 * source. Each case carries a label, so a failure names it.
 */
#include "screens.hpp"

#include <gtest/gtest.h>

#include "coords.hpp"
#include "platform/desktop/testing/rect_printing.hpp"

namespace fv {

namespace {

// GDK order as X lists it: a 1440 × 900 monitor left of a 1280 × 1024
// primary at GDK (1440, 0), and a 1920 × 1080 one below the primary.
const Rect kLeft{0, 0, 1440, 900}, kPrimary{1440, 0, 1280, 1024}, kBelow{1440, 1024, 1920, 1080};

TEST(Screens, MonitorsBecomeWindowSystemScreensPrimaryFirst) {
  const std::vector<MonitorInfo> monitors{
      {kLeft, {0, 0, 1440, 860}, "HDMI-1", false},
      {kPrimary, {1440, 30, 1280, 994}, "eDP-1", true},
      {kBelow, kBelow, "DP-2", false},
  };
  const ScreenList screens = screensFromMonitors(monitors);
  ASSERT_EQ(screens.size(), 3u);

  // The expected values follow from the layout. The primary's GDK bottom edge, 1024, becomes y 0.
  // So HDMI-1, whose GDK bottom is 900, sits at y 1024 − 900 = 124, and its work area, which ends
  // at 860, sits at 164. DP-2's bottom at 2104 gives y −1080. Every x just loses the primary's
  // 1440.
  struct Want {
    const char* name;
    Rect frame, visible;
    UIRect ui;
  } want[] = {
      {"eDP-1", {0, 0, 1280, 1024}, {0, 0, 1280, 994}, {0, 0, 1280, 1024}},
      {"HDMI-1", {-1440, 124, 1440, 900}, {-1440, 164, 1440, 860}, {-1440, 0, 1440, 900}},
      {"DP-2", {0, -1080, 1920, 1080}, {0, -1080, 1920, 1080}, {0, 1024, 1920, 1080}},
  };
  const Rect gdkOf[] = {kPrimary, kLeft, kBelow};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(screens[i].name, want[i].name);
    EXPECT_EQ(screens[i].frame, want[i].frame);
    EXPECT_EQ(screens[i].visibleFrame, want[i].visible);
    EXPECT_EQ(screens[i].displayNumber, displayNumberForOutput(want[i].name));
    // The page's rectangle of a screen is its GDK rectangle less the
    // primary's origin, and the conversions agree both ways.
    EXPECT_EQ(toUIRect(screens[i].frame, screens), want[i].ui);
    EXPECT_EQ(toUIRect(screens[i].frame, screens), gdkToUI(gdkOf[i], kPrimary));
    EXPECT_EQ(windowToGdk(screens[i].frame, kPrimary), gdkOf[i]);
    EXPECT_EQ(fromUIRect(want[i].ui, screens), want[i].frame);
  }
}

TEST(Screens, WithoutPrimaryOrNamesTheFirstMonitorLeads) {
  EXPECT_TRUE(screensFromMonitors({}).empty());
  // Neither monitor is primary, so the first one listed, kPrimary, leads and becomes the origin;
  // neither has an output name.
  const ScreenList screens = screensFromMonitors({{kPrimary, {}, "", false}, {kLeft, {}, "", false}});
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 1024}));
  EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);  // an empty work area means none known
  // An unnamed first monitor is numbered as if its output were named "default".
  EXPECT_EQ(screens[0].displayNumber, displayNumberForOutput("default"));
  EXPECT_NE(screens[1].displayNumber, screens[0].displayNumber);
}

TEST(Screens, DisplayNumberIsFnv1aOfTheOutputName) {
  // These are fixed 32-bit FNV-1a results, so the numbers match anything else that hashes the
  // output name the same way.
  EXPECT_EQ(displayNumberForOutput(""), 0x811c9dc5u);
  EXPECT_EQ(displayNumberForOutput("a"), 0xe40c292cu);
  EXPECT_EQ(displayNumberForOutput("foobar"), 0xbf9cf968u);
  EXPECT_NE(displayNumberForOutput("DP-1"), displayNumberForOutput("DP-2"));
  EXPECT_EQ(displayNumberForOutput("DP-1"), displayNumberForOutput(std::string("DP-1")));
}

TEST(Screens, StrutsReserveSpaceOnlyOnTheMonitorTheyBorder) {
  // Struts are in X-screen coordinates: the root spans both monitors, 1440 + 1280 wide, and is as
  // tall as the primary.
  const Size root{2720, 1024};
  auto bottom = [](double size, double x0, double x1) {
    Strut s;
    s.bottom = size;
    s.bottomStartX = x0;
    s.bottomEndX = x1;
    return s;
  };
  Strut topOfPrimary;
  topOfPrimary.top = 30;
  topOfPrimary.topStartX = 1440;
  topOfPrimary.topEndX = 2720;
  Strut leftOfPrimary;  // a panel on the inner edge between the two
  leftOfPrimary.left = 1488;
  leftOfPrimary.leftEndY = 1024;
  Strut rightOfPrimary;
  rightOfPrimary.right = 50;
  rightOfPrimary.rightEndY = 1024;
  Strut wholeLeft;  // would leave nothing
  wholeLeft.top = 900;
  wholeLeft.topEndX = 1440;

  // The 164-pixel bottom dock's inner edge is at 1024 − 164 = 860, inside the left monitor's
  // 0–900, so that monitor's height drops to 860; its x range 0–1440 misses the primary. The 1488
  // left strut ends at x 1488, inside the primary's 1440–2720, and takes 48 from it, while the
  // left monitor ends at 1440 and stays whole. A right strut of 50 leaves 2670 − 1440 = 1230.
  struct Case {
    const char* what;
    Rect monitor;
    std::vector<Strut> struts;
    Rect want;
  } cases[] = {
      {"no struts", kLeft, {}, kLeft},
      {"dock at the bottom of the shorter monitor", kLeft, {bottom(164, 0, 1440)}, {0, 0, 1440, 860}},
      {"that dock seen from the primary", kPrimary, {bottom(164, 0, 1440)}, kPrimary},
      {"top panel of the primary", kPrimary, {topOfPrimary}, {1440, 30, 1280, 994}},
      {"top panel of the primary seen from the left", kLeft, {topOfPrimary}, kLeft},
      {"inner-edge panel", kPrimary, {leftOfPrimary}, {1488, 0, 1232, 1024}},
      {"inner-edge panel seen from the left", kLeft, {leftOfPrimary}, kLeft},
      {"right and top together", kPrimary, {rightOfPrimary, topOfPrimary}, {1440, 30, 1230, 994}},
      {"struts that cover everything", kLeft, {wholeLeft}, kLeft},
  };
  for (const auto& c : cases) EXPECT_EQ(workAreaFromStruts(c.monitor, root, c.struts), c.want) << c.what;
}

TEST(Screens, PrimaryKeepsTheDesktopWorkAreaUnlessTheStrutsExplainIt) {
  const Size root{2720, 1024};
  Strut dockOnLeft;  // 40 at the bottom of the shorter left monitor
  dockOnLeft.bottom = 164;
  dockOnLeft.bottomEndX = 1440;
  Strut panelOnPrimary;
  panelOnPrimary.top = 30;
  panelOnPrimary.topStartX = 1440;
  panelOnPrimary.topEndX = 2720;
  const std::vector<Strut> both{dockOnLeft, panelOnPrimary};
  // What a window manager publishes for both: the root less 30 at the top
  // and 164 at the bottom, which GDK cuts to the primary.
  const Rect screenWide{1440, 30, 1280, 830};

  // The cases show when the primary's GDK area stands. When it is the whole monitor, or equals the
  // root less the struts cut to the primary (1024 − 30 − 164 = 830 high), the struts' own 994-high
  // area replaces it; a GDK area that neither explains is kept. The other monitor takes the
  // struts' area in every case.
  struct Case {
    const char* what;
    Rect monitor, gdk;
    bool primary;
    std::vector<Strut> struts;
    Rect want;
  } cases[] = {
      {"primary, work area from the struts", kPrimary, screenWide, true, both, {1440, 30, 1280, 994}},
      {"primary, no work area published", kPrimary, kPrimary, true, both, {1440, 30, 1280, 994}},
      {"primary, window-manager margins", kPrimary, {1450, 40, 1260, 800}, true, both, {1450, 40, 1260, 800}},
      {"primary, margins and no struts", kPrimary, {1450, 40, 1260, 974}, true, {}, {1450, 40, 1260, 974}},
      {"other monitor, struts only", kLeft, kLeft, false, both, {0, 0, 1440, 860}},
  };
  for (const auto& c : cases) EXPECT_EQ(monitorWorkArea(c.monitor, c.gdk, c.primary, root, c.struts), c.want) << c.what;
}

TEST(Screens, InjectedSourceAndNoneWithoutADisplay) {
  const ScreenList injected = screensFromMonitors({{kPrimary, kPrimary, "X", true}});
  setScreenSource([&] { return injected; });
  EXPECT_EQ(systemScreens(), injected);
  // nullptr becomes an empty std::function, which restores the system's source.
  setScreenSource(nullptr);
  // This process never opened a GDK display.
  EXPECT_TRUE(systemScreens().empty());
}

}  // namespace
}  // namespace fv
