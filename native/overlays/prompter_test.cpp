// The prompter on a real panel: an X display of its own (no window manager),
// the controller's requests on a virtual clock.

// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "native/overlays/prompter.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <vector>
#include <functional>
#include <string>
#include <thread>

#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "native/overlays/geometry.hpp"
#include "native/overlays/handles.hpp"
#include "platform/desktop/testing/rect_printing.hpp"
#include "platform/desktop/text_panel.hpp"
#include "platform/runtime/executor.hpp"
#include "tests/support/x_servers.hpp"

namespace fv {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fv::testing::runRequest;

constexpr double kScreenWidth = 1280, kScreenHeight = 800;

// The region's rules headless, the prompter real: the prompter's part as
// the panel host calls it.
class PrompterHost final : public OverlayHost {
 public:
  explicit PrompterHost(OverlayContext& context)
      : OverlayHost(context), region_(makeHeadlessOverlays(context)), panels_(makeGtkPanels()), prompter(context, *panels_) {}

  void showOverlays(bool showRegion) override {
    region_->showOverlays(showRegion);
    prompter.build();
    prompter.updatePromptInteraction();
    prompter.order();
  }
  void hideRegion() override {}
  void placeRegion() override { region_->placeRegion(); }
  void updateFrame() override { region_->updateFrame(); }
  void moveRegion(Point origin) override { region_->moveRegion(origin); }
  void updateShades() override {}
  void applyLocked(bool) override {}
  void layoutPreview() override {}
  void showCameraPreview() override {}
  void hideCameraPreview() override {}
  void presentCameraFrame(const Sample&) override {}
  std::optional<Rect> previewPanelFrame() const override { return std::nullopt; }
  void setCameraSettingsLabel(const std::string&) override {}
  void updatePromptInteraction() override { prompter.updatePromptInteraction(); }
  std::optional<Rect> prompterFrame() const override { return prompter.prompterFrame(); }
  void movePrompter(Point origin) override { prompter.movePrompter(origin); }
  void focusPrompter() override { prompter.focusPrompter(); }
  void hidePrompter() override { prompter.hidePrompter(); }
  void setScriptText(const std::string& text) override { prompter.setScriptText(text); }
  void setPromptFont(double size) override { prompter.setPromptFont(size); }
  void scrollPromptToTop() override { prompter.scrollPromptToTop(); }

 private:
  std::unique_ptr<OverlayHost> region_;
  std::unique_ptr<PanelBackend> panels_;

 public:
  Prompter prompter;
};

std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + " of the script, read aloud at an even pace.\n";
  return text;
}

// One X display for the whole process: GTK opens its display once.
class XDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/fv-prompter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const std::string name = testsupport::startXServer(
        xvfb_, {"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        {.log = dir / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(name.empty()) << "Xvfb did not start";
    setenv("DISPLAY", name.c_str(), 1);
    unsetenv("GTK_THEME");
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    xvfb_.stop();
    if (!dir.empty()) fs::remove_all(dir);
  }
  static inline fs::path dir;

 private:
  testsupport::Child xvfb_;
};
const auto* const xDisplay = ::testing::AddGlobalTestEnvironment(new XDisplay);

class PrompterPanel : public ::testing::Test {
 protected:
  void TearDown() override {
    recorder.reset();
    pumpFor(50ms);
  }

  void start(const std::string& script, Clock* on = nullptr) {
    Recorder::Services s;
    auto prefs = makeMemoryPreferences();
    prefs->setValue("script", script);
    store = prefs.get();
    s.preferences = std::move(prefs);
    s.clock = on ? on : &clock;
    s.overlays = [this](OverlayContext& context) {
      auto h = std::make_unique<PrompterHost>(context);
      host = h.get();
      return h;
    };
    recorder = std::make_unique<Recorder>(std::move(s));
  }

  Json request(Json r) {
    auto out = runRequest(*recorder, std::move(r));
    EXPECT_EQ(out.error, "");
    return out.value.value_or(Json());
  }

  // Shows the prompter and waits until its text is laid out.
  void show() {
    request({{"action", "show-prompt"}});
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(panel().window()); }));
    pumpFor(200ms);
  }

  TextPanel& panel() { return *host->prompter.panel(); }

  static void pumpFor(std::chrono::milliseconds d) {
    pumpUntil([] { return false; }, d);
  }
  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // n timer intervals of virtual time, each tick run as it falls due.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(Prompter::kTick);
      drainMain();
    }
  }

  // Where the X server has the panel: x, y, width, height on the root.
  std::array<int, 4> xGeometry() {
    GdkWindow* w = gtk_widget_get_window(panel().window());
    Display* d = GDK_WINDOW_XDISPLAY(w);
    XSync(d, False);
    ::Window root, child;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(d, GDK_WINDOW_XID(w), &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(d, GDK_WINDOW_XID(w), root, 0, 0, &x, &y, &child);
    return {x, y, int(width), int(height)};
  }

  // The root's children from the panel's window up, bottom to top, by role
  // ("" for none) and where the server has them, mapped or not.
  struct RootChild {
    std::string role;
    std::array<int, 4> geometry;
    bool mapped;
  };
  std::vector<RootChild> aboveThePanel() {
    GdkWindow* w = gtk_widget_get_window(panel().window());
    Display* d = GDK_WINDOW_XDISPLAY(w);
    XSync(d, False);
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    std::vector<::Window> order(kids, kids + n);
    if (kids) XFree(kids);
    std::vector<RootChild> out;
    auto at = std::find(order.begin(), order.end(), GDK_WINDOW_XID(w));
    for (auto it = at == order.end() ? at : at + 1; it != order.end(); ++it) {
      XTextProperty p{};
      std::string role;
      if (XGetTextProperty(d, *it, &p, XInternAtom(d, "WM_WINDOW_ROLE", False)) && p.value)
        role = reinterpret_cast<char*>(p.value);
      if (p.value) XFree(p.value);
      XWindowAttributes a;
      XGetWindowAttributes(d, *it, &a);
      out.push_back({role, {a.x, a.y, a.width, a.height}, a.map_state == IsViewable});
    }
    return out;
  }

  const fs::path& dir_ = XDisplay::dir;
  VirtualClock clock;
  PreferenceStore* store = nullptr;
  PrompterHost* host = nullptr;
  std::unique_ptr<Recorder> recorder;
};

TEST_F(PrompterPanel, ScrollsAtItsSpeedOnlyWhilePlaying) {
  start(lines(80));
  show();
  ASSERT_GT(panel().end(), 200);
  EXPECT_FALSE(host->prompter.ticking());
  EXPECT_EQ(clock.pendingTimers(), 0u) << "nothing wakes up while the script stands still";

  request({{"action", "prompt"}, {"playing", true}, {"speed", 24}});
  ticks(30);
  EXPECT_NEAR(panel().offset(), 24, 1e-6) << "one second at 24 points a second: 30 ticks of 0.8";
  EXPECT_EQ(request({{"action", "status"}})["playing"], true);

  request({{"action", "prompt"}, {"playing", false}});
  EXPECT_FALSE(host->prompter.ticking());
  EXPECT_EQ(clock.pendingTimers(), 0u);
  ticks(10);
  EXPECT_NEAR(panel().offset(), 24, 1e-6);

  request({{"action", "prompt"}, {"playing", true}, {"speed", 100}});
  ticks(3);
  EXPECT_NEAR(panel().offset(), 34, 1e-6);
  request({{"action", "prompt"}, {"reset", true}});
  EXPECT_EQ(panel().offset(), 0);
  EXPECT_FALSE(host->prompter.ticking());

  // Played to the end, it stops there.
  request({{"action", "prompt"}, {"playing", true}});
  const int needed = int(panel().end() / (100.0 / 30)) + 2;
  ticks(needed);
  EXPECT_EQ(panel().offset(), panel().end());
  EXPECT_EQ(request({{"action", "status"}})["playing"], false);
  EXPECT_FALSE(host->prompter.ticking());
}

TEST_F(PrompterPanel, ATextShorterThanThePanelStopsAtTheFirstTick) {
  start("A short script.");
  show();
  EXPECT_EQ(panel().end(), 0);
  request({{"action", "prompt"}, {"playing", true}});
  EXPECT_TRUE(host->prompter.ticking());
  ticks(1);
  EXPECT_EQ(panel().offset(), 0);
  EXPECT_EQ(request({{"action", "status"}})["playing"], false);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PrompterPanel, HidingStopsThePlayAndThePanel) {
  start(lines(80));
  show();
  request({{"action", "prompt"}, {"playing", true}});
  request({{"action", "hide-prompt"}});
  EXPECT_FALSE(host->prompter.ticking());
  EXPECT_FALSE(gtk_widget_get_visible(panel().window()));
  EXPECT_EQ(request({{"action", "status"}})["promptVisible"], false);
}

// Moved down as far as it goes, the panel stops where its strip still fits
// below it; the X window follows.
TEST_F(PrompterPanel, MovedDownItKeepsRoomForItsStrip) {
  struct Case {
    const char* language;
    double width;
    double strip;
  };
  for (const Case c : {Case{"zh-CN", 480, 104}, Case{"zh-CN", 600, 72}, Case{"zh-CN", 640, 40},
                       Case{"en", 480, 136}, Case{"en", 640, 72}}) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(int(c.width)));
    start("Text");
    request({{"action", "interface"}, {"language", c.language}});
    show();
    host->prompter.resizePrompter({100, 300, c.width, 200});
    request({{"action", "move-overlay"}, {"kind", "prompter"}, {"dx", 30}, {"dy", 5000}});
    EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{130, c.strip, c.width, 200}));
    const Json s = request({{"action", "status"}});
    EXPECT_EQ(s["promptToolbar"], Json::array({130, kScreenHeight - c.strip, c.width, c.strip}));
    ASSERT_TRUE(pumpUntil([&] { return xGeometry()[1] == int(kScreenHeight - c.strip - 200); }))
        << xGeometry()[1];
    // Up, left and right it keeps 8 points from the edges.
    host->prompter.movePrompter({-500, 5000});
    EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{8, kScreenHeight - 8 - 200, c.width, 200}));
    host->prompter.movePrompter({5000, 300});
    EXPECT_EQ(host->prompter.prompterFrame()->x, kScreenWidth - 8 - c.width);
    recorder.reset();
  }
}

TEST_F(PrompterPanel, ResizesStopAtTheMinimumAndTheStripFollowsTheWidth) {
  start("Text");
  show();
  host->prompter.resizePrompter({100, 300, 100, 50});
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{100, 300, 320, 120}));
  ASSERT_TRUE(pumpUntil([&] { return xGeometry()[2] == 320 && xGeometry()[3] == 120; }))
      << xGeometry()[2] << " x " << xGeometry()[3];

  struct Case {
    double width;
    double strip;
  };
  for (const Case c : {Case{600, 72}, Case{601, 40}, Case{480, 104}, Case{480.5, 72}}) {
    host->prompter.resizePrompter({100, 300, c.width, 200});
    const Json s = request({{"action", "status"}});
    EXPECT_EQ(s["promptToolbar"][3], c.strip) << c.width;
  }
  // Never wider than the visible frame less 8 points each side, nor taller
  // than what leaves room for the strip.
  host->prompter.resizePrompter({0, 0, 5000, 5000});
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{8, 40, kScreenWidth - 16, kScreenHeight - 40 - 8}));
}

// The handles: a first pass against the whole visible frame gives the width,
// whose strip bounds the second.
TEST_F(PrompterPanel, HandleResizeLiftsThePanelForANarrowerStrip) {
  start("Text");
  show();
  host->prompter.resizePrompter({100, 40, 640, 200});
  ASSERT_EQ(*host->prompter.prompterFrame(), (Rect{100, 40, 640, 200}));
  const Rect initial = *host->prompter.prompterFrame();

  host->prompter.resizeByHandle(initial, "right", {80, 0});
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{100, 40, 720, 200}));
  host->prompter.resizeByHandle(initial, "left", {600, 0});
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{420, 104, 320, 200})) << "stops at 320 and rises for the 104-point strip";
  host->prompter.resizeByHandle(initial, "bottom", {0, -500});
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{100, 40, 640, 200})) << "the bottom edge stops above the strip";
  host->prompter.resizeByHandle(initial, "top", {0, -500});
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{100, 40, 640, 120}));
}

// The eight handles lie on the panel's edges and corners, follow it, show
// and hide with it, and sit directly above it on the root.
TEST_F(PrompterPanel, HandlesFollowThePanelDirectlyAboveIt) {
  start("Text");
  show();
  auto around = [&](const Rect& f, bool shown) {
    return pumpUntil([&] {
      const auto above = aboveThePanel();
      if (above.size() < resizeEdges.size()) return false;
      for (std::size_t i = 0; i < resizeEdges.size(); ++i) {
        const Rect h = resizeHandleFrame(resizeEdges[i], f);
        const std::array<int, 4> x{int(h.x), int(kScreenHeight - h.y - h.height), int(h.width), int(h.height)};
        if (above[i].role != "prompter-handle-" + std::string(resizeEdges[i]) || above[i].mapped != shown ||
            (shown && above[i].geometry != x))
          return false;
      }
      return true;
    });
  };
  host->prompter.resizePrompter({100, 300, 640, 200});
  EXPECT_TRUE(around({100, 300, 640, 200}, true));
  host->prompter.movePrompter({200, 250});
  EXPECT_TRUE(around({200, 250, 640, 200}, true)) << "moved with the panel";

  // The panel raised over its handles, as a window manager raises it: they
  // come back above it.
  GdkWindow* w = gtk_widget_get_window(panel().window());
  XRaiseWindow(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w));
  EXPECT_TRUE(around({200, 250, 640, 200}, true)) << "raised, they follow";

  request({{"action", "hide-prompt"}});
  EXPECT_TRUE(around({200, 250, 640, 200}, false));
  request({{"action", "show-prompt"}});
  EXPECT_TRUE(around({200, 250, 640, 200}, true));
}

// A resize keeps the reading position once GTK has laid the text out at the
// new size; when the text no longer reaches that far, it shows the end.
TEST_F(PrompterPanel, ResizeKeepsTheReadingPosition) {
  start(lines(12));
  show();
  host->prompter.resizePrompter({100, 200, 640, 200});
  ASSERT_TRUE(pumpUntil([&] { return panel().end() > 400; })) << panel().end();
  panel().scrollTo(150);

  host->prompter.resizePrompter({100, 200, 700, 260});
  ASSERT_TRUE(pumpUntil([&] { return xGeometry()[2] == 700 && xGeometry()[3] == 260; }));
  pumpFor(300ms);
  EXPECT_EQ(panel().offset(), 150);

  // Narrower, the text grows taller above the position too.
  host->prompter.resizePrompter({100, 200, 400, 260});
  ASSERT_TRUE(pumpUntil([&] { return xGeometry()[2] == 400; }));
  pumpFor(300ms);
  EXPECT_EQ(panel().offset(), 150);

  host->prompter.resizePrompter({8, 40, 1264, 752});
  ASSERT_TRUE(pumpUntil([&] { return xGeometry()[2] == 1264; }));
  pumpFor(300ms);
  ASSERT_LT(panel().end(), 150) << "the text no longer reaches the old position";
  EXPECT_EQ(panel().offset(), panel().end());
}

TEST_F(PrompterPanel, BuiltBelowTheRegionTopOrAtTheStoredFrame) {
  start("Text");
  show();
  const Rect region = recorder->capture.region;
  ASSERT_FALSE(region.isEmpty());
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{region.midX() - 320, region.maxY() - 240, 640, 200}));
  EXPECT_EQ(store->value("promptFrame"), rectArray(*host->prompter.prompterFrame())) << "the layout is stored";
  EXPECT_EQ(store->value("promptVisible"), Json(true));

  recorder.reset();
  Recorder::Services again;
  auto prefs = makeMemoryPreferences();
  prefs->setValue("promptFrame", Json::array({50, 60, 500, 300}));
  again.preferences = std::move(prefs);
  again.clock = &clock;
  again.overlays = [this](OverlayContext& context) {
    auto h = std::make_unique<PrompterHost>(context);
    host = h.get();
    return h;
  };
  recorder = std::make_unique<Recorder>(std::move(again));
  show();
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{50, 72, 500, 300})) << "the stored frame, clamped at start";
}

TEST_F(PrompterPanel, TakesTheLookOfTheThemeAndTheLanguage) {
  start("Text");
  show();
  AtkObject* a = gtk_widget_get_accessible(panel().textView());
  EXPECT_STREQ(atk_object_get_name(a), "口播稿正文");
  EXPECT_TRUE(gtk_text_view_get_editable(GTK_TEXT_VIEW(panel().textView())));
  request({{"action", "interface"}, {"language", "en"}, {"theme", "dark"}});
  EXPECT_STREQ(atk_object_get_name(a), "Script body");

  // Every change of the text is stored; the page's replacement too.
  gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(panel().textView())), "More ", -1);
  EXPECT_EQ(store->value("script"), Json("TextMore "));
  request({{"action", "script"}, {"text", "Replaced"}});
  EXPECT_EQ(panel().text(), "Replaced");
  EXPECT_EQ(request({{"action", "status"}})["scriptText"], "Replaced");
}

// On the host clock, as a screen capture sees it: the rows of the panel move
// up at the speed, within what a loaded machine's timing allows.
TEST_F(PrompterPanel, ScrollsAtItsSpeedOnAScreenCapture) {
  start(lines(80), &hostClock());
  show();
  host->prompter.resizePrompter({100, 200, 600, 400});
  ASSERT_TRUE(pumpUntil([&] { return xGeometry()[3] == 400; }));
  pumpFor(300ms);
  const auto g = xGeometry();
  const fs::path raw = dir_ / "capture.gray";
  request({{"action", "prompt"}, {"playing", true}, {"speed", 40}});
  testsupport::Child ffmpeg({"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "30", "-video_size",
                             std::to_string(g[2]) + "x" + std::to_string(g[3]), "-i",
                             std::string(getenv("DISPLAY")) + "+" + std::to_string(g[0]) + "," + std::to_string(g[1]),
                             "-t", "2.5", "-fps_mode", "cfr", "-f", "rawvideo", "-pix_fmt", "gray", "-y", raw.string()},
                            {.log = dir_ / "ffmpeg.log"});
  ASSERT_TRUE(pumpUntil([&] { return !ffmpeg.running(); }, 30s));
  request({{"action", "prompt"}, {"playing", false}});

  // Each frame as the sum of every row: text lines are its peaks.
  const std::size_t w = g[2], h = g[3];
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::vector<double>> rows;
  std::vector<unsigned char> frame(w * h);
  while (in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size()))) {
    std::vector<double> sums(h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) sums[y] += frame[y * w + x];
    rows.push_back(std::move(sums));
  }
  ASSERT_GE(rows.size(), 60u);
  // Half a second apart the text moved s rows up: frame b's row y is frame
  // a's row y + s. Lines are about 40 rows apart, so a shift of about 20 is
  // not mistaken for the next line's.
  auto shift = [&](const std::vector<double>& a, const std::vector<double>& b) {
    int best = 0;
    double bestCost = -1;
    for (int s = 0; s <= 34; ++s) {
      double cost = 0;
      for (std::size_t y = 40; y + s + 40 < h; ++y) cost += std::abs(b[y] - a[y + s]);
      if (bestCost < 0 || cost < bestCost) bestCost = cost, best = s;
    }
    return best;
  };
  std::vector<double> speeds;
  for (std::size_t i = 10; i + 15 < rows.size(); i += 5) speeds.push_back(shift(rows[i], rows[i + 15]) / 0.5);
  std::sort(speeds.begin(), speeds.end());
  const double median = speeds[speeds.size() / 2];
  EXPECT_NEAR(median, 40, 10) << "points a second; pairs: " << ::testing::PrintToString(speeds);
}

TEST_F(PrompterPanel, TextGtkRefusesIsRepairedBeforeThePanelAndTheStore) {
  const std::string kReplaced = "\xEF\xBF\xBD";
  // A stored script with a NUL is shown repaired and stays stored as it was.
  const std::string stored("Old\0script", 10);
  start(stored);
  show();
  EXPECT_EQ(panel().text(), "Old" + kReplaced + "script");
  EXPECT_EQ(store->value("script"), Json(stored));
  // One sent while the prompter shows: the panel and the store get the same
  // repaired text; nothing is emptied.
  const Json shown = request({{"action", "script"}, {"text", std::string("a\0b\xFF", 4)}});
  const std::string repaired = "a" + kReplaced + "b" + kReplaced;
  EXPECT_EQ(panel().text(), repaired);
  EXPECT_EQ(store->value("script"), Json(repaired));
  EXPECT_EQ(shown["scriptText"], repaired);
  pumpFor(200ms);
  EXPECT_EQ(store->value("script"), Json(repaired));
}

TEST_F(PrompterPanel, TooLongAScriptIsRefusedAndTheLongestTakenNeverStallsTheLoop) {
  using Clock = std::chrono::steady_clock;
  auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The main loop's longest iteration while the prompter shows and the
  // pages poll, over a second.
  auto worstIteration = [&] {
    double worst = 0;
    auto last = Clock::now();
    const auto end = last + 1s;
    auto nextPoll = last;
    while (Clock::now() < end) {
      if (Clock::now() >= nextPoll) {
        request({{"action", "status"}});
        nextPoll = Clock::now() + 300ms;
      }
      g_main_context_iteration(nullptr, FALSE);
      const auto now = Clock::now();
      worst = std::max(worst, millis(now - last));
      last = now;
    }
    return worst;
  };
  start("Kept");
  show();
  std::string manyLines;
  while (manyLines.size() + 64 <= kScriptLimits.bytes) manyLines += std::string(63, 'm') + "\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case refused[] = {
      {"10 MB in lines", lines(193000)},
      {"10 MB in one line", std::string(10 << 20, 'a')},
      {"one character more than the limit", manyLines + "c"},
  };
  for (const auto& c : refused) {
    const auto before = Clock::now();
    EXPECT_EQ(runRequest(*recorder, {{"action", "script"}, {"text", c.text}}).error, "script_too_long") << c.name;
    const double refusing = millis(Clock::now() - before);
    std::printf("%s (%zu bytes): refused in %.1f ms\n", c.name, c.text.size(), refusing);
    EXPECT_LT(refusing, 1000) << c.name;
    EXPECT_EQ(panel().text(), "Kept") << c.name;
    EXPECT_EQ(store->value("script"), Json("Kept")) << c.name;
  }
  // A paragraph, and a word, just over their own limits in a short text.
  std::string paragraph;
  while (paragraph.size() <= kScriptLimits.paragraphBytes) paragraph += "word ";
  for (const std::string& text : {paragraph, std::string(kScriptLimits.runBytes + 1, 'p')})
    EXPECT_EQ(runRequest(*recorder, {{"action", "script"}, {"text", text}}).error, "script_too_long");

  // The longest paragraph of the longest words that fit.
  std::string longWords;
  while (longWords.size() + kScriptLimits.runBytes + 1 <= kScriptLimits.paragraphBytes)
    longWords += std::string(kScriptLimits.runBytes, 'q') + " ";
  std::string words;
  while (words.size() + 6 <= kScriptLimits.paragraphBytes) words += "words ";
  const Case taken[] = {
      {"the longest script in lines", manyLines},
      {"the longest paragraph", words},
      {"the longest paragraph of the longest words", longWords},
  };
  for (const auto& c : taken) {
    const auto before = Clock::now();
    request({{"action", "script"}, {"text", c.text}});
    const double setting = millis(Clock::now() - before);
    EXPECT_EQ(panel().text(), c.text) << c.name;
    const double worst = worstIteration();
    std::printf("%s (%zu bytes): set in %.1f ms, longest main-loop iteration %.1f ms\n", c.name, c.text.size(),
                setting, worst);
    // Far below the stalls of seconds such a text caused; the figure itself is printed.
    EXPECT_LT(std::max(setting, worst), 1000) << c.name;
  }
}

// The pointer and the keyboard through the X server (xdotool's XTest), as a
// person would use them.
class PrompterInput : public PrompterPanel {
 protected:
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    testsupport::Child tool(command);
    ASSERT_TRUE(pumpUntil([&] { return !tool.running(); }, 10s)) << "xdotool hung";
    pumpFor(100ms);
  }

  // A press at a point of the panel, moved by (dx, dy) before the release.
  void pressAndMove(int x, int y, int dx, int dy) {
    const auto g = xGeometry();
    const std::string px = std::to_string(g[0] + x), py = std::to_string(g[1] + y);
    // The movement in steps, as a hand makes it.
    xdotool({"mousemove", px, py, "mousedown", "1", "mousemove", std::to_string(g[0] + x + dx / 2),
             std::to_string(g[1] + y + dy / 2), "mousemove", std::to_string(g[0] + x + dx),
             std::to_string(g[1] + y + dy), "sleep", "0.1", "mouseup", "1"});
  }

  int cursorOffset() {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(panel().textView()));
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(b, &at, gtk_text_buffer_get_insert(b));
    return gtk_text_iter_get_offset(&at);
  }
};

TEST_F(PrompterInput, ShowingItGivesItTheKeyboardAndEveryKeyIsStored) {
  start("One\nTwo\nThree");
  show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(panel().window())); }))
      << "show-prompt focuses the panel";
  EXPECT_TRUE(gtk_widget_has_focus(panel().textView()));
  xdotool({"type", "--delay", "20", " and four"});
  EXPECT_EQ(panel().text(), "One\nTwo\nThree and four");
  EXPECT_EQ(store->value("script"), Json("One\nTwo\nThree and four"));
  EXPECT_EQ(request({{"action", "status"}})["scriptText"], "One\nTwo\nThree and four");
  xdotool({"key", "ctrl+z"});
  EXPECT_EQ(panel().text(), "One\nTwo\nThree and fou") << "undo takes back the last key";
}

TEST_F(PrompterInput, UndoNeverGoesBackBeyondTheTextItWasGiven) {
  start("Loaded script");
  show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_has_focus(panel().textView()); }));
  xdotool({"key", "ctrl+z"});
  EXPECT_EQ(panel().text(), "Loaded script") << "nothing to undo yet";
  xdotool({"type", "--delay", "20", "!"});
  xdotool({"key", "ctrl+z", "ctrl+z", "ctrl+z"});
  EXPECT_EQ(panel().text(), "Loaded script");
  EXPECT_EQ(store->value("script"), Json("Loaded script"));
  // A script sent from outside starts the history anew.
  request({{"action", "script"}, {"text", "Sent"}});
  xdotool({"key", "ctrl+z"});
  EXPECT_EQ(panel().text(), "Sent");
  EXPECT_EQ(store->value("script"), Json("Sent"));
}

TEST_F(PrompterInput, TypingBeyondTheLimitsIsRefused) {
  std::string full;
  while (full.size() + 64 <= kScriptLimits.bytes) full += std::string(63, 'f') + "\n";
  std::string longLine;
  while (longLine.size() + 5 <= kScriptLimits.paragraphBytes) longLine += "line ";
  longLine.resize(kScriptLimits.paragraphBytes, 'l');
  const std::string longWord(kScriptLimits.runBytes, 'w');
  for (const std::string& script : {full, "Short\n" + longLine, "A " + longWord}) {
    start(script);
    show();
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_has_focus(panel().textView()); }));
    xdotool({"key", "ctrl+End", "BackSpace"});
    xdotool({"type", "--delay", "20", "xy"});
    // One character came back; the second did not fit.
    std::string expected = script;
    expected.back() = 'x';
    EXPECT_EQ(panel().text(), expected);
    EXPECT_EQ(store->value("script"), Json(expected));
    recorder.reset();
    pumpFor(50ms);
  }
}

TEST_F(PrompterInput, AShortPressPlacesTheInsertionPointALongerOneMovesThePanel) {
  start("One\nTwo\nThree");
  show();
  request({{"action", "prompt"}, {"playing", true}});
  ASSERT_EQ(cursorOffset(), 13);
  const Rect before = *host->prompter.prompterFrame();

  // Left of "One": a click, even moved 4 px, stops the play and puts the
  // insertion point at the start.
  pressAndMove(22, 30, 4, 0);
  EXPECT_EQ(cursorOffset(), 0);
  EXPECT_EQ(*host->prompter.prompterFrame(), before);
  EXPECT_EQ(request({{"action", "status"}})["playing"], false);

  // Moved 36 px, the panel follows the pointer and the insertion point
  // stays where it was.
  request({{"action", "prompt"}, {"playing", true}});
  pressAndMove(22, 70, 30, 20);
  EXPECT_EQ(cursorOffset(), 0);
  EXPECT_EQ(*host->prompter.prompterFrame(), (Rect{before.x + 30, before.y - 20, before.width, before.height}));
  EXPECT_EQ(request({{"action", "status"}})["playing"], false) << "a drag stops the play too";
  ASSERT_TRUE(pumpUntil([&] { return xGeometry()[0] == int(before.x) + 30; })) << xGeometry()[0];
}

}  // namespace
}  // namespace fv
