// The prompter through fvreq under a window manager (openbox): it takes the
// keyboard, every key reaches the stored script, a short press edits and a
// longer one moves it; it is a managed, undecorated, keep-above utility
// window above the region's panels, resized by handles directly above it.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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
    ASSERT_TRUE(fv::testsupport::startOpenbox(wm_, display, dir_ / "wm")) << readFile(dir_ / "wm" / "openbox.log");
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

  // A pixel of the root as the X server has it: red, green, blue.
  std::array<int, 3> pixel(int px, int py) {
    Display* d = x.display();
    XImage* image = XGetImage(d, DefaultRootWindow(d), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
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

bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// Over the capture region and a window of another client: the screen shows
// the prompter and its handles, the screen file the window below them.
TEST_F(PrompterManaged, ARecordingShowsTheWindowBelowIt) {
  // An ordinary window, which the window manager keeps below the
  // prompter (keep-above), at the place it asks for.
  struct Foreign {
    Display* d;
    ::Window w;
    ~Foreign() {
      XDestroyWindow(d, w);
      XSync(d, False);
    }
  };
  Display* d = x.display();
  const Foreign foreign{d, XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 1200, 720, 0, 0, 0x00ff00)};
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = 40, hints.y = 40, hints.width = 1200, hints.height = 720;
  XSetWMNormalHints(d, foreign.w, &hints);
  XMapWindow(d, foreign.w);
  XSync(d, False);
  ASSERT_TRUE(waitFor([&] { return x.mapState(foreign.w) == IsViewable; }));

  fs::create_directories(home / "videos");
  request({{"action", "configure"}, {"width", 1280}, {"height", 720}, {"quality", 720}, {"camera", false},
           {"microphone", false}, {"directory", (home / "videos").string()}});
  request({{"action", "area"}});
  const Json s = request({{"action", "region"}, {"x", 0}, {"y", 40}, {"width", 1280}, {"height", 720}});
  ASSERT_EQ(s["regionUI"], Json::array({0, 40, 1280, 720}));
  request({{"action", "show-prompt"}});
  const ::Window w = prompter();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(waitFor([&] { return stackedAroundThePrompter(w); }));

  // The middle of the empty prompter is white (the light theme), its right
  // handle grey (no compositor).
  const auto f = x.frame(w);
  const int mx = (f[0] + f[2] / 2) & ~1, my = (f[1] + f[3] / 2) & ~1;
  const int hx = (f[0] + f[2]) & ~1, hy = my;
  ASSERT_TRUE(waitFor([&] { return near(pixel(mx, my), {255, 255, 255}, 2); }))
      << ::testing::PrintToString(pixel(mx, my));
  EXPECT_TRUE(near(pixel(hx, hy), {140, 140, 140}, 2)) << ::testing::PrintToString(pixel(hx, hy));
  const fs::path folder(SCREENSHOT_DIR);
  fs::create_directories(folder);
  EXPECT_EQ(std::system(("import -window root " + (folder / "prompter-recording.png").string()).c_str()), 0);

  // The pointer out of the region, where the screen file would draw it.
  xdotool({"mousemove", "1279", "799"});
  EXPECT_EQ(request({{"action", "start"}})["phase"], "recording");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(request({{"action", "stop"}})["phase"], "saved");
  fs::path movie;
  for (const auto& e : fs::recursive_directory_iterator(home / "videos"))
    if (e.path().filename() == "screen.mp4") movie = e.path();
  ASSERT_FALSE(movie.empty());
  EXPECT_EQ(std::system(("ffmpeg -v error -ss 1 -i " + movie.string() + " -frames:v 1 -y " +
                         (folder / "prompter-recording-screen.png").string())
                            .c_str()),
            0);

  // The region starts 40 rows down, at the movie's own scale.
  for (const auto& [px, py] : {std::pair{mx, my}, std::pair{hx, hy}}) {
    SCOPED_TRACE(std::to_string(px) + ", " + std::to_string(py));
    const fs::path raw = home / "frame.rgb";
    const std::string ffmpeg = "ffmpeg -v error -ss 1 -i " + movie.string() + " -frames:v 1 -vf crop=2:2:" +
                               std::to_string(px) + ":" + std::to_string(py - 40) +
                               " -f rawvideo -pix_fmt rgb24 -y " + raw.string();
    ASSERT_EQ(std::system(ffmpeg.c_str()), 0);
    const std::string bytes = readFile(raw);
    ASSERT_EQ(bytes.size(), 12u);
    const std::array<int, 3> got{static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
                                 static_cast<unsigned char>(bytes[2])};
    EXPECT_TRUE(near(got, {0, 255, 0}, 24)) << ::testing::PrintToString(got);
  }
}

}  // namespace
