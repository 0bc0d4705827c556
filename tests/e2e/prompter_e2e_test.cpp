// The prompter through fvreq under a window manager (openbox): it takes the
// keyboard, every key reaches the stored script, a short press edits and a
// longer one moves it; it is a managed, undecorated, keep-above utility
// window above the region's panels, resized by handles directly above it.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_support.hpp"
#include "tests/support/x_servers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fv::e2e::readFile;
using fv::e2e::waitFor;
using fv::testsupport::Child;
using Json = nlohmann::json;

bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

class PrompterManaged : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/fv-prompter-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string display =
        fv::testsupport::startXServer(xvfb_, {"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                      {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    const fs::path ready = dir_ / "openbox-ready";
    fs::create_directories(dir_ / "wm");
    wm_ = Child({"openbox", "--sm-disable", "--startup", "touch " + ready.string()},
                {.env = {"HOME=" + (dir_ / "wm").string(), "XDG_CONFIG_HOME=" + (dir_ / "wm").string()},
                 .log = dir_ / "openbox.log",
                 .deathSignal = SIGTERM});
    ASSERT_TRUE(waitFor([&] { return fs::exists(ready); })) << readFile(dir_ / "openbox.log");
  }

  static void TearDownTestSuite() {
    wm_.stop();
    xvfb_.stop();
    fs::remove_all(dir_);
  }

  void SetUp() override {
    home = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home / "config");
    fvreq = Child({FVREQ_EXECUTABLE}, {.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                               "XDG_DATA_HOME=" + (home / "data").string(), "NO_AT_BRIDGE=1"},
                                       .pipes = true});
  }

  // One request and its reply's value; fails the test on an error.
  Json request(const Json& r) {
    fvreq.send(r.dump());
    const std::string line = fvreq.readLine(20s);
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << "no reply to " << r.dump();
    if (tab == std::string::npos) return Json();
    const Json reply = Json::parse(line.substr(tab + 1));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply.value("value", Json());
  }

  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    Child tool(command);
    EXPECT_EQ(tool.wait(10s), 0);
  }

  // A press at a root point, moved by (dx, dy) in two steps before the release.
  void pressAndMove(int x, int y, int dx, int dy) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "mousemove",
             std::to_string(x + dx / 2), std::to_string(y + dy / 2), "mousemove", std::to_string(x + dx),
             std::to_string(y + dy), "sleep", "0.2", "mouseup", "1", "sleep", "0.2"});
  }

  // The root's children, bottom to top.
  std::vector<::Window> rootOrder() {
    Display* d = x.display();
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    std::vector<::Window> order(kids, kids + n);
    if (kids) XFree(kids);
    return order;
  }

  // The region's panels below the prompter's frame, and its eight handles
  // directly above that frame, in the order they were made.
  bool stackedAroundThePrompter(::Window w) {
    const auto order = rootOrder();
    auto all = x.windowsOf(fvreq.pid());
    auto at = [&](::Window v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    const auto frame = at(x.topLevel(w));
    int region = 0;
    for (const auto& [role, window] : all) {
      if (role.rfind("region-", 0) != 0) continue;
      ++region;
      if (at(window) >= frame) return false;
    }
    for (std::size_t i = 0; i < std::size(kEdges); ++i)
      if (at(all["prompter-handle-" + std::string(kEdges[i])]) != frame + 1 + std::ptrdiff_t(i)) return false;
    return region == 9;
  }

  // A press on a handle's centre, moved by (dx, 0) in two steps before the release.
  void dragHandle(::Window handle, int dx) {
    const auto f = x.frame(handle);
    const int cx = f[0] + f[2] / 2, cy = f[1] + f[3] / 2;
    xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1", "mousemove",
             std::to_string(cx + dx / 2), std::to_string(cy), "mousemove", std::to_string(cx + dx), std::to_string(cy),
             "sleep", "0.2", "mouseup", "1", "sleep", "0.2"});
  }

  static constexpr const char* kEdges[] = {"left",     "right",     "top",         "bottom",
                                           "top-left", "top-right", "bottom-left", "bottom-right"};

  ::Window prompter() {
    ::Window w = 0;
    EXPECT_TRUE(waitFor([&] { return (w = x.windowsOf(fvreq.pid())["prompter-panel"]) != 0; }, 20s));
    return w;
  }

  static inline Child xvfb_, wm_;
  static inline fs::path dir_;
  fs::path home;
  Child fvreq;
  fv::e2e::XQueries x;
};

TEST_F(PrompterManaged, TakesTheKeyboardStoresEveryKeyAndMovesByItsText) {
  request({{"action", "script"}, {"text", "First line"}});
  request({{"action", "show-prompt"}});
  const ::Window w = prompter();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(waitFor([&] { return x.mapState(w) == IsViewable; }));
  EXPECT_TRUE(waitFor([&] { return x.activeWindow() == w; })) << "show-prompt gives it the keyboard";

  // What the window manager was told, and what it made of it.
  EXPECT_TRUE(has(x.atoms(w, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_UTILITY"));
  const auto state = x.atoms(w, "_NET_WM_STATE");
  EXPECT_TRUE(has(state, "_NET_WM_STATE_ABOVE")) << ::testing::PrintToString(state);
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_PAGER"));
  // On every workspace: all desktops, which X delivers as a 32-bit -1.
  EXPECT_EQ(std::uint32_t(x.cardinal(w, "_NET_WM_DESKTOP")), 0xFFFFFFFFu);
  EXPECT_NE(x.topLevel(w), w) << "managed: in a frame of the window manager";
  const auto outer = x.frame(x.topLevel(w)), inner = x.frame(w);
  EXPECT_EQ(outer, inner) << "undecorated: the frame adds nothing";

  xdotool({"type", "--delay", "30", ", and more"});
  EXPECT_TRUE(waitFor([&] { return request({{"action", "status"}})["scriptText"] == "First line, and more"; }))
      << request({{"action", "status"}})["scriptText"];

  // A press moved 4 px is a click: the insertion point goes to the start and
  // the window stays.
  const auto before = x.frame(w);
  const Json stripBefore = request({{"action", "status"}})["promptToolbar"];
  pressAndMove(before[0] + 22, before[1] + 34, 4, 0);
  xdotool({"type", "--delay", "30", "> "});
  EXPECT_TRUE(waitFor([&] { return request({{"action", "status"}})["scriptText"] == "> First line, and more"; }))
      << request({{"action", "status"}})["scriptText"];
  EXPECT_EQ(x.frame(w), before);

  // Moved 36 px, the window follows the pointer (and its strip with it).
  pressAndMove(before[0] + 200, before[1] + 100, 30, 20);
  EXPECT_TRUE(waitFor([&] {
    const auto now = x.frame(w);
    return now[0] == before[0] + 30 && now[1] == before[1] + 20;
  })) << x.frame(w)[0] << ", " << x.frame(w)[1];
  const Json strip = request({{"action", "status"}})["promptToolbar"];
  EXPECT_EQ(strip[0].get<double>(), stripBefore[0].get<double>() + 30);
  EXPECT_EQ(strip[1].get<double>(), stripBefore[1].get<double>() + 20);
  EXPECT_EQ(request({{"action", "status"}})["scriptText"], "> First line, and more") << "a drag edits nothing";

  // Typed keys outlive the program.
  fvreq.closeInput();
  EXPECT_EQ(fvreq.wait(20s), 0);
  const Json stored = Json::parse(readFile(home / "config" / "folvane" / "preferences.json"));
  EXPECT_EQ(stored["script"], "> First line, and more");
  EXPECT_EQ(stored["promptVisible"], true);
}

// With the region shown: the prompter above its panels, its handles directly
// above it; the right handle widens it, the left stops at the minimum width
// and lifts it for the taller strip of a narrow prompter.
TEST_F(PrompterManaged, ResizedByItsHandlesAboveTheRegion) {
  request({{"action", "area"}});
  request({{"action", "show-prompt"}});
  const ::Window w = prompter();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(waitFor([&] { return x.mapState(w) == IsViewable; }));
  EXPECT_TRUE(waitFor([&] { return stackedAroundThePrompter(w); })) << "shown";
  auto handle = [&](const std::string& edge) { return x.windowsOf(fvreq.pid())["prompter-handle-" + edge]; };
  const auto before = x.frame(w);
  ASSERT_EQ(before[2], 640);

  dragHandle(handle("right"), 80);
  EXPECT_TRUE(waitFor([&] { return x.frame(w) == std::array<int, 4>{before[0], before[1], 720, before[3]}; }))
      << ::testing::PrintToString(x.frame(w));
  EXPECT_TRUE(waitFor([&] { return stackedAroundThePrompter(w); })) << "resized";

  // Down to the bottom: 720 wide, it leaves 40 points for its strip.
  request({{"action", "move-overlay"}, {"kind", "prompter"}, {"dx", 0}, {"dy", 2000}});
  const int top = 800 - 40 - before[3];
  ASSERT_TRUE(waitFor([&] { return x.frame(w)[1] == top; })) << x.frame(w)[1];
  EXPECT_TRUE(waitFor([&] { return stackedAroundThePrompter(w); })) << "moved";

  // The left handle far to the right: 320 wide, the right edge where it was,
  // and 104 points for the strip below.
  const int right = before[0] + 720;
  dragHandle(handle("left"), 600);
  const std::array<int, 4> narrow{right - 320, 800 - 104 - before[3], 320, before[3]};
  EXPECT_TRUE(waitFor([&] { return x.frame(w) == narrow; })) << ::testing::PrintToString(x.frame(w));
  EXPECT_EQ(request({{"action", "status"}})["promptToolbar"], Json::array({right - 320, 800 - 104, 320, 104}));
  EXPECT_TRUE(waitFor([&] { return stackedAroundThePrompter(w); })) << "resized again";
  // The handles lie on its new edges.
  const auto left = x.frame(handle("left"));
  EXPECT_EQ(left[0], narrow[0] - 4);
  EXPECT_EQ(left[2], 8);

  request({{"action", "hide-prompt"}});
  EXPECT_TRUE(waitFor([&] {
    for (const char* edge : kEdges)
      if (x.mapState(handle(edge)) == IsViewable) return false;
    return x.mapState(w) != IsViewable;
  })) << "hidden with the prompter";
}

}  // namespace
