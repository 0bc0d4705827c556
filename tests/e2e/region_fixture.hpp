/*
 * Gives each test its own 1920 × 1080 Xvfb display and runs the FVREQ_EXECUTABLE child on it,
 * talking to it in lines of JSON over pipes. SetUp starts the server and sets DISPLAY so that both
 * the XQueries connection and the child use it. It then maps the test window and starts the child
 * last. Tests drive the child through request() and value(), find its windows by role through
 * panels() and mapped(), and check what the screen shows with pixel() and clicks(). TearDown stops
 * the child and any compositor before the server, then deletes the temporary folder.
 */
#pragma once
// The capture region's panels of the real controller, driven through fvreq
// on an X display of the test's own (1920 × 1080, no window manager, a test
// window of one colour under everything, counting its clicks).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_support.hpp"
#include "tests/support/x_servers.hpp"

namespace fv::e2e {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Child;

inline constexpr unsigned long kBackground = 0xC86432;  // (200, 100, 50)

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Each channel is compared on its own, and all three must lie within the tolerance: with tolerance
// 3, (158, 76, 39) is near (156, 78, 39), but (160, 78, 39) is not.
inline bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& os, Rgb c) { return os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

class RegionPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fv-region-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string display = testsupport::startXServer(
        xvfb_, {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
        {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    x_ = std::make_unique<XQueries>();
    ASSERT_NE(x_->display(), nullptr);
    Display* d = x_->display();
    // The test window: the whole screen in one colour, counting its clicks.
    XSetWindowAttributes a{};
    a.background_pixel = kBackground;
    a.override_redirect = True;
    // Selecting button presses on this window is what lets clicks() count presses that fall
    // through the panels.
    a.event_mask = ButtonPressMask;
    testWindow_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XMapWindow(d, testWindow_);
    XSync(d, False);

    // The child's XDG folders and HOME point inside the temporary folder, so whatever it stores is
    // removed with it.
    for (const char* sub : {"config", "data", "home", "videos"}) fs::create_directories(dir_ / sub);
    fvreq_ = Child({FVREQ_EXECUTABLE}, {.env = {"XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                                "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                                "HOME=" + (dir_ / "home").string(), "NO_AT_BRIDGE=1"},
                                        .pipes = true});
  }

  void TearDown() override {
    fvreq_.stop();
    // compositor_ is only set by startCompositor(), and a default Child has no positive pid, so
    // this skips tests that never started one.
    if (compositor_.pid() > 0) compositor_.stop();
    // The connection closes while the server still runs.
    x_.reset();
    xvfb_.stop();
    fs::remove_all(dir_);
  }

  json request(const json& r) {
    fvreq_.send(r.dump());
    const std::string line = fvreq_.readLine(60s);
    // A reply is one line: a prefix, a tab, then JSON. Without a tab, the failure is recorded and
    // a null JSON value is returned.
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    if (tab == std::string::npos) return json();
    return json::parse(line.substr(tab + 1));
  }
  json value(const json& r) {
    json reply = request(r);
    // A missing "ok" counts as false, and a missing "value" yields null.
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return reply.value("value", json());
  }
  std::array<int, 4> regionUI(const json& status) {
    const auto& r = status["regionUI"];
    // Each double is rounded to the nearest integer in the order x, y, width, height; for example,
    // 294.6 becomes 295.
    return {int(std::lround(r[0].get<double>())), int(std::lround(r[1].get<double>())),
            int(std::lround(r[2].get<double>())), int(std::lround(r[3].get<double>()))};
  }

  std::map<std::string, ::Window> panels() { return x_->windowsOf(fvreq_.pid()); }
  bool mapped(const std::string& role) {
    auto all = panels();
    return all.count(role) && x_->mapState(all[role]) == IsViewable;
  }
  void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }
  // Presses on the test window since the last call.
  int clicks() {
    Display* d = x_->display();
    // The sync makes every press the server has already sent wait in the queue. Each check removes
    // one event, so the next call counts only newer presses.
    XSync(d, False);
    int n = 0;
    XEvent e;
    while (XCheckWindowEvent(d, testWindow_, ButtonPressMask, &e)) ++n;
    return n;
  }
  Rgb pixel(int x, int y) {
    Display* d = x_->display();
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    // If the image cannot be read, the result is a default Rgb of (0, 0, 0).
    if (!image) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // The channels are read with 16, 8 and 0 bit shifts, the same packing as kBackground.
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }
  void startCompositor() { compositor_ = Child({"xcompmgr"}, {.log = dir_ / "xcompmgr.log"}); }

  fs::path dir_;
  Child xvfb_, fvreq_, compositor_;
  std::unique_ptr<XQueries> x_;
  ::Window testWindow_ = 0;
};

}  // namespace fv::e2e
