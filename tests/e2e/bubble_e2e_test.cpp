// The camera bubble as the X server shows it, driven through fvreq over the
// synthetic cameras on an Xvfb of its own (1440x900, no window manager, so
// the visible frame is the whole screen): where it is, what it shows, and
// that a recording leaves it out.
// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/json/json.hpp"
#include "tests/devices/test_cameras.hpp"
#include "tests/e2e/app_support.hpp"
#include "tests/support/x_servers.hpp"

namespace fv::e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::Child;

constexpr int kScreenW = 1440, kScreenH = 900;

class Bubble : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("fv-bubble-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "videos");
    const std::string display = testsupport::startXServer(
        xvfb_, {"Xvfb", "-screen", "0", std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten",
                "tcp", "-noreset"},
        {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
  }
  static void TearDownTestSuite() {
    xvfb_.stop();
    fs::remove_all(dir_);
  }

  void SetUp() override {
    // Each test starts from no stored preferences.
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "data");
    fvreq_ = Child({FVREQ_EXECUTABLE}, {.env = {"XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                                "XDG_DATA_HOME=" + (dir_ / "data").string()},
                                        .log = dir_ / "fvreq.log",
                                        .pipes = true});
    x_ = std::make_unique<XQueries>();
    // The cameras in the catalog, by name.
    for (int tries = 0; tries < 10 && cameras_.size() < 2; ++tries) {
      Json catalog = ok({{"action", "status"}})["catalog"];
      cameras_.clear();
      for (const auto& c : catalog.value("cameras", Json::array())) cameras_.push_back(c["id"].get<std::string>());
      if (cameras_.size() < 2) std::this_thread::sleep_for(2100ms);
    }
    ASSERT_EQ(cameras_.size(), 2u) << "the synthetic cameras (GST_PLUGIN_PATH)";
  }
  void TearDown() override {
    x_.reset();
    fvreq_.stop();
  }

  Json send(const Json& request) {
    fvreq_.send(request.dump());
    const std::string line = fvreq_.readLine(60s);
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      ADD_FAILURE() << "no reply to " << request.dump() << ": " << readFile(dir_ / "fvreq.log");
      return Json();
    }
    return Json::parse(line.substr(tab + 1));
  }
  Json ok(const Json& request) {
    Json reply = send(request);
    EXPECT_EQ(reply.value("ok", false), true) << request.dump() << " -> " << reply.dump();
    return reply.value("value", Json());
  }
  Json cameraOn(int index, const Json& more = Json::object()) {
    Json request{{"action", "configure"}, {"camera", true}, {"cameraID", cameras_[index]}, {"quality", 720}};
    request.update(more);
    return ok(request);
  }

  ::Window window(const std::string& role) {
    ::Window found = 0;
    waitFor([&] {
      auto all = x_->windowsOf(fvreq_.pid());
      auto it = all.find(role);
      found = it == all.end() ? 0 : it->second;
      return found != 0;
    });
    return found;
  }
  // A window of this process (so not ours to leave out) over the whole
  // screen, in one colour; mapped before the bubble, so below it.
  ::Window foreignWindow(unsigned long pixel) {
    Display* d = x_->display();
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel;
    const ::Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kScreenW, kScreenH, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
  bool shown(::Window w) { return w && x_->mapState(w) == IsViewable; }
  int viewableWindows() {
    int n = 0;
    ::Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(x_->display(), DefaultRootWindow(x_->display()), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) n += shown(children[i]) ? 1 : 0;
    if (children) XFree(children);
    return n;
  }
  // A click there opens a menu, a window of its own, which Escape closes.
  void opensAMenu(int x, int y) {
    const int before = viewableWindows();
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()),
              0);
    EXPECT_TRUE(waitFor([&] { return viewableWindows() > before; }, 5s)) << "no menu from " << x << ", " << y;
    screenshot("menu");
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(waitFor([&] { return viewableWindows() == before; }, 5s));
  }
  // Waits until the window is where it should be; gives where it is.
  std::array<int, 4> frameOf(::Window w, std::array<int, 4> expected) {
    std::array<int, 4> f{};
    waitFor([&] { return (f = x_->frame(w)) == expected; }, 5s);
    return f;
  }

  // The screen's pixels in a rectangle, as BGRx rows.
  struct Grab {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
    std::array<int, 3> rgb(int x, int y) const {
      const std::uint8_t* p = bytes.data() + y * stride + x * 4;
      return {p[2], p[1], p[0]};
    }
  };
  Grab grab(int x, int y, int w, int h) {
    XSync(x_->display(), False);
    XImage* image = XGetImage(x_->display(), DefaultRootWindow(x_->display()), x, y, w, h, AllPlanes, ZPixmap);
    Grab g;
    if (!image) return g;
    g.width = w;
    g.height = h;
    g.stride = image->bytes_per_line;
    g.bytes.assign(image->data, image->data + std::size_t(g.stride) * h);
    XDestroyImage(image);
    return g;
  }
  void screenshot(const std::string& name) {
    const fs::path folder = fs::path(SCREENSHOT_DIR);
    fs::create_directories(folder);
    std::system(("import -window root " + (folder / ("bubble-" + name + ".png")).string()).c_str());
  }

  static char hue(std::array<int, 3> c) {
    const bool r = c[0] > 128, g = c[1] > 128, b = c[2] > 128;
    const char* names = "KBGCRMYW";  // by the bits r g b
    return names[(r << 2) | (g << 1) | int(b)];
  }
  // The seven bars across the upper part of the picture.
  static std::string bars(const Grab& g) {
    std::string out;
    for (int i = 0; i < 7; ++i) out += hue(g.rgb(g.width * (2 * i + 1) / 14, g.height / 2));
    return out;
  }
  static std::optional<testcams::FrameCode> code(const Grab& g) {
    return testcams::readFrameCodeBgra(g.bytes.data(), g.width, g.height, g.stride);
  }

  static inline Child xvfb_;
  static inline fs::path dir_;
  Child fvreq_;
  std::unique_ptr<XQueries> x_;
  std::vector<std::string> cameras_;
};

// The first place on the visible frame (0, 0, 1440, 900): 24 points in from
// the right and the bottom.
constexpr std::array<int, 4> kFirst{1440 - 248, 900 - 24 - 126, 224, 126};

TEST_F(Bubble, PlacedShapedAndMovedOnTheScreen) {
  cameraOn(0);
  const ::Window bubble = window("camera-bubble");
  ASSERT_TRUE(shown(bubble));
  EXPECT_EQ(frameOf(bubble, kFirst), kFirst);
  // The settings button at the top right opens the preview menu, a window
  // of its own over the bubble.
  opensAMenu(kFirst[0] + 224 - 44 + 18, kFirst[1] + 6 + 18);
  // Eight handles around it while it is small.
  for (const char* edge : {"left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right"})
    EXPECT_TRUE(shown(window(std::string("camera-bubble-handle-") + edge))) << edge;

  // Filling the region, hiding the region, and back.
  ok({{"action", "configure"}, {"width", 1280}, {"height", 720}});
  ok({{"action", "area"}});
  ok({{"action", "region"}, {"x", 40}, {"y", 60}, {"width", 640}, {"height", 360}});
  ok({{"action", "preview"}, {"layout", "fill"}});
  EXPECT_EQ(frameOf(bubble, {40, 60, 640, 360}), (std::array<int, 4>{40, 60, 640, 360}));
  EXPECT_FALSE(shown(window("camera-bubble-handle-left")));
  // The "preview" action put the small bubble in its corner, 12 points in.
  const std::array<int, 4> cornered{1440 - 12 - 224, 900 - 12 - 126, 224, 126};
  ok({{"action", "hide"}});
  EXPECT_EQ(frameOf(bubble, cornered), cornered);
  ok({{"action", "area"}});
  EXPECT_EQ(frameOf(bubble, {40, 60, 640, 360}), (std::array<int, 4>{40, 60, 640, 360}));
  ok({{"action", "hide"}});
  ok({{"action", "preview"}, {"layout", "small"}});

  // A drag past the bottom right corner stops 8 points inside.
  EXPECT_EQ(frameOf(bubble, cornered), cornered);
  const int cx = cornered[0] + 112, cy = cornered[1] + 80;
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
                         " mousedown 1 mousemove " + std::to_string(cx + 60) + " " + std::to_string(cy + 30) +
                         " mousemove 1439 899 mouseup 1")
                            .c_str()),
            0);
  const std::array<int, 4> corner{1440 - 8 - 224, 900 - 8 - 126, 224, 126};
  EXPECT_EQ(frameOf(bubble, corner), corner);
  Json s = ok({{"action", "status"}});
  EXPECT_EQ(s["previewPosition"], "manual");

  // A corner handle pulled inwards: never below 120 x 80, and 16:9 still.
  const ::Window handle = window("camera-bubble-handle-top-left");
  const auto h = x_->frame(handle);
  const int hx = h[0] + h[2] / 2, hy = h[1] + h[3] / 2;
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(hx) + " " + std::to_string(hy) +
                         " mousedown 1 mousemove " + std::to_string(hx + 20) + " " + std::to_string(hy + 20) +
                         " mousemove " + std::to_string(hx + 300) + " " + std::to_string(hy + 300) + " mouseup 1")
                            .c_str()),
            0);
  std::array<int, 4> small{};
  waitFor([&] { return (small = x_->frame(bubble))[2] < 224; }, 5s);
  EXPECT_NEAR(small[2], 142, 1);  // 80 high at 224:126
  EXPECT_EQ(small[3], 80);
  EXPECT_EQ(small[0] + small[2], corner[0] + corner[2]) << "the opposite corner stays";
  EXPECT_EQ(small[1] + small[3], corner[1] + corner[3]);

  // Camera off: the bubble and its handles go.
  ok({{"action", "configure"}, {"camera", false}});
  EXPECT_TRUE(waitFor([&] { return !shown(bubble); }, 5s));
  EXPECT_FALSE(shown(window("camera-bubble-handle-top-left")));
}

TEST_F(Bubble, ShowsTheLiveCameraPictureOverTheDesktop) {
  // A foreign window below the bubble, so its colour shows where the bubble is clear.
  const ::Window foreign = foreignWindow(0xff00ff);

  cameraOn(0);
  const ::Window bubble = window("camera-bubble");
  ASSERT_TRUE(shown(bubble));
  frameOf(bubble, kFirst);
  auto picture = [&] { return grab(kFirst[0], kFirst[1], kFirst[2], kFirst[3]); };
  // The SMPTE bars of camera 0 in order, then mirrored.
  std::string seen;
  waitFor([&] { return (seen = bars(picture())) == "WYCGMRB"; }, 10s);
  screenshot("small");
  EXPECT_EQ(seen, "WYCGMRB");
  ok({{"action", "preview"}, {"mirror", true}});
  waitFor([&] { return (seen = bars(picture())) == "BRMGCYW"; }, 5s);
  EXPECT_EQ(seen, "BRMGCYW");
  ok({{"action", "preview"}, {"mirror", false}});

  // Square: the rounded corner hides only its very tip (under the corner
  // handle, 6 points each way); circle: the desktop shows.
  Grab g = picture();
  EXPECT_NE(hue(g.rgb(8, 8)), 'M');
  // A round bubble is square, 126 high, in the bottom right corner 12 points in.
  ok({{"action", "preview"}, {"shape", "circle"}});
  const std::array<int, 4> circle{1440 - 12 - 126, 900 - 12 - 126, 126, 126};
  EXPECT_EQ(frameOf(bubble, circle), circle);
  waitFor([&] {
    g = grab(circle[0], circle[1], circle[2], circle[3]);
    return hue(g.rgb(12, 12)) == 'M';
  }, 5s);
  screenshot("circle");
  EXPECT_EQ(hue(g.rgb(12, 12)), 'M');
  EXPECT_EQ(hue(g.rgb(circle[2] - 12, circle[3] - 12)), 'M');
  EXPECT_NE(hue(g.rgb(circle[2] / 2, circle[3] / 3)), 'M');
  // Its settings button stays at the top right corner, outside the circle,
  // and the window's shape keeps it there.
  opensAMenu(circle[0] + 126 - 44 + 18, circle[1] + 6 + 18);
  ok({{"action", "preview"}, {"shape", "square"}});

  // Filling the region: the picture covers it, and the frame code advances
  // with the camera's 30 frames a second.
  ok({{"action", "configure"}, {"width", 1280}, {"height", 720}});
  ok({{"action", "area"}});
  ok({{"action", "region"}, {"x", 40}, {"y", 60}, {"width", 640}, {"height", 360}});
  ok({{"action", "preview"}, {"layout", "fill"}});
  frameOf(bubble, {40, 60, 640, 360});
  std::optional<testcams::FrameCode> first;
  waitFor([&] { return (first = code(grab(40, 60, 640, 360))).has_value(); }, 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->camera, 0);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  g = grab(40, 60, 640, 360);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  screenshot("fill");
  auto later = code(g);
  ASSERT_TRUE(later);
  EXPECT_NEAR(double(later->frame - first->frame) / waited, 30, 10);
  EXPECT_NE(hue(g.rgb(14, 14)), 'M');
  EXPECT_NE(hue(g.rgb(625, 345)), 'M');
  EXPECT_EQ(hue(grab(40 + 640 + 20, 60 + 180, 1, 1).rgb(0, 0)), 'M') << "nothing beyond the region";

  // Another camera: a new engine, and only its frames from then on.
  cameraOn(1);
  std::optional<testcams::FrameCode> next;
  waitFor([&] { return (next = code(grab(40, 60, 640, 360))) && next->camera == 1; }, 10s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->camera, 1);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    auto c = code(grab(40, 60, 640, 360));
    if (c) EXPECT_EQ(c->camera, 1);
  }
  XDestroyWindow(x_->display(), foreign);
  XSync(x_->display(), False);
}

TEST_F(Bubble, ARecordingShowsTheWindowBelowTheBubble) {
  const ::Window foreign = foreignWindow(0x00ff00);
  cameraOn(0, {{"width", 640}, {"height", 360}, {"directory", (dir_ / "videos").string()}});
  const ::Window bubble = window("camera-bubble");
  ASSERT_TRUE(shown(bubble));
  // The region, at the output's aspect, over the bubble's place.
  ok({{"action", "area"}});
  ok({{"action", "region"}, {"x", 1120}, {"y", 720}, {"width", 320}, {"height", 180}});
  ok({{"action", "hide"}});
  frameOf(bubble, kFirst);
  Json s = ok({{"action", "start"}});
  ASSERT_EQ(s["phase"], "recording");
  std::this_thread::sleep_for(1500ms);
  s = ok({{"action", "stop"}});
  ASSERT_EQ(s["phase"], "saved") << s.dump();
  fs::path movie;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "videos"))
    if (e.path().filename() == "screen.mp4") movie = e.path();
  ASSERT_FALSE(movie.empty());
  // The middle of the bubble, in the movie's last frame: green, not the camera.
  const fs::path still = dir_ / "still.ppm";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -sseof -0.2 -i " + movie.string() +
                         " -frames:v 1 -vf scale=640:360 -pix_fmt rgb24 " + still.string())
                            .c_str()),
            0);
  const std::string ppm = readFile(still);
  ASSERT_GT(ppm.size(), 640u * 360 * 3);
  const std::size_t pixels = ppm.size() - std::size_t(640) * 360 * 3;
  // The bubble's middle at (1304, 813) is (184, 93) of the region, twice that in the movie.
  const int px = 2 * 184, py = 2 * 93;
  const auto* p = reinterpret_cast<const std::uint8_t*>(ppm.data()) + pixels + (py * 640 + px) * 3;
  EXPECT_EQ(hue({p[0], p[1], p[2]}), 'G') << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  XDestroyWindow(x_->display(), foreign);
  XSync(x_->display(), False);
}

}  // namespace
}  // namespace fv::e2e
