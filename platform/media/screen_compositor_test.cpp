// The compositor behind the screen stream, frame by frame on an Xvfb of its
// own: what it leaves on the server when it goes, the direct and the
// composed path and the switch between them, frames that draw only what
// changed against frames drawn whole, and what counts as hidden under a
// see-through window of ours.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <thread>

#include "platform/media/screen_compositor.hpp"
#include "platform/media/screen_test_support.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv::screen {
namespace {

using namespace std::chrono_literals;
using testsupport::Child;

// Colours as 0xRRGGBB, the form Frame::at returns, so counts and comparisons use them as they are.
constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kYellow = 0xffff00,
                        kMagenta = 0xff00ff, kGrey = 0x808080;

// A frame in shared memory the server writes into.
class Frame {
 public:
  // Makes a private SysV segment of width × height × 4 bytes, maps it here and has the server
  // attach it over MIT-SHM. The checked attach is a round trip, so the server holds the segment
  // before IPC_RMID marks it, and the segment goes once both sides detach.
  Frame(xcb_connection_t* c, int width, int height) : c_(c), width_(width), height_(height) {
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    data_ = static_cast<std::uint8_t*>(shmat(id_, nullptr, 0));
    segment_ = xcb_generate_id(c);
    std::free(xcb_request_check(c, xcb_shm_attach_checked(c, segment_, std::uint32_t(id_), 0)));
    shmctl(id_, IPC_RMID, nullptr);
  }
  ~Frame() {
    xcb_shm_detach(c_, segment_);
    shmdt(data_);
  }
  // The compositor gets the server's segment and the local mapping of the same memory, so what the
  // server writes is read back through data_.
  FrameTarget target() const { return {segment_, 0, data_}; }
  // Rows are width × 4 bytes, each pixel blue, green, red and an ignored fourth byte: bytes ff 00
  // 00 read as 0x0000ff, kBlue.
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = data_ + (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
  // Counts exact matches over the whole frame. Tests compare it with width × height to demand one
  // colour everywhere, or with zero to demand that a colour never shows.
  int count(std::uint32_t rgb) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) n += at(x, y) == rgb;
    return n;
  }
  // The first pixel whose colour differs from other's, as "(x, y) a/b".
  std::string firstDifference(const Frame& other) const {
    // Scans row by row, so the pixel reported is the topmost, then the leftmost. Other must be at
    // least this frame's size.
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (at(x, y) != other.at(x, y)) {
          char text[64];
          std::snprintf(text, sizeof text, "(%d, %d) %06x/%06x", x, y, at(x, y), other.at(x, y));
          return text;
        }
    return "";
  }

 private:
  xcb_connection_t* c_;
  int width_, height_;
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

// A see-through window of ours (32-bit visual), painted with Render.
class ArgbWindow {
 public:
  // A rectangle in window coordinates with 16-bit channels: 0xcccc in all four is white at 0.8
  // alpha, since 0xcccc / 0xffff = 0.8.
  struct Fill {
    PixelRect rect;
    std::uint16_t r, g, b, a;  // premultiplied
  };
  // Maps an override-redirect window of depth 32 at rect and waits until it is mapped. It then
  // paints the fills in order with Render's SRC, each replacing what lies under it, so a later
  // fill of zeros cuts a transparent hole in an earlier one.
  ArgbWindow(xcb_connection_t* c, PixelRect rect, std::vector<Fill> fills) : c_(c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_visualid_t visual = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
      if (d.data->depth == 32)
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
          if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) visual = v.data->visual_id;
    if (!visual) throw std::runtime_error("no 32-bit visual");
    const xcb_colormap_t colormap = xcb_generate_id(c);
    // A window whose visual differs from its parent's needs a colormap of that visual and an
    // explicit border pixel, or creation fails with BadMatch.
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    id_ = xcb_generate_id(c);
    // Values follow the order of the mask bits: background 0 (transparent), border 0,
    // override-redirect on, structure events for the MapNotify, then the colormap.
    const std::uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY, colormap};
    xcb_create_window(c, 32, id_, screen->root, std::int16_t(rect.x), std::int16_t(rect.y), std::uint16_t(rect.width),
                      std::uint16_t(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                          XCB_CW_COLORMAP,
                      values);
    xcb_map_window(c, id_);
    const xcb_window_t id = id_;
    // Drawing into an unmapped window leaves nothing, so the fills wait for its MapNotify. The
    // 0x7f mask drops the sent-event bit.
    screentest::waitForEvent(c, [id](const xcb_generic_event_t* e) {
      return (e->response_type & 0x7f) == XCB_MAP_NOTIFY && reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == id;
    });
    // Finds the Render format of the chosen visual, which the picture on the window needs.
    auto formats = own(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    xcb_render_pictformat_t format = 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
      for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
        for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
          if (v.data->visual == visual) format = v.data->format;
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, id_, format, 0, nullptr);
    for (const Fill& f : fills) {
      const xcb_rectangle_t r{std::int16_t(f.rect.x), std::int16_t(f.rect.y), std::uint16_t(f.rect.width),
                              std::uint16_t(f.rect.height)};
      xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, picture, {f.r, f.g, f.b, f.a}, 1, &r);
    }
    xcb_render_free_picture(c, picture);
    // Makes the fills reach the server before the constructor returns and a compositor looks at
    // the window.
    screentest::roundTrip(c);
  }
  ~ArgbWindow() {
    xcb_destroy_window(c_, id_);
    // Nothing waits for a reply here, so the flush sends the destroy at once.
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t id_ = 0;
};

class CompositorTest : public ::testing::Test {
 protected:
  // Windows go first, while their processes' server and this connection still live, then the
  // connection, the compositing manager and last the server.
  void TearDown() override {
    own_.clear();
    foreign_.clear();
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
    compositingManager_.stop();
    server_.stop();
  }

  // Starts an Xvfb of width × height at depth 24 with a black root, no TCP and no reset when
  // clients leave. It points DISPLAY at it, so xcb_connect with no name and the child processes
  // reach it.
  void startXvfb(int width = 640, int height = 480) {
    setenv("DISPLAY",
           screentest::startServer(server_, {"Xvfb", "-screen", "0",
                                             std::to_string(width) + "x" + std::to_string(height) + "x24",
                                             "-nolisten", "tcp", "-br", "-noreset"})
               .c_str(),
           1);
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
  }

  // A window drawn by another process. The list keeps the returned reference valid as more are
  // added.
  Child& foreign(int x, int y, int width, int height, std::uint32_t rgb) {
    foreign_.push_back(screentest::foreignWindow(FV_SCREEN_TEST_WINDOW, x, y, width, height, rgb));
    return foreign_.back();
  }
  // Sends one command line to a foreign window's process and goes on only after it answers "ok".
  static void command(Child& window, const std::string& line) {
    window.send(line);
    ASSERT_EQ(window.readLine(), "ok") << line;
  }
  // A window of this process on the fixture's connection. The unique_ptr keeps the returned
  // reference valid as the vector grows.
  screentest::SolidWindow& own(int x, int y, int width, int height, std::uint32_t rgb) {
    own_.push_back(std::make_unique<screentest::SolidWindow>(c_, x, y, width, height, rgb, true));
    return *own_.back();
  }
  void pointerTo(int x, int y) {
    auto r = testing::runProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }

  // What the stream's loop does before a frame: the events so far, the
  // pointer.
  static void catchUp(Compositor& compositor, const Connection& connection) {
    // The round trip first makes every event caused by the requests so far arrive, so the loop
    // below drains all of them before the cursor is read.
    screentest::roundTrip(connection.get());
    compositor.takeChanges();
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection.get())) {
      compositor.handle(e);
      std::free(e);
    }
    compositor.pollCursor();
  }

  Child server_, compositingManager_;
  xcb_connection_t* c_ = nullptr;
  std::list<Child> foreign_;
  std::vector<std::unique_ptr<screentest::SolidWindow>> own_;
};

// --- resources -------------------------------------------------------------

// Resources of each type that the server holds for the client of connection.
std::map<std::string, int> resourcesOf(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  std::map<std::string, int> counts;
  auto reply = own(xcb_res_query_client_resources_reply(
      c, xcb_res_query_client_resources(c, connection.ownClientBase()), nullptr));
  if (!reply) return counts;
  for (auto it = xcb_res_query_client_resources_types_iterator(reply.get()); it.rem; xcb_res_type_next(&it))
    counts[atomName(c, it.data->resource_type)] = int(it.data->count);
  return counts;
}

// One connection outlives three compositors in turn. Each must hold resources while it lives and
// leave exactly the baseline counts once it is gone.
TEST_F(CompositorTest, FreesWhatItMadeOnAConnectionThatLivesOn) {
  startXvfb();
  foreign(0, 0, 300, 200, kRed);
  foreign(200, 100, 300, 200, kBlue);
  // An ARGB window of ours: a 2-pixel border of white at 0.8 alpha around a fully transparent
  // inside.
  ArgbWindow frame(c_, {40, 40, 204, 124}, {{{0, 0, 204, 124}, 0xcccc, 0xcccc, 0xcccc, 0xcccc}, {{2, 2, 200, 120}, 0, 0, 0, 0}});
  pointerTo(100, 100);
  struct Case {
    const char* what;
    int width, height;
    Compositor::Scaler scaler;
  };
  const Case cases[] = {{"one to one", 400, 300, Compositor::Scaler::server},
                        {"scaled by the server", 200, 150, Compositor::Scaler::server},
                        {"scaled here", 200, 150, Compositor::Scaler::ours}};
  Connection connection;
  const Extensions extensions = queryExtensions(connection.get());
  const ShareableDisplay display = readDisplays(connection, extensions, 1).front();
  // Made before the baseline, so its segment is in both counts. At 400 × 300 it holds the largest
  // output.
  Frame out(connection.get(), 400, 300);
  screentest::roundTrip(connection.get());
  const auto before = resourcesOf(connection);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      Compositor::Options options;
      options.scaler = k.scaler;
      Compositor compositor(connection, extensions, display, {0, 0, 400, 300}, k.width, k.height, true, options);
      // Composed around our frame, its opaque part worked out.
      for (int i = 0; i < 3; ++i) {
        catchUp(compositor, connection);
        compositor.compose(out.target());
      }
      EXPECT_NE(resourcesOf(connection), before);
    }
    // The destructor's free requests reach the server before the counts are taken again.
    screentest::roundTrip(connection.get());
    EXPECT_EQ(resourcesOf(connection), before);
  }
}

// --- paths -------------------------------------------------------------------

TEST_F(CompositorTest, TheDirectPathGivesTheComposedPixelsCursorIncluded) {
  startXvfb();
  foreign(0, 0, 320, 480, kRed);
  foreign(100, 100, 200, 200, kBlue);
  pointerTo(150, 150);
  Connection connection;
  const Extensions extensions = queryExtensions(connection.get());
  const ShareableDisplay display = readDisplays(connection, extensions, 1).front();
  Compositor::Options composedOnly;
  composedOnly.direct = false;
  // Default options allow the direct path. The second compositor is held to composing on the same
  // rectangle and size.
  Compositor direct(connection, extensions, display, {50, 50, 300, 200}, 300, 200, true);
  Compositor composed(connection, extensions, display, {50, 50, 300, 200}, 300, 200, true, composedOnly);
  Frame a(connection.get(), 300, 200), b(connection.get(), 300, 200);
  catchUp(direct, connection);
  direct.compose(a.target());
  composed.compose(b.target());
  EXPECT_EQ(direct.lastPath(), Compositor::Path::direct);
  EXPECT_EQ(composed.lastPath(), Compositor::Path::composed);
  // The direct path must yield the same pixels as composing, cursor included.
  EXPECT_EQ(a.firstDifference(b), "");
  // The cursor is there, at its hot spot (100, 100) in the frame.
  EXPECT_LT(a.count(kBlue) + a.count(kRed), 300 * 200 - 20);
}

// With the cursor off, a full-screen foreign window lies under the rectangle (0, 0, 400, 300) and
// our 100 × 80 magenta window moves about. Any part of ours inside must switch to composing, and
// it must never appear in a frame.
TEST_F(CompositorTest, OurWindowInTheRectangleSwitchesToComposingAndNeverShows) {
  startXvfb();
  Child& under = foreign(0, 0, 640, 480, kBlue);
  screentest::SolidWindow& mine = own(500, 380, 100, 80, kMagenta);
  Connection connection;
  const Extensions extensions = queryExtensions(connection.get());
  const ShareableDisplay display = readDisplays(connection, extensions, 1).front();
  Compositor compositor(connection, extensions, display, {0, 0, 400, 300}, 400, 300, false);
  Frame frame(connection.get(), 400, 300);
  struct Step {
    const char* what;
    int x, y;  // where our window goes
    std::uint32_t colour;  // of the foreign window under it
    Compositor::Path path;
  };
  // "partly in" puts our window at (350, 250) to (450, 330), overlapping the rectangle's corner up
  // to (400, 300), which is enough to compose. "moved out" at (450, 350) lies wholly past it.
  const Step steps[] = {{"outside", 500, 380, kBlue, Compositor::Path::direct},
                        {"moved in", 100, 100, kBlue, Compositor::Path::composed},
                        {"in, over a change", 100, 100, kYellow, Compositor::Path::composed},
                        {"moved out", 450, 350, kRed, Compositor::Path::direct},
                        {"partly in", 350, 250, kGreen, Compositor::Path::composed}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    mine.move(step.x, step.y);
    char colour[16];
    std::snprintf(colour, sizeof colour, "color %06x", step.colour);
    command(under, colour);
    catchUp(compositor, connection);
    compositor.compose(frame.target());
    EXPECT_EQ(compositor.lastPath(), step.path);
    // Every pixel shows the foreign colour, with this step's change already in: where our window
    // lies, the frame shows what is under it.
    EXPECT_EQ(frame.count(step.colour), 400 * 300);
  }

  // Our window keeps jumping in and out from another connection of ours
  // while frames are taken: none shows it.
  std::atomic<bool> done{false};
  // Moves go out from another thread on a separate connection, jumping between (100, 100), inside,
  // and (500, 380), outside. Each move ends with a round trip and a pause of 300 to 882 µs that
  // cycles through seven lengths.
  std::thread mover([&] {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    for (int i = 0; !done; ++i) {
      const std::uint32_t at[] = {std::uint32_t(i % 2 ? 100 : 500), std::uint32_t(i % 2 ? 100 : 380)};
      xcb_configure_window(other, mine.id(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
      screentest::roundTrip(other);
      std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * (i % 7)));
    }
    xcb_disconnect(other);
  });
  std::map<Compositor::Path, int> paths;
  int shown = 0;
  for (int i = 0; i < 300; ++i) {
    catchUp(compositor, connection);
    compositor.compose(frame.target());
    ++paths[compositor.lastPath()];
    // A frame counts as shown if even one magenta pixel is in it.
    shown += frame.count(kMagenta) > 0;
  }
  done = true;
  mover.join();
  EXPECT_EQ(shown, 0);
  EXPECT_GT(paths[Compositor::Path::direct], 0);
  EXPECT_GT(paths[Compositor::Path::composed], 0);
}

// --- composing what changed --------------------------------------------------

TEST_F(CompositorTest, FramesOfChangesOnlyMatchFramesDrawnWhole) {
  startXvfb();
  Child& big = foreign(0, 0, 400, 300, kBlue);
  Child& small = foreign(60, 60, 40, 30, kRed);
  Child& mover = foreign(300, 200, 50, 50, kYellow);
  screentest::SolidWindow& mine = own(150, 120, 60, 40, kMagenta);
  pointerTo(10, 10);
  struct Size {
    const char* what;
    int width, height;
    Compositor::Scaler scaler;
  };
  // The rectangle (20, 20, 480, 360) at its own size, then halved to 240 × 180 by each scaler.
  for (const Size& size : {Size{"one to one", 480, 360, Compositor::Scaler::server},
                           Size{"halved here", 240, 180, Compositor::Scaler::ours},
                           Size{"halved by the server", 240, 180, Compositor::Scaler::server}}) {
    SCOPED_TRACE(size.what);
    Connection a, b;
    const Extensions extensions = queryExtensions(a.get());
    queryExtensions(b.get());
    const ShareableDisplay display = readDisplays(a, extensions, 1).front();
    Compositor::Options changes, whole;
    // Direct is off for both, so every frame is composed and the change-only drawing is what gets
    // compared.
    changes.direct = whole.direct = false;
    changes.scaler = whole.scaler = size.scaler;
    whole.alwaysWhole = true;
    Compositor limited(a, extensions, display, {20, 20, 480, 360}, size.width, size.height, true, changes);
    Compositor reference(b, extensions, display, {20, 20, 480, 360}, size.width, size.height, true, whole);
    Frame fa(a.get(), size.width, size.height), fb(b.get(), size.width, size.height);
    // Each entry changes one thing: a colour, a small pointer move, a window moved, our window
    // moved, or the small window lowered under the large one. The pointer also goes to (600, 470),
    // past the rectangle's end at (500, 380). The first entry changes nothing.
    const std::function<void()> changesInTurn[] = {
        [] {},
        [&] { command(small, "color 00ff00"); },
        [&] { pointerTo(120, 90); },
        [&] { pointerTo(124, 95); },
        [&] { command(big, "color 00ffff"); },
        [&] { command(mover, "move 320 210"); },
        [&] { pointerTo(400, 300); },
        [&] { mine.move(160, 130); },
        [&] { command(small, "color ffffff"); },
        [&] { command(small, "lower"); },
        [&] { pointerTo(600, 470); },
        [&] { command(mover, "color 808000"); },
    };
    int step = 0;
    for (const auto& change : changesInTurn) {
      SCOPED_TRACE(step++);
      change();
      catchUp(limited, a);
      catchUp(reference, b);
      limited.compose(fa.target());
      reference.compose(fb.target());
      ASSERT_EQ(limited.lastPath(), Compositor::Path::composed);
      EXPECT_EQ(fa.firstDifference(fb), "");
      EXPECT_EQ(fa.count(kMagenta), 0);
    }
  }
}

// --- what our windows hide ---------------------------------------------------

// A region frame over the bare desktop of a compositing manager: the
// frame's see-through inside hides nothing, its opaque parts do.
TEST_F(CompositorTest, OurSeeThroughWindowHidesOnlyWhereItIsOpaque) {
  startXvfb();
  foreign(300, 200, 200, 200, kRed);  // partly under the region
  compositingManager_ = Child({"xcompmgr"});
  // xcompmgr paints the root's uncovered parts grey. Pixel (5, 5) is polled every 20 ms for up to
  // 10 s until it is grey.
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Reads one root pixel with GetImage over all planes. A failed reply gives 0xffffffff, which no
  // 24-bit colour equals, so the wait goes on.
  auto rootPixel = [&](int x, int y) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto image = screen::own(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u), nullptr));
    const std::uint8_t* p = image ? xcb_get_image_data(image.get()) : nullptr;
    return p ? std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0] : 0xffffffffu;
  };
  while (rootPixel(5, 5) != kGrey && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(rootPixel(5, 5), kGrey) << "xcompmgr did not paint the desktop";
  // The region (100, 100, 300, 200) inside a frame 2 pixels larger with a
  // white border at 0.8, a see-through inside, and one opaque square.
  ArgbWindow frame(c_, {98, 98, 304, 204},
                   {{{0, 0, 304, 204}, 0xcccc, 0xcccc, 0xcccc, 0xcccc},
                    {{1, 1, 302, 202}, 0, 0, 0, 0},
                    {{52, 52, 40, 40}, 0xffff, 0, 0xffff, 0xffff}});
  std::this_thread::sleep_for(300ms);  // the manager paints it
  Connection connection;
  const Extensions extensions = queryExtensions(connection.get());
  const ShareableDisplay display = readDisplays(connection, extensions, 1).front();
  Compositor compositor(connection, extensions, display, {100, 100, 300, 200}, 300, 200, false);
  Frame out(connection.get(), 300, 200);
  catchUp(compositor, connection);
  compositor.compose(out.target());
  EXPECT_EQ(compositor.lastPath(), Compositor::Path::composed);
  int wrong = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      // The opaque square lies at (52, 52) in a window at (98, 98), so at root (150, 150) to (190,
      // 190), which is frame (50, 50) to (90, 90).
      const bool underSquare = x >= 50 && x < 90 && y >= 50 && y < 90;
      // The red window starts at root (300, 200), which is frame (200, 100), and reaches past the
      // region, so it fills the frame's lower right, clear of the square.
      const bool red = x + 100 >= 300 && y + 100 >= 200;
      // Under the opaque square the desktop was never seen: black.
      const std::uint32_t want = red ? kRed : underSquare ? 0x000000 : kGrey;
      // Reports at most the first five wrong pixels, in hex, but counts all of them.
      if (out.at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << "at (" << x << ", " << y << ") " << std::hex << out.at(x, y);
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace fv::screen
