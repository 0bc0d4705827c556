// The shell with the real pages, a fake native module and a window manager
// on an X display of its own: the toolbar appears at the size its page
// reports, the strips follow the status without taking the focus, and the
// pages take the locale's language and the desktop's light or dark look.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "fake_native.hpp"
#include "placement.hpp"
#include "platform/desktop/testing/rect_printing.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/webapp/testing.hpp"
#include "tests/support/x_servers.hpp"
#include "toolbar.hpp"
#include "ui/manifest/manifest.hpp"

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
    // A desktop of our own: its interface settings in memory, light at first.
    const fs::path schemas = dir_ / "schemas";
    fs::create_directories(schemas);
    std::ofstream(schemas / "org.gnome.desktop.interface.gschema.xml")
        << R"(<schemalist><schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">)"
        << R"(<key name="color-scheme" type="s"><default>'default'</default></key>)"
        << R"(<key name="gtk-theme" type="s"><default>'Adwaita'</default></key>)"
        << "</schema></schemalist>";
    ASSERT_EQ(std::system(("glib-compile-schemas " + schemas.string()).c_str()), 0);
    setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("GTK_THEME");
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
    startApp();
  }

  // As a process starts it: the toolbar is shown at its first size.
  void startApp() {
    app.reset();
    LAYOUT_READY = false;
    app = std::make_unique<webapp::App>(manifest::application(), handlers());
    start = toolbarStartPosition(app->monitors(), std::nullopt).value();
    ASSERT_EQ(app->start(), std::nullopt);
  }

  // The page's answer once it is not null (null after 10 s).
  Json waitInPage(const char* label, const std::string& body) {
    webapp::Window& window = *app->window(label);
    if (!webapp::testing::waitForPage(window)) return nullptr;
    for (int i = 0; i < 100; ++i) {
      Json answer = callInPage(window, body);
      if (!answer.is_null()) return answer;
      pump(100ms);
    }
    return nullptr;
  }

  void TearDown() override {
    fake::setReplies(nullptr);
    app.reset();
    std::error_code ec;
    for (int i = 0; i < 10 && (fs::remove_all(home, ec), ec); ++i) pump(100ms);
  }

  // The pages load, measure themselves and report before the toolbar shows:
  // on a loaded machine that takes a while.
  static constexpr std::chrono::seconds kShown{40};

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
  ASSERT_TRUE(waitFor([&] { return viewable("main"); }, kShown)) << "the toolbar was never shown";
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
  ASSERT_TRUE(waitFor([&] { return viewable("main"); }, kShown));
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

// The locale's variables for one test, restored after it.
class Locale {
 public:
  explicit Locale(const char* lang) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  ~Locale() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Pages, ThePagesSpeakTheLocalesLanguage) {
  status["error"] = "device_missing";
  const std::string shown = R"(
      const line = document.querySelector('.compact-error');
      return line ? [navigator.language, line.textContent] : null;)";
  struct Case {
    const char* lang;
    Json want;
  } cases[] = {
      {"zh_CN.UTF-8", {"zh-CN", "找不到所需设备，请连接后重试。"}},
      {"C", {"en-US", "Connect the required device and try again."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    Locale locale(c.lang);
    startApp();
    EXPECT_EQ(waitInPage("main", shown), c.want);
  }
}

TEST_F(Pages, TheSystemThemeFollowsTheDesktopsColourScheme) {
  GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
  const std::string dark = "return document.getElementById('root').classList.contains('dark');";
  auto pageIs = [&](bool want, const char* label = "main") {
    return waitFor([&] { return callInPage(*app->window(label), dark) == want; }, 10s);
  };
  ASSERT_TRUE(webapp::testing::waitForPage(*app->window("main")));
  EXPECT_TRUE(pageIs(false));

  // Dark before start, and changes while running.
  g_settings_set_string(desktop, "color-scheme", "prefer-dark");
  startApp();
  ASSERT_TRUE(webapp::testing::waitForPage(*app->window("main")));
  EXPECT_TRUE(pageIs(true)) << "a dark desktop at start";
  // A hidden page does not render, and so hears of no change of appearance.
  ASSERT_TRUE(waitFor([&] { return viewable("main"); }, kShown));
  g_settings_set_string(desktop, "color-scheme", "default");
  EXPECT_TRUE(pageIs(false)) << "the desktop turned light";
  g_settings_set_string(desktop, "color-scheme", "prefer-dark");
  EXPECT_TRUE(pageIs(true)) << "the desktop turned dark again";
  // The settings page, hidden since it loaded dark, catches up when shown.
  g_settings_set_string(desktop, "color-scheme", "default");
  EXPECT_TRUE(pageIs(false));
  app->window("settings")->show();
  ASSERT_TRUE(waitFor([&] { return viewable("settings"); }));
  EXPECT_TRUE(pageIs(false, "settings")) << "the settings, shown after the change";

  g_settings_reset(desktop, "color-scheme");
  g_object_unref(desktop);
}

}  // namespace
}  // namespace fv::shell
