// The shell with the real pages, a fake native module and a window manager
// on an X display of its own: the toolbar appears at the size its page
// reports, and the strips follow the status without taking the focus.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "fake_native.hpp"
#include "placement.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/webapp/testing.hpp"
#include "tests/support/x_servers.hpp"
#include "toolbar.hpp"
#include "ui/manifest/manifest.hpp"

namespace fv {
void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")"; }
}  // namespace fv

namespace fv::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using webapp::testing::callInPage;
using webapp::testing::pump;

class Pages : public ::testing::Test {
 protected:
  // Xvfb and openbox, started once for the test process; GTK opens the
  // display when the first application is built.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/fv-pages-x-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string display =
        testsupport::startXServer(xvfb_, {"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                  {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    wm_ = Child({"openbox", "--sm-disable"}, {.log = dir_ / "openbox.log", .deathSignal = SIGTERM});
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    bool managed = false;
    for (int i = 0; i < 200 && !managed; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      managed = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &count, &after, &data) == Success &&
                count == 1;
      if (data) XFree(data);
      if (!managed) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(managed) << "openbox did not start";
  }

  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    wm_.stop();
    xvfb_.stop();
    fs::remove_all(dir_);
  }

  void SetUp() override {
    home = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const char* d : {"data", "cache", "config"}) fs::create_directories(home / d);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    status = {{"phase", "idle"}, {"overlaysVisible", false}, {"promptVisible", false}};
    fake::setReplies([this](const Json& request) -> std::optional<std::string> {
      return Json{{"ok", true}, {"value", request.value("action", "") == "update" ? Json::object() : status}}.dump();
    });
    app = std::make_unique<webapp::App>(manifest::application(), handlers());
    start = toolbarStartPosition(app->monitors(), std::nullopt).value();
    ASSERT_EQ(app->start(), std::nullopt);
  }

  void TearDown() override {
    fake::setReplies(nullptr);
    app.reset();
    std::error_code ec;
    for (int i = 0; i < 10 && (fs::remove_all(home, ec), ec); ++i) pump(100ms);
  }

  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    return runMainUntil(pred, timeout);
  }

  // Where the X server has the window: its frame on the root, in pixels.
  Rect onScreen(const char* label) {
    const ::Window w = webapp::testing::xid(*app->window(label));
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a)) return {};
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {double(x), double(y), double(a.width), double(a.height)};
  }

  bool viewable(const char* label) {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, webapp::testing::xid(*app->window(label)), &a) && a.map_state == IsViewable;
  }

  // Which of our windows has the keyboard focus (GTK keeps it on a child of
  // the top-level window); empty for none.
  std::string focused() {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    for (int depth = 0; depth < 3 && w > PointerRoot; ++depth) {
      for (webapp::Window* window : app->windows()) {
        if (webapp::testing::xid(*window) == w) return window->label();
      }
      ::Window root, parent, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display_, w, &root, &parent, &children, &n)) break;
      if (children) XFree(children);
      w = parent;
    }
    return "";
  }

  static inline fs::path dir_;
  static inline Child xvfb_, wm_;
  static inline Display* display_ = nullptr;
  fs::path home;
  Json status;
  Point start;
  std::unique_ptr<webapp::App> app;
};

TEST_F(Pages, TheToolbarAppearsAtTheSizeItsPageReportsWhereTheStartPlacedIt) {
  webapp::Window& main = *app->window("main");
  ASSERT_TRUE(waitFor([&] { return viewable("main"); })) << "the toolbar was never shown";
  const Json panel = callInPage(main, R"(
      const b = document.querySelector('.main-panel').getBoundingClientRect();
      return [Math.ceil(b.width), Math.ceil(b.height)];)");
  const Rect wa = logicalWorkArea(*monitorFor(app->monitors(), std::nullopt));
  const Rect want = toolbarFrame(panel[0].get<double>(), panel[1].get<double>(), wa, start);
  EXPECT_TRUE(waitFor([&] { return onScreen("main") == want; }, 3s)) << "at " << ::testing::PrintToString(onScreen("main"))
                                                                     << ", wanted " << ::testing::PrintToString(want);
  EXPECT_TRUE(LAYOUT_READY.load());
  // Sized once from the page, not again on every poll.
  const std::size_t polls = fake::requests().size();
  pump(700ms);
  EXPECT_GT(fake::requests().size(), polls);
  EXPECT_EQ(onScreen("main"), want);
}

TEST_F(Pages, TheRegionStripShowsAtItsFrameWithoutTakingTheFocus) {
  ASSERT_TRUE(waitFor([&] { return viewable("main"); }));
  app->window("main")->focus();
  ASSERT_TRUE(waitFor([&] { return focused() == "main"; }, 5s));

  status["overlaysVisible"] = true;
  status["regionToolbar"] = {300, 500, 620, 120};
  status["regionToolbarVisibleFrame"] = {0, 0, 1280, 800};
  ASSERT_TRUE(waitFor([&] { return viewable("region") && onScreen("region") == Rect{300, 500, 620, 120}; }))
      << ::testing::PrintToString(onScreen("region"));
  pump(500ms);
  EXPECT_EQ(focused(), "main");

  // The same window manager gives the focus to a window shown the usual way.
  app->window("settings")->show();
  EXPECT_TRUE(waitFor([&] { return focused() == "settings"; }, 5s)) << focused();

  status["phase"] = "recording";
  EXPECT_TRUE(waitFor([&] { return !viewable("region"); }));
}

}  // namespace
}  // namespace fv::shell
