// The prompter's look in pixels: an X display of its own with a compositing
// manager (xcompmgr), a red window below the panel.

// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/desktop/text_panel.hpp"
#include "tests/support/x_servers.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<int, 3> kBelow{200, 40, 40};
const Rect kFrame{100, 300, 400, 200};  // window-system: top at 800 - 500 = 300 on the root

class PrompterLook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/fv-prompter-look-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    display_ = testsupport::startXServer(xvfb_, {"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                         {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("GTK_THEME");
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    x_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // The window below: plain red over the whole screen.
    const unsigned long red = (kBelow[0] << 16) | (kBelow[1] << 8) | kBelow[2];
    below_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1280, 800, 0, 0, red);
    XMapWindow(x_, below_);
    XSync(x_, False);
  }

  static void TearDownTestSuite() {
    compositor_.stop();
    xvfb_.stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void startCompositor() {
    compositor_ = testsupport::Child({"xcompmgr"}, {.log = dir_ / "xcompmgr.log", .deathSignal = SIGTERM});
    ASSERT_TRUE(pumpUntil([] { return gdk_screen_is_composited(gdk_screen_get_default()); })) << "no compositor";
  }

  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  static void pumpFor(std::chrono::milliseconds d) {
    pumpUntil([] { return false; }, d);
  }

  // What the screen shows at a root position.
  static std::array<int, 3> pixel(int x, int y) {
    XSync(x_, False);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }

  // Waits until the screen shows about this colour there.
  static bool shows(int x, int y, std::array<int, 3> want, int tolerance = 3) {
    return pumpUntil(
        [&] {
          const auto got = pixel(x, y);
          for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > tolerance) return false;
          return true;
        },
        5s);
  }

  // The rows of the panel where some pixel is about the text colour.
  static int inkHeight(const std::array<int, 3>& ink) {
    XSync(x_, False);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), int(kFrame.x), 300, int(kFrame.width), int(kFrame.height),
                              AllPlanes, ZPixmap);
    int top = -1, bottom = -1;
    for (int y = 0; y < int(kFrame.height); ++y) {
      for (int x = 0; x < int(kFrame.width); ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const int c[3] = {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
        if (std::abs(c[0] - ink[0]) < 60 && std::abs(c[1] - ink[1]) < 60 && std::abs(c[2] - ink[2]) < 60) {
          if (top < 0) top = y;
          bottom = y;
          break;
        }
      }
    }
    XDestroyImage(image);
    return top < 0 ? 0 : bottom - top + 1;
  }

  static inline testsupport::Child xvfb_, compositor_;
  static inline fs::path dir_;
  static inline std::string display_;
  static inline Display* x_ = nullptr;
  static inline ::Window below_ = 0;
};

constexpr Rgba kWhite{1, 1, 1, 1}, kInk{24 / 255.0, 24 / 255.0, 27 / 255.0, 1};

TEST_F(PrompterLook, BlendsItsBackgroundAtItsOpacity) {
  startCompositor();
  TextPanel panel("prompter-panel");
  panel.setFrame(kFrame);
  panel.setLook({.background = {1, 1, 1, 0.3}, .text = kInk, .fontSize = 32});
  panel.show();
  // Inside the panel, away from any text: 0.3 white over the red.
  const int cx = int(kFrame.x) + 300, cy = 300 + 150;
  EXPECT_TRUE(shows(cx, cy, {int(0.3 * 255 + 0.7 * kBelow[0]), int(0.3 * 255 + 0.7 * kBelow[1]),
                              int(0.3 * 255 + 0.7 * kBelow[2])}))
      << pixel(cx, cy)[0] << "," << pixel(cx, cy)[1] << "," << pixel(cx, cy)[2];

  // The dark theme's background, opaque.
  panel.setLook({.background = {32 / 255.0, 34 / 255.0, 38 / 255.0, 1}, .text = {250 / 255.0, 250 / 255.0, 250 / 255.0, 1},
                 .fontSize = 32});
  EXPECT_TRUE(shows(cx, cy, {32, 34, 38}, 1));
  // The rounded corner lets the window below through.
  EXPECT_TRUE(shows(int(kFrame.x), 300, kBelow, 8));

  // Without the compositor the corners are cut by the window's shape and
  // the background is opaque, whatever the opacity.
  panel.setLook({.background = {1, 1, 1, 0.3}, .text = kInk, .fontSize = 32});
  compositor_.stop();
  ASSERT_TRUE(pumpUntil([] { return !gdk_screen_is_composited(gdk_screen_get_default()); }));
  EXPECT_TRUE(shows(cx, cy, {255, 255, 255}, 1));
  EXPECT_TRUE(shows(int(kFrame.x) + 1, 301, kBelow, 1));
  EXPECT_TRUE(shows(int(kFrame.x) + 20, 300 + 100, {255, 255, 255}, 1)) << "the edges away from the corners stay";
}

TEST_F(PrompterLook, FontSizeScalesTheInk) {
  startCompositor();
  TextPanel panel("prompter-panel");
  panel.setFrame(kFrame);
  panel.setText("Hg");
  panel.setLook({.background = kWhite, .text = kInk, .fontSize = 24});
  panel.show();
  ASSERT_TRUE(pumpUntil([&] { return inkHeight({24, 24, 27}) > 0; }));
  pumpFor(200ms);
  const int small = inkHeight({24, 24, 27});
  panel.setLook({.background = kWhite, .text = kInk, .fontSize = 48});
  ASSERT_TRUE(pumpUntil([&] { return inkHeight({24, 24, 27}) > small * 3 / 2; })) << small;
  pumpFor(200ms);
  const int large = inkHeight({24, 24, 27});
  EXPECT_NEAR(double(large) / small, 2.0, 0.3) << small << " → " << large;
}

}  // namespace
}  // namespace fv
