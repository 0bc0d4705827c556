// The screen stream on X servers of its own: Xvfb (with and without the
// extensions it needs, with openbox as a reparenting window manager) and
// Xorg's dummy driver for a display that goes away. Windows of other
// processes come from screen_test_window; windows of ours are made in this
// process, with xcb and with GTK.

// GoogleTest before GTK and Xlib, whose macros clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <gst/gst.h>
#include <gtk/gtk.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/desktop/screens.hpp"
#include "platform/media/screen_stream.hpp"
#include "platform/media/screen_test_support.hpp"
#include "platform/media/screen_xcb.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

// Colours are written as 0xRRGGBB, the same order Pixels::at returns, so a frame pixel can be
// compared with these directly.
constexpr std::uint32_t kBlack = 0x000000, kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff,
                        kYellow = 0xffff00, kMagenta = 0xff00ff, kCyan = 0x00ffff;

// One pixel of a BGRx frame as 0xRRGGBB.
struct Pixels {
  // The Sample copy kept in `sample` holds the buffer for as long as the mapping lasts; a sample
  // with no video size gives width and height 0, so count() scans nothing.
  explicit Pixels(const Sample& s) : sample(s) {
    auto size = s.videoSize();
    width = size ? size->width : 0;
    height = size ? size->height : 0;
    gst_buffer_map(s.buffer(), &map, GST_MAP_READ);
  }
  ~Pixels() { gst_buffer_unmap(sample.buffer(), &map); }
  std::uint32_t at(int x, int y) const {
    // Rows are assumed to be exactly width * 4 bytes with no padding, which matches the stream's
    // frames of outputWidth * outputHeight * 4 bytes. Example: (3, 2) in a 400-wide frame starts
    // at byte (2 * 400 + 3) * 4 = 3212, and the bytes there are blue, green, red, then the fourth
    // byte.
    const std::uint8_t* p = map.data + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
  // The fourth byte of the pixel; the exclusion test requires 255 wherever a composed frame is
  // checked.
  std::uint8_t alpha(int x, int y) const { return map.data[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + 3]; }
  // Pixels of a colour anywhere in the frame.
  int count(std::uint32_t rgb) const {
    // Counts by exact equality over the whole frame; the tests compare the result with full areas
    // such as 640 * 480 to prove a colour covers everything.
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(x, y) == rgb;
    return n;
  }
  Sample sample;
  GstMapInfo map{};
  int width = 0, height = 0;
};

// What the stream delivered, on its queue.
struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Nanos> stamps;
  // Holding keeps every delivered frame, so their pool slots stay taken; otherwise only the newest
  // survives, and dropping the older Sample lets its slot go back to the stream.
  std::vector<Sample> held;  // every frame while holding, else the latest
  bool hold = false;
  std::vector<std::string> errors;
  std::atomic<bool> closed{false};
  // Counts handler calls made after the test set `closed`, which it does once stop has returned;
  // it must stay 0.
  std::atomic<int> late{0};  // handler calls after stop returned

  // Runs on the stream's queue. `closed` is read before the lock, so a late call is counted even
  // if it then waits for the mutex.
  void frame(const Sample& s) {
    if (closed) ++late;
    std::lock_guard lock(m);
    stamps.push_back(s.pts().ns);
    if (!hold) held.clear();
    held.push_back(s);
    cv.notify_all();
  }
  void error(const std::string& text) {
    if (closed) ++late;
    std::lock_guard lock(m);
    errors.push_back(text);
    cv.notify_all();
  }
  std::size_t frames() {
    std::lock_guard lock(m);
    return stamps.size();
  }
  // Returns false on timeout; the predicate also guards against spurious wakeups and against
  // frames that arrived before the wait began.
  bool waitFrames(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, timeout, [&] { return stamps.size() >= n; });
  }
  bool waitError(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, timeout, [&] { return !errors.empty(); });
  }
  Sample latest() {
    std::lock_guard lock(m);
    return held.empty() ? Sample() : held.back();
  }
  // The next frame after the n-th, or an empty sample when none comes.
  Sample after(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    // Waits for at least n + 1 frames; if several came meanwhile, this returns the newest, not
    // necessarily the (n+1)-th.
    if (!waitFrames(n + 1, timeout)) return {};
    return latest();
  }
};

class ScreenStreamTest : public ::testing::Test {
 protected:
  // The stream stops first, so nothing reaches the sink and the server's later death is never
  // reported as an error. The empty synchronous task lets blocks queued before it finish before
  // the windows, the test connection, openbox and the server go, in that order.
  void TearDown() override {
    stream_.stop();
    queue_.sync([] {});
    foreign_.clear();
    own_.clear();
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
    openbox_.stop();
    server_.stop();
  }

  // Xvfb with a black root, so the background is known.
  void startXvfb(std::vector<std::string> extra = {}, int width = 640, int height = 480) {
    // A 24-bit screen of the given size; -noreset keeps the server from resetting when its last
    // client leaves, so the repeated start and stop of streams do not reset it.
    std::vector<std::string> args = {"Xvfb", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-br", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Setting DISPLAY points xcb_connect(nullptr), the stream's own connection, shareableContent
    // and the child processes at this server.
    setenv("DISPLAY", screentest::startServer(server_, args).c_str(), 1);
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
  }

  // openbox, once it has set itself up (it names its check window last).
  void startOpenbox() {
    openbox_ = Child({"openbox", "--sm-disable"});
    // Polls the root's check-window property every 50 ms until it holds exactly one 32-bit window
    // ID (4 bytes), for up to 10 s.
    const xcb_atom_t check = screen::internAtom(c_, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto property = screen::own(xcb_get_property_reply(
          c_, xcb_get_property(c_, false, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
      if (property && xcb_get_property_value_length(property.get()) == 4) break;
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "openbox did not start";
      std::this_thread::sleep_for(50ms);
    }
  }

  // A window of another process; override-redirect keeps it where it is
  // under a window manager.
  Child& foreign(int x, int y, int width, int height, std::uint32_t rgb) {
    foreign_.push_back(screentest::foreignWindow(FV_SCREEN_TEST_WINDOW, x, y, width, height, rgb));
    return foreign_.back();
  }
  static void command(Child& window, const std::string& line) {
    // Child helper protocol: one command line out and an "ok" line back; the tests use "lower",
    // "color RRGGBB" and "animate".
    window.send(line);
    ASSERT_EQ(window.readLine(), "ok") << line;
  }

  screentest::SolidWindow& own(int x, int y, int width, int height, std::uint32_t rgb, bool overrideRedirect = false) {
    // Made on the test's own connection, so the window belongs to this process and the stream must
    // leave it out.
    own_.push_back(std::make_unique<screentest::SolidWindow>(c_, x, y, width, height, rgb, overrideRedirect));
    return *own_.back();
  }

  // Static, so it uses EXPECT rather than ASSERT and falls back to a default-constructed display
  // when none is listed.
  static ShareableDisplay firstDisplay() {
    ShareableContent content = shareableContent();
    EXPECT_FALSE(content.displays.empty());
    return content.displays.empty() ? ShareableDisplay{} : content.displays.front();
  }

  void start(Rect points, int width, int height, bool cursor = false, std::uint32_t display = 0) {
    ScreenStreamConfig config;
    // A display number of 0 means the first listed display, so the bad-request test passes a real
    // number explicitly.
    config.displayNumber = display ? display : firstDisplay().displayNumber;
    config.sourceRect = points;
    config.outputWidth = width;
    config.outputHeight = height;
    config.showsCursor = cursor;
    // Both handlers run on queue_ and only forward into the sink.
    stream_.start(config, queue_, [this](const Sample& s) { sink_.frame(s); },
                  [this](const std::string& e) { sink_.error(e); });
  }

  void pointerTo(int x, int y) {
    // xdotool must exit 0; the round trip on the test's connection follows the move before the
    // caller looks at frames.
    auto r = testing::runProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    screentest::roundTrip(c_);
  }

  Child server_, openbox_;
  xcb_connection_t* c_ = nullptr;
  std::list<Child> foreign_;  // stable references
  std::vector<std::unique_ptr<screentest::SolidWindow>> own_;
  Sink sink_;
  SerialQueue queue_{"screen-test-samples"};
  ScreenStream stream_;
};

// --- displays ------------------------------------------------------------

// An XSettings manager of our own that publishes a window scale.
void publishWindowScale(xcb_connection_t* c, std::int32_t scale) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // A 1×1 input-only window serves as the settings owner; it disappears when this connection
  // closes, which also drops the selection.
  const xcb_window_t owner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = "Gdk/WindowScalingFactor";
  std::vector<std::uint8_t> data = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // LSB, serial 1, one setting
  // The setting's header as the parser test builds it in low-first order: type 0 (the type the
  // numeric cases use), one pad byte, then the name length in two bytes, low byte first.
  data.insert(data.end(), {0, 0, std::uint8_t(name.size()), 0});
  data.insert(data.end(), name.begin(), name.end());
  while (data.size() % 4) data.push_back(0);
  data.insert(data.end(), {0, 0, 0, 0});  // last change
  // The scale as four bytes, low byte first: 2 becomes 02 00 00 00.
  for (int i = 0; i < 4; ++i) data.push_back(std::uint8_t(std::uint32_t(scale) >> (8 * i)));
  const xcb_atom_t settings = screen::internAtom(c, "_XSETTINGS_SETTINGS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner, settings, settings, 8, std::uint32_t(data.size()), data.data());
  // The property is written before ownership is taken, so a reader that finds the owner also finds
  // the data.
  xcb_set_selection_owner(c, owner, screen::internAtom(c, "_XSETTINGS_S0"), XCB_CURRENT_TIME);
  // The round trip makes the server apply all these requests before shareableContent reads them.
  screentest::roundTrip(c);
}

TEST_F(ScreenStreamTest, ListsTheDisplayWithItsNumberAndScale) {
  startXvfb({}, 800, 600);
  struct Case {
    const char* gdkScale;  // nullptr: unset
    std::int32_t xsettings;  // 0: no manager
    int scale;
  };
  // The cases: no override gives 1; GDK_SCALE=2 gives 2; an XSettings scale of 2 gives 2;
  // GDK_SCALE=1 with XSettings 3 gives 1, so the environment wins over the settings manager.
  for (const Case& k : {Case{nullptr, 0, 1}, Case{"2", 0, 2}, Case{nullptr, 2, 2}, Case{"1", 3, 1}}) {
    SCOPED_TRACE(std::string("GDK_SCALE=") + (k.gdkScale ? k.gdkScale : "unset") + " xsettings " +
                 std::to_string(k.xsettings));
    if (k.gdkScale)
      setenv("GDK_SCALE", k.gdkScale, 1);
    else
      unsetenv("GDK_SCALE");
    xcb_connection_t* manager = nullptr;
    if (k.xsettings) {
      manager = xcb_connect(nullptr, nullptr);
      publishWindowScale(manager, k.xsettings);
    }
    const ShareableContent content = shareableContent();
    // Disconnecting removes the owner window and its selection, so the next case starts without a
    // manager.
    if (manager) xcb_disconnect(manager);
    ASSERT_EQ(content.displays.size(), 1u);
    const ShareableDisplay& d = content.displays.front();
    // Xvfb's one RandR output.
    EXPECT_EQ(d.outputName, "screen");
    EXPECT_EQ(d.displayNumber, displayNumberForOutput("screen"));
    EXPECT_EQ(d.pixelX, 0);
    EXPECT_EQ(d.pixelY, 0);
    EXPECT_EQ(d.pixelWidth, 800);
    EXPECT_EQ(d.pixelHeight, 600);
    EXPECT_EQ(d.scale, k.scale);
    // Points are pixels divided by the scale: 800 × 600 at scale 2 is 400 × 300.
    EXPECT_EQ(d.pointSize(), (Size{800.0 / k.scale, 600.0 / k.scale}));
    ASSERT_TRUE(d.modePixels.has_value());
    EXPECT_EQ(*d.modePixels, (VideoSize{800, 600}));
    EXPECT_TRUE(content.ownWindowsExcludable);
  }
  // Cleared so the variable does not leak into later tests in the same process.
  unsetenv("GDK_SCALE");
}

TEST(ScreenXSettings, ReadsTheWindowScaleFromTheSettingsData) {
  // Builds one setting: type, a pad byte, the name length in the requested byte order, the name
  // padded to four bytes, a fixed four-byte field, then the value bytes.
  auto setting = [](std::uint8_t type, const std::string& name, std::vector<std::uint8_t> value, bool msb) {
    std::vector<std::uint8_t> d = {type, 0};
    const auto n = std::uint16_t(name.size());
    if (msb)
      d.insert(d.end(), {std::uint8_t(n >> 8), std::uint8_t(n)});
    else
      d.insert(d.end(), {std::uint8_t(n), std::uint8_t(n >> 8)});
    d.insert(d.end(), name.begin(), name.end());
    while (d.size() % 4) d.push_back(0);
    d.insert(d.end(), {0, 0, 0, 7});
    d.insert(d.end(), value.begin(), value.end());
    return d;
  };
  auto card32 = [](std::uint32_t v, bool msb) {
    std::vector<std::uint8_t> b(4);
    // Example: 2 low first is 02 00 00 00; high first it is 00 00 00 02.
    for (int i = 0; i < 4; ++i) b[msb ? 3 - i : i] = std::uint8_t(v >> (8 * i));
    return b;
  };
  auto blob = [&](bool msb, const std::vector<std::vector<std::uint8_t>>& settings) {
    // The first byte marks the byte order, as in publishWindowScale; the serial and the setting
    // count follow in the same order.
    std::vector<std::uint8_t> d = {std::uint8_t(msb), 0, 0, 0};
    auto serial = card32(9, msb), count = card32(std::uint32_t(settings.size()), msb);
    d.insert(d.end(), serial.begin(), serial.end());
    d.insert(d.end(), count.begin(), count.end());
    for (const auto& s : settings) d.insert(d.end(), s.begin(), s.end());
    return d;
  };
  // A length, then the string padded to four bytes; "Adwaita-dark" is 12 bytes and needs no
  // padding.
  auto text = [&](const std::string& s, bool msb) {
    auto v = card32(std::uint32_t(s.size()), msb);
    v.insert(v.end(), s.begin(), s.end());
    while (v.size() % 4) v.push_back(0);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::optional<int> scale;
  };
  const bool lsb = false, msb = true;
  std::vector<std::uint8_t> truncated = blob(lsb, {setting(0, "Gdk/WindowScalingFactor", card32(2, lsb), lsb)});
  // Cutting two bytes leaves the scale value only half present, which the parser must reject.
  truncated.resize(truncated.size() - 2);
  // The parser must step over text and colour settings of other sizes to find the scale, and must
  // give nullopt for a missing, zero, truncated, header-less or unknown-type setting.
  const Case cases[] = {
      {"alone", blob(lsb, {setting(0, "Gdk/WindowScalingFactor", card32(2, lsb), lsb)}), 2},
      {"big-endian", blob(msb, {setting(0, "Gdk/WindowScalingFactor", card32(3, msb), msb)}), 3},
      {"after a text, a colour and another number",
       blob(lsb, {setting(1, "Net/ThemeName", text("Adwaita-dark", lsb), lsb),
                  setting(2, "Gtk/Color", {1, 0, 2, 0, 3, 0, 4, 0}, lsb),
                  setting(0, "Xft/DPI", card32(98304, lsb), lsb),
                  setting(0, "Gdk/WindowScalingFactor", card32(2, lsb), lsb)}),
       2},
      {"missing", blob(lsb, {setting(0, "Xft/DPI", card32(98304, lsb), lsb)}), std::nullopt},
      {"zero", blob(lsb, {setting(0, "Gdk/WindowScalingFactor", card32(0, lsb), lsb)}), std::nullopt},
      {"truncated", truncated, std::nullopt},
      {"no header", {0, 0, 0}, std::nullopt},
      {"unknown type", blob(lsb, {setting(7, "Gdk/WindowScalingFactor", card32(2, lsb), lsb)}), std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(screen::xsettingsWindowScale(k.data), k.scale) << k.what;
}

// --- exclusion -----------------------------------------------------------

// A GTK popup of ours painted in one colour.
struct GtkSquare {
  GtkSquare(int x, int y, int width, int height, std::uint32_t rgb) : rgb(rgb) {
    // A GTK popup; the draw handler paints its whole area in one colour.
    window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_set_size_request(window, width, height);
    gtk_widget_set_app_paintable(window, TRUE);
    // The unary + turns the captureless lambda into a plain function pointer so G_CALLBACK can
    // take it; `this` arrives as the third argument.
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       auto* square = static_cast<GtkSquare*>(self);
                       cairo_set_source_rgb(cr, (square->rgb >> 16) / 255.0, ((square->rgb >> 8) & 0xff) / 255.0,
                                            (square->rgb & 0xff) / 255.0);
                       cairo_paint(cr);
                       square->drawn = true;
                       return TRUE;
                     }),
                     this);
    gtk_widget_show_all(window);
    // Returns once the draw handler has run, then the display sync makes the server hold the
    // painted pixels before any capture.
    runMainUntil([&] { return drawn; });
    gdk_display_sync(gdk_display_get_default());
  }
  ~GtkSquare() { gtk_widget_destroy(window); }
  GtkWidget* window;
  std::uint32_t rgb;
  bool drawn = false;
};

// The root's pixel at (x, y) as the screen shows it.
std::uint32_t screenPixel(xcb_connection_t* c, int x, int y) {
  // Reads one pixel of the root in the same blue, green, red byte order as Pixels::at; a failed
  // request gives 0xffffffff, which matches none of the colours the tests wait for.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto image = screen::own(
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                          nullptr));
  if (!image) return 0xffffffff;
  const std::uint8_t* p = xcb_get_image_data(image.get());
  return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

TEST_F(ScreenStreamTest, FramesShowOtherProcessesWindowsAndNoneOfOurs) {
  startXvfb();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  struct Box {
    int x, y, w, h;
    std::uint32_t rgb;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  // Bottom to top: a foreign window, three of ours over it and beside it
  // (a plain one, an override-redirect one, a GTK popup), and a foreign
  // window over one of ours.
  const Box red{40, 40, 200, 150, kRed}, yellow{280, 60, 60, 60, kYellow};
  // Windows of ours: a plain one, an override-redirect one and a GTK popup; the override-redirect
  // flag is passed for the second.
  const Box ours[] = {{120, 80, 200, 150, kGreen}, {20, 160, 80, 60, kBlue}, {200, 180, 100, 80, kMagenta}};
  foreign(red.x, red.y, red.w, red.h, red.rgb);
  own(ours[0].x, ours[0].y, ours[0].w, ours[0].h, ours[0].rgb);
  own(ours[1].x, ours[1].y, ours[1].w, ours[1].h, ours[1].rgb, true);
  GtkSquare gtkWindow(ours[2].x, ours[2].y, ours[2].w, ours[2].h, ours[2].rgb);
  // Created last, so it is stacked over the green window; (300, 100) lies in both and must read
  // yellow.
  foreign(yellow.x, yellow.y, yellow.w, yellow.h, yellow.rgb);

  Child compositor;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  struct Setting {
    const char* what;
    std::function<void()> enter;
    // What the screen shows where no window is; under our windows the
    // stream never saw the background and shows black.
    std::uint32_t background;
  };
  // Each setting changes the server before the stream starts; xcompmgr stays running from the
  // second setting until the third one stops it.
  const Setting settings[] = {
      {"no compositing manager", [] {}, kBlack},
      {"a compositing manager",
       [&] {
         compositor = Child({"xcompmgr"});
         // It paints the root grey once it runs.
         const auto end = std::chrono::steady_clock::now() + 10s;
         // (5, 5) is under no window, so grey there shows xcompmgr has painted the root; the wait
         // gives up after 10 s.
         while (screenPixel(c_, 5, 5) != 0x808080 && std::chrono::steady_clock::now() < end)
           std::this_thread::sleep_for(20ms);
       },
       0x808080},
      {"the composite overlay window over everything",
       [&] {
         compositor.stop();
         // The Composite version is queried first, before the overlay request; the reply is freed
         // unused.
         std::free(xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr));
         // Asking for the overlay window maps it over everything, which the viewable check below
         // confirms.
         auto overlay = screen::own(
             xcb_composite_get_overlay_window_reply(c_, xcb_composite_get_overlay_window(c_, root), nullptr));
         ASSERT_TRUE(overlay);
         auto attributes = screen::own(xcb_get_window_attributes_reply(
             c_, xcb_get_window_attributes(c_, overlay->overlay_win), nullptr));
         ASSERT_TRUE(attributes);
         ASSERT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
       },
       kBlack},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.what);
    setting.enter();
    // Clearing the stamps makes waitFrames(1) wait for a frame of this stream rather than count
    // one from the previous setting.
    sink_.stamps.clear();
    start({0, 0, 400, 300}, 400, 300);
    ASSERT_TRUE(sink_.waitFrames(1));
    Pixels frame(sink_.latest());
    // The Pixels object keeps its sample, so the frame stays readable after stop.
    stream_.stop();
    ASSERT_EQ(frame.width, 400);
    ASSERT_EQ(frame.height, 300);
    for (const Box& mine : ours) EXPECT_EQ(frame.count(mine.rgb), 0) << std::hex << mine.rgb;
    int wrong = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        const bool underOurs = std::any_of(std::begin(ours), std::end(ours), [&](const Box& b) { return b.contains(x, y); });
        // Expected colour by stacking: yellow over red over ours. Where only our windows covered
        // the screen, black; elsewhere the setting's background. Example: (30, 200) is inside blue
        // only and must be black; (150, 100) is in red and green and must be red.
        const std::uint32_t want = yellow.contains(x, y) ? kYellow
                                   : red.contains(x, y)  ? kRed
                                   : underOurs           ? kBlack
                                                         : setting.background;
        if (frame.at(x, y) != want || frame.alpha(x, y) != 255) {
          // Reports at most the first five wrong pixels, but counts all of them.
          if (++wrong <= 5) ADD_FAILURE() << "at (" << x << ", " << y << ") " << std::hex << frame.at(x, y);
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ScreenStreamTest, AFrameOfOursUnderAReparentingWindowManagerIsLeftOutToo) {
  startXvfb();
  // A foreign window fills the whole screen before openbox starts; "lower" later puts it under our
  // framed window.
  Child& red = foreign(0, 0, 640, 480, kRed);
  startOpenbox();
  screentest::SolidWindow& mine = own(100, 100, 200, 120, kGreen);
  command(red, "lower");
  // openbox put our window into a frame of its own.
  auto tree = screen::own(xcb_query_tree_reply(c_, xcb_query_tree(c_, mine.id()), nullptr));
  ASSERT_TRUE(tree);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  // A parent other than the root shows that openbox reparented our window into its frame.
  ASSERT_NE(tree->parent, root);
  // On the screen, the frame and our window cover part of the red.
  auto screenImage = screen::own(xcb_get_image_reply(
      c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 640, 480, ~0u), nullptr));
  ASSERT_TRUE(screenImage);
  const auto* bytes = xcb_get_image_data(screenImage.get());
  int notRed = 0;
  for (int i = 0; i < 640 * 480; ++i)
    notRed += (std::uint32_t(bytes[i * 4 + 2]) << 16 | std::uint32_t(bytes[i * 4 + 1]) << 8 | bytes[i * 4]) != kRed;
  // The screen itself shows at least the 200 × 120 pixels of our window plus its frame over the
  // red, so the all-red frame below proves both were left out.
  ASSERT_GT(notRed, 200 * 120);

  start({0, 0, 640, 480}, 640, 480);
  ASSERT_TRUE(sink_.waitFrames(1));
  Pixels frame(sink_.latest());
  EXPECT_EQ(frame.count(kRed), 640 * 480);
}

// --- geometry ------------------------------------------------------------

TEST_F(ScreenStreamTest, OutputHasExactlyTheRequestedSizeAndShowsTheRectangle) {
  struct Case {
    const char* what;
    const char* gdkScale;
    Rect points;
    int width, height;
  };
  const Case cases[] = {
      {"one to one", "1", {100, 50, 200, 100}, 200, 100},
      {"enlarged, other aspect", "1", {100, 50, 200, 100}, 320, 240},
      {"reduced", "1", {0, 0, 640, 480}, 160, 120},
      {"fractional origin", "1", {10.5, 20.25, 300, 200}, 300, 200},
      {"beyond the display's edge", "1", {500, 380, 200, 150}, 100, 75},
      {"points at scale 2", "2", {20, 20, 250, 100}, 500, 200},
  };
  startXvfb();
  // Red left of x = 320, blue right of it.
  foreign(0, 0, 320, 480, kRed);
  // The screen splits at x = 320: red on the left, blue on the right.
  foreign(320, 0, 320, 480, kBlue);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Set before start, since the stream fixes its scale when it starts.
    setenv("GDK_SCALE", k.gdkScale, 1);
    const int scale = std::atoi(k.gdkScale);
    sink_.stamps.clear();
    start(k.points, k.width, k.height);
    ASSERT_TRUE(sink_.waitFrames(1));
    Sample sample = sink_.latest();
    stream_.stop();
    ASSERT_EQ(sample.videoSize(), (VideoSize{k.width, k.height}));
    ASSERT_EQ(gst_buffer_get_size(sample.buffer()), std::size_t(k.width) * std::size_t(k.height) * 4);
    Pixels frame(sample);
    // Every output pixel whose centre maps well inside one colour has it.
    int checked = 0;
    for (int v = 0; v < k.height; v += 5)
      for (int u = 0; u < k.width; u += 5) {
        // Maps the centre of output pixel (u, v) to screen pixels. Example, scale 2: u = 0 gives
        // (20 + 0.5 * 250 / 500) * 2 = 40.5, which is red.
        const double x = (k.points.x + (u + 0.5) * k.points.width / k.width) * scale;
        const double y = (k.points.y + (v + 0.5) * k.points.height / k.height) * scale;
        // The tolerance is 3 screen pixels times the points per output pixel, at least 1; in the
        // reduced case 640 / 160 = 4 gives 12 pixels.
        const double margin = 3 * scale * std::max(k.points.width / k.width, 1.0);
        std::optional<std::uint32_t> want;
        // Past the display's edge the frame is black. Example, beyond the edge: u = 95 maps to 500
        // + 95.5 * 2 = 691 ≥ 643. Pixels near a colour boundary get no expected colour and are
        // skipped.
        if (x >= 640 + margin || y >= 480 + margin)
          want = kBlack;
        else if (x < 320 - margin && y < 480 - margin)
          want = kRed;
        else if (x > 320 + margin && x < 640 - margin && y < 480 - margin)
          want = kBlue;
        if (!want) continue;
        ++checked;
        ASSERT_EQ(frame.at(u, v), *want) << "output (" << u << ", " << v << ") from (" << x << ", " << y << ")";
      }
    // Ensures the sampling grid checked more than 100 pixels in each case.
    EXPECT_GT(checked, 100);
  }
  unsetenv("GDK_SCALE");
}

// --- cursor --------------------------------------------------------------

TEST_F(ScreenStreamTest, DrawsTheCursorWhenAskedAndFollowsItsMoves) {
  startXvfb();
  foreign(0, 0, 300, 300, kRed);
  // The pointer at (100, 100) is at (50, 50) inside the captured rectangle.
  pointerTo(100, 100);
  for (bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "with cursor" : "without cursor");
    sink_.stamps.clear();
    start({50, 50, 100, 100}, 100, 100, cursor);
    ASSERT_TRUE(sink_.waitFrames(1));
    {
      Pixels frame(sink_.latest());
      const int notRed = 100 * 100 - frame.count(kRed);
      if (cursor) {
        EXPECT_GT(notRed, 20);
        // Drawn at its hot spot, (50, 50) in the frame.
        int near = 0;
        // Every pixel that is not red must lie within this 20 × 20 box around the hot spot.
        for (int y = 40; y < 60; ++y)
          for (int x = 40; x < 60; ++x) near += frame.at(x, y) != kRed;
        EXPECT_EQ(near, notRed);
      } else {
        EXPECT_EQ(notRed, 0);
      }
    }
    if (cursor) {
      // A move makes a frame, with the cursor in its new place.
      pointerTo(120, 130);
      // Needs a second frame after the move; the new hot spot is (70, 80), and the box below spans
      // it and the 20 rows beneath.
      Sample moved = sink_.after(1);
      ASSERT_FALSE(moved.empty());
      Pixels frame(moved);
      int near = 0;
      for (int y = 70; y < 90; ++y)
        for (int x = 60; x < 80; ++x) near += frame.at(x, y) != kRed;
      EXPECT_EQ(near, 100 * 100 - frame.count(kRed));
      EXPECT_GT(near, 20);
    }
    stream_.stop();
  }
}

// --- pacing --------------------------------------------------------------

TEST_F(ScreenStreamTest, FramesComeOnlyAfterAChangeInTheRectangle) {
  startXvfb();
  Child& inside = foreign(20, 20, 100, 100, kRed);
  Child& outside = foreign(400, 300, 100, 100, kBlue);
  // The cursor is on but outside the rectangle, so pointer checks run without producing frames.
  pointerTo(600, 450);
  start({0, 0, 200, 200}, 200, 200, true);
  ASSERT_TRUE(sink_.waitFrames(1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink_.frames(), 1u) << "an idle screen";

  // A repaint and a pointer move, both outside the rectangle, must not produce a frame.
  command(outside, "color 00ffff");
  pointerTo(620, 460);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(sink_.frames(), 1u) << "changes outside the rectangle";

  // (50, 50) lies in the inside window (20 to 120), so the next frame shows the new colour there.
  command(inside, "color 00ff00");
  Sample changed = sink_.after(1);
  ASSERT_FALSE(changed.empty()) << "damage inside";
  EXPECT_EQ(Pixels(changed).at(50, 50), kGreen);

  pointerTo(150, 150);
  EXPECT_FALSE(sink_.after(2).empty()) << "the cursor moving in";
  // After the quiet wait exactly three frames must exist: the first, the damage and the cursor.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink_.frames(), 3u);
}

TEST_F(ScreenStreamTest, AtMostOneFramePerThirtiethOfASecondStampedOnTheHostClock) {
  startXvfb();
  Child& busy = foreign(0, 0, 200, 200, kRed);
  // "animate" keeps repainting, so the stream is limited only by its frame interval.
  command(busy, "animate");
  const Nanos before = hostNow();
  start({0, 0, 200, 200}, 200, 200);
  ASSERT_TRUE(sink_.waitFrames(12));
  stream_.stop();
  const Nanos after = hostNow();
  EXPECT_EQ(sink_.latest().kind(), SampleKind::screen);
  // The stream has stopped, so the stamps can be read under the sink's lock without changing
  // further.
  std::lock_guard lock(sink_.m);
  EXPECT_GE(sink_.stamps.front(), before);
  EXPECT_LE(sink_.stamps.back(), after);
  for (std::size_t i = 1; i < sink_.stamps.size(); ++i)
    EXPECT_GE(sink_.stamps[i] - sink_.stamps[i - 1], ScreenStream::kMinimumFrameInterval) << i;
  // The host clock maps a host time to itself.
  EXPECT_EQ(ScreenStream::clock().toHost(MediaTime::nanos(before)), MediaTime::nanos(before));
}

TEST_F(ScreenStreamTest, CaptureWaitsWhileTheReceiverHoldsAllFiveFrames) {
  startXvfb();
  Child& busy = foreign(0, 0, 200, 200, kRed);
  command(busy, "animate");
  // Holding keeps every frame's buffer alive, so all kQueueDepth slots become taken.
  sink_.hold = true;
  start({0, 0, 200, 200}, 200, 200);
  ASSERT_TRUE(sink_.waitFrames(ScreenStream::kQueueDepth));
  std::this_thread::sleep_for(400ms);
  // With all slots held, 400 ms of animation must bring no further frame.
  EXPECT_EQ(sink_.frames(), std::size_t(ScreenStream::kQueueDepth));
  {
    // Five frames, five buffers.
    std::lock_guard lock(sink_.m);
    std::set<const void*> memory;
    // Distinct memory for each held frame shows that each frame occupies its own slot.
    for (const Sample& s : sink_.held) memory.insert(gst_buffer_peek_memory(s.buffer(), 0));
    EXPECT_EQ(memory.size(), std::size_t(ScreenStream::kQueueDepth));
  }
  // Done on the queue so it cannot race a handler; dropping the samples frees their slots and
  // capture resumes, reaching three more frames.
  queue_.sync([&] {
    std::lock_guard lock(sink_.m);
    sink_.held.clear();
    sink_.hold = false;
  });
  EXPECT_TRUE(sink_.waitFrames(ScreenStream::kQueueDepth + 3));
}

// --- stop ----------------------------------------------------------------

TEST_F(ScreenStreamTest, NoHandlerRunsAfterStopAndFramesOutliveTheStream) {
  startXvfb();
  Child& busy = foreign(0, 0, 200, 200, kRed);
  command(busy, "animate");
  start({0, 0, 200, 200}, 200, 200);
  ASSERT_TRUE(sink_.waitFrames(4));
  // A slow receiver: frames queue up behind it when stop comes.
  queue_.async([] { std::this_thread::sleep_for(200ms); });
  // A sleeping task occupies the queue, so frames queued behind it are still pending when stop
  // returns; the gate must turn them into no-ops.
  stream_.stop();
  sink_.closed = true;
  Sample kept = sink_.latest();
  std::this_thread::sleep_for(200ms);
  queue_.sync([] {});
  EXPECT_EQ(sink_.late.load(), 0);
  EXPECT_TRUE(sink_.errors.empty());
  EXPECT_FALSE(stream_.running());

  {
    // The stream and its connection are gone; the frame's memory is not.
    ScreenStream gone;
    (void)gone;
  }
  // Read after a stream was destroyed; the kept sample's memory must still hold a uniform frame.
  Pixels frame(kept);
  EXPECT_EQ(frame.count(frame.at(0, 0)), 200 * 200);
  // A second stop with no session returns at once.
  stream_.stop();  // again: nothing
}

TEST_F(ScreenStreamTest, AHandlerMayStopItsOwnStream) {
  startXvfb();
  Child& busy = foreign(0, 0, 100, 100, kRed);
  command(busy, "animate");
  std::atomic<int> calls{0};
  ScreenStreamConfig config;
  config.displayNumber = firstDisplay().displayNumber;
  config.sourceRect = {0, 0, 100, 100};
  config.outputWidth = config.outputHeight = 100;
  // stop runs on the queue thread inside the handler; the gate skips waiting for that running
  // handler, and frames queued behind it call nothing, so `calls` stays at 1.
  stream_.start(config, queue_, [&](const Sample&) {
    ++calls;
    stream_.stop();
  }, [](const std::string&) {});
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (calls == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  queue_.sync([] {});
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(stream_.running());
}

// --- refusals and failures -------------------------------------------------

TEST_F(ScreenStreamTest, RefusesToStartWhereItCannotKeepOurWindowsOut) {
  for (const char* extension : {"X-Resource", "Composite"}) {
    SCOPED_TRACE(extension);
    // Disabling either extension makes our windows impossible to tell apart, and start must refuse
    // with that reason.
    startXvfb({"-extension", extension});
    const ShareableContent content = shareableContent();
    EXPECT_FALSE(content.ownWindowsExcludable);
    ASSERT_EQ(content.displays.size(), 1u);
    try {
      start({0, 0, 100, 100}, 100, 100);
      ADD_FAILURE() << "started";
    } catch (const ScreenStreamError& e) {
      EXPECT_EQ(e.reason(), ScreenStreamError::Reason::ownWindowsNotExcludable) << e.what();
    }
    EXPECT_FALSE(stream_.running());
    // Each iteration needs a fresh server; nulling c_ keeps TearDown from disconnecting twice.
    xcb_disconnect(c_);
    c_ = nullptr;
    server_.stop();
  }
}

TEST_F(ScreenStreamTest, RefusesBadRequestsWithAClearError) {
  startXvfb();
  const std::uint32_t display = firstDisplay().displayNumber;
  struct Case {
    const char* what;
    std::uint32_t display;
    Rect points;
    int width, height;
    const char* text;  // nullptr: any text
  };
  const double nan = std::nan("");
  // Only the unknown display has a fixed text; the other cases need just a non-empty message.
  const Case cases[] = {
      {"unknown display", display + 1, {0, 0, 100, 100}, 100, 100, "display_missing"},
      {"empty rectangle", display, {0, 0, 0, 100}, 100, 100, nullptr},
      {"not a number", display, {nan, 0, 100, 100}, 100, 100, nullptr},
      {"no output", display, {0, 0, 100, 100}, 0, 100, nullptr},
      {"huge output", display, {0, 0, 100, 100}, 100000, 100, nullptr},
      {"outside the display", display, {700, 0, 100, 100}, 100, 100, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    try {
      start(k.points, k.width, k.height, false, k.display);
      ADD_FAILURE() << "started";
      // Reached only if start wrongly succeeded; the stream is stopped so the next case can start.
      stream_.stop();
    } catch (const ScreenStreamError& e) {
      if (k.text) {
        EXPECT_STREQ(e.what(), k.text);
      }
      EXPECT_GT(std::strlen(e.what()), 0u);
    }
    EXPECT_FALSE(stream_.running());
  }
  // And none of them left the stream unable to start.
  start({0, 0, 100, 100}, 100, 100);
  // After all the refused starts, a valid start must still deliver a frame.
  EXPECT_TRUE(sink_.waitFrames(1));
}

TEST_F(ScreenStreamTest, ALostConnectionEndsTheStreamWithOneError) {
  startXvfb();
  foreign(0, 0, 100, 100, kRed);
  start({0, 0, 100, 100}, 100, 100, true);
  ASSERT_TRUE(sink_.waitFrames(1));
  // SIGKILL gives the server no chance to close cleanly; the stream must report the loss exactly
  // once, which the later wait checks.
  server_.kill(SIGKILL);
  ASSERT_TRUE(sink_.waitError());
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(sink_.m);
  ASSERT_EQ(sink_.errors.size(), 1u);
  EXPECT_EQ(sink_.errors.front(), "The connection to the X server was lost");
}

// Two monitors on Xorg's dummy driver; one of them is switched off.
TEST_F(ScreenStreamTest, ADisplayThatGoesAwayEndsTheStreamWithDisplayMissing) {
  testing::ScratchDir dir;
  const std::string display = testsupport::startDummyXorg(
      server_, dir.path(), {{"800x600", "40.00 800 840 968 1056 600 601 605 628 +hsync +vsync"}}, 1600, 600);
  // An empty display name means the server did not come up.
  if (display.empty()) throw std::runtime_error("Xorg did not start");
  setenv("DISPLAY", display.c_str(), 1);
  c_ = xcb_connect(nullptr, nullptr);
  // Adds the mode to DUMMY1, places the two outputs side by side at x = 0 and x = 800, then
  // queries so that DUMMY1 reads as connected.
  for (const std::string args : {"--addmode DUMMY1 800x600", "--output DUMMY0 --mode 800x600 --pos 0x0",
                                 "--output DUMMY1 --mode 800x600 --pos 800x0",
                                 // A query probes the outputs again: DUMMY1 reads as connected.
                                 "--query"}) {
    std::vector<std::string> argv = {"xrandr"};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    auto r = testing::runProcess(argv);
    ASSERT_EQ(r.exitStatus, 0) << args << ": " << r.err;
  }
  const ShareableContent content = shareableContent();
  ASSERT_EQ(content.displays.size(), 2u);
  std::map<std::string, ShareableDisplay> byName;
  // Keyed by output name, so the test does not depend on the order of the displays.
  for (const auto& d : content.displays) byName[d.outputName] = d;
  ASSERT_EQ(byName.count("DUMMY1"), 1u);
  const ShareableDisplay second = byName["DUMMY1"];
  EXPECT_EQ(second.displayNumber, displayNumberForOutput("DUMMY1"));
  EXPECT_EQ(second.pixelX, 800);
  EXPECT_EQ(second.pixelWidth, 800);

  // The rectangle is relative to its display.
  foreign(800, 0, 100, 100, kRed);
  // The window at screen x = 800 is at the second display's origin, so a rectangle at (0, 0)
  // relative to that display shows only red.
  start({0, 0, 100, 100}, 100, 100, false, second.displayNumber);
  ASSERT_TRUE(sink_.waitFrames(1));
  EXPECT_EQ(Pixels(sink_.latest()).count(kRed), 100 * 100);

  // Switching the output off removes the display; the stream must end with exactly one
  // "display_missing".
  auto r = testing::runProcess({"xrandr", "--output", "DUMMY1", "--off"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_TRUE(sink_.waitError());
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(sink_.m);
  ASSERT_EQ(sink_.errors.size(), 1u);
  EXPECT_EQ(sink_.errors.front(), "display_missing");
}

}  // namespace
}  // namespace fv
