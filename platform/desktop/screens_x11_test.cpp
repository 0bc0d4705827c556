// Screens from a real X server with two monitors: Xorg with the dummy
// driver (Xvfb has one monitor only), laid out with xrandr.

// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/testing/rect_printing.hpp"
#include "screens.hpp"
#include "tests/support/pump.hpp"
#include "tests/support/x_servers.hpp"

namespace fv {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

using testsupport::pumpUntil;

// A 1440 × 900 monitor (DUMMY1) left of a 1280 × 1024 primary (DUMMY0) at
// X (1440, 0).
class TwoMonitors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/fv-xorg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    name_ = testsupport::startDummyXorg(
        xorg_, dir_,
        {{"1440x900", "106.50 1440 1528 1672 1904 900 903 909 934 -hsync +vsync"},
         {"1280x1024", "108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync"}},
        4096, 2048, {.log = dir_ / "xorg.out", .deathSignal = SIGTERM});
    ASSERT_FALSE(name_.empty()) << "Xorg did not start; see " << (dir_ / "Xorg.log");

    const std::string xrandr = "DISPLAY=" + name_ + " xrandr";
    for (const std::string args : {" --addmode DUMMY1 1440x900", " --addmode DUMMY0 1280x1024",
                                   " --output DUMMY1 --mode 1440x900 --pos 0x0"
                                   " --output DUMMY0 --mode 1280x1024 --pos 1440x0 --primary",
                                   // A query probes the outputs again, so that clients which
                                   // read the current state see DUMMY1 connected.
                                   " --query >/dev/null"})
      ASSERT_EQ(std::system((xrandr + args).c_str()), 0) << args;

    gdk_set_allowed_backends("x11");
    openDisplay();
  }

  static void TearDownTestSuite() {
    if (docks_) XCloseDisplay(docks_);
    docks_ = nullptr;
    closeDisplay();
    openbox_.stop();
    xorg_.stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static void openDisplay() {
    display_ = gdk_display_open(name_.c_str());
    ASSERT_NE(display_, nullptr);
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display_);
  }

  static void closeDisplay() {
    if (!display_) return;
    gdk_display_close(display_);
    display_ = nullptr;
  }

  static Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(display_); }

  static std::vector<unsigned long> rootCardinals(const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(xdisplay(), DefaultRootWindow(xdisplay()), XInternAtom(xdisplay(), name, False), 0, 1024,
                           False, type, &actual, &format, &items, &after, &data) == Success &&
        data && format == 32)
      values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + items);
    if (data) XFree(data);
    return values;
  }

  static void startWindowManager() {
    if (openbox_.pid() > 0) return;
    ASSERT_TRUE(testsupport::startOpenbox(openbox_, name_, dir_)) << "openbox did not start";
  }

  // A mapped dock with the given _NET_WM_STRUT_PARTIAL, once the window
  // manager lists it.
  static Window addDock(int x, int y, int w, int h, std::vector<long> strut) {
    // The dock's own connection, as a panel's would be.
    if (!docks_) docks_ = XOpenDisplay(name_.c_str());
    Display* xd = docks_;
    const Window w_ = XCreateSimpleWindow(xd, DefaultRootWindow(xd), x, y, w, h, 0, 0, 0);
    const Atom dock = XInternAtom(xd, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(xd, w_, XInternAtom(xd, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    XChangeProperty(xd, w_, XInternAtom(xd, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut.data()), int(strut.size()));
    XMapWindow(xd, w_);
    XFlush(xd);
    EXPECT_TRUE(pumpUntil([&] {
      for (unsigned long c : rootCardinals("_NET_CLIENT_LIST", XA_WINDOW))
        if (c == w_) return true;
      return false;
    })) << "window "
        << w_ << " not in the client list of " << rootCardinals("_NET_CLIENT_LIST", XA_WINDOW).size();
    return w_;
  }

  static fs::path dir_;
  static std::string name_;
  static Child xorg_, openbox_;
  static GdkDisplay* display_;
  static Display* docks_;
};

fs::path TwoMonitors::dir_;
std::string TwoMonitors::name_;
Child TwoMonitors::xorg_, TwoMonitors::openbox_;
GdkDisplay* TwoMonitors::display_ = nullptr;
Display* TwoMonitors::docks_ = nullptr;

TEST_F(TwoMonitors, ScreensInWindowSystemCoordinatesPrimaryFirst) {
  const ScreenList screens = systemScreens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].name, "DUMMY0");
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 1024}));
  EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);
  EXPECT_EQ(screens[1].name, "DUMMY1");
  EXPECT_EQ(screens[1].frame, (Rect{-1440, 124, 1440, 900}));
  EXPECT_EQ(screens[1].visibleFrame, screens[1].frame);
  EXPECT_EQ(toUIRect(screens[1].frame, screens), (UIRect{-1440, 0, 1440, 900}));
}

TEST_F(TwoMonitors, DisplayNumbersAreStableAndDerivedFromTheOutputName) {
  const ScreenList first = systemScreens();
  // A new connection, as after a restart.
  closeDisplay();
  openDisplay();
  const ScreenList second = systemScreens();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second, first);
  for (const Screen& s : first) {
    EXPECT_NE(s.displayNumber, 0u);
    EXPECT_EQ(s.displayNumber, displayNumberForOutput(s.name));
  }
  EXPECT_NE(first[0].displayNumber, first[1].displayNumber);
}

TEST_F(TwoMonitors, DocksShrinkTheVisibleFrameOfTheirMonitor) {
  startWindowManager();
  // Read once before the docks come: what is kept must not outlive them.
  ASSERT_EQ(systemScreens().at(0).visibleFrame.height, 1024);
  // 40 pixels at the bottom of the left monitor, which ends 124 pixels
  // above the bottom of the X screen; 30 at the top of the primary.
  addDock(0, 860, 1440, 40, {0, 0, 0, 164, 0, 0, 0, 0, 0, 0, 0, 1439});
  addDock(1440, 0, 1280, 30, {0, 0, 30, 0, 0, 0, 0, 0, 1440, 2719, 0, 0});
  ASSERT_TRUE(pumpUntil([] { return systemScreens().at(0).visibleFrame.height < 1024; }));

  const ScreenList screens = systemScreens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 1024}));
  EXPECT_EQ(screens[1].frame, (Rect{-1440, 124, 1440, 900}));
  EXPECT_EQ(screens[1].visibleFrame, (Rect{-1440, 164, 1440, 860}));
  EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 0, 1280, 994}));
}

}  // namespace
}  // namespace fv
