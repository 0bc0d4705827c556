// Panels on an X server of the test's own (Xvfb, no window manager): where
// the server has them, their shapes with and without a compositing manager,
// the stacking pass, the pointer and the drawn cursors.

// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "panel.hpp"
#include "tests/support/pump.hpp"
#include "tests/support/x_servers.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;

using testsupport::pumpUntil;

void pumpFor(std::chrono::milliseconds span) {
  pumpUntil([] { return false; }, span);
}

class Panels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startDisplay(false); }
  static void startDisplay(bool windowManager) {
    char pattern[] = "/tmp/fv-panels-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    name_ = testsupport::startXServer(xvfb_, {"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"},
                                      {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(name_.empty()) << "Xvfb did not start";
    gdk_set_allowed_backends("x11");
    setenv("DISPLAY", name_.c_str(), 1);
    // GTK's own event handling delivers the panels' pointer events.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Our own connection, as another client's.
    other_ = XOpenDisplay(name_.c_str());
    ASSERT_NE(other_, nullptr);
    if (windowManager) {
      ASSERT_TRUE(testsupport::startOpenbox(openbox_, name_, dir_)) << "openbox did not start";
    }
    backend_ = makeGtkPanels().release();
  }
  static void TearDownTestSuite() {
    stopCompositor();
    if (openbox_.pid() > 0) openbox_.stop();
    if (other_) XCloseDisplay(other_);
    xvfb_.stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static void startCompositor() {
    compositor_ = Child({"xcompmgr"}, {.env = {"DISPLAY=" + name_}, .log = dir_ / "xcompmgr.log"});
  }
  static void stopCompositor() {
    if (compositor_.pid() > 0) compositor_.stop();
    compositor_ = Child();
  }

  // The root's children, bottom to top.
  static std::vector<::Window> children() {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(other_, DefaultRootWindow(other_), &root, &parent, &kids, &n);
    std::vector<::Window> out(kids, kids + n);
    if (kids) XFree(kids);
    return out;
  }
  static std::string role(::Window w) {
    XTextProperty p{};
    std::string out;
    if (XGetTextProperty(other_, w, &p, XInternAtom(other_, "WM_WINDOW_ROLE", False)) && p.value)
      out = reinterpret_cast<char*>(p.value);
    if (p.value) XFree(p.value);
    return out;
  }
  // The role of a root child or, for a window manager's frame, of the
  // window inside it.
  static std::string frameRole(::Window w) {
    std::string r = role(w);
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (r.empty() && XQueryTree(other_, w, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && r.empty(); ++i) r = role(kids[i]);
      if (kids) XFree(kids);
    }
    return r;
  }
  static ::Window byRole(const std::string& wanted) {
    for (::Window w : children())
      if (role(w) == wanted) return w;
    return 0;
  }
  // The roles of the mapped root children, bottom to top; "?" for one without.
  static std::vector<std::string> mappedRoles() {
    std::vector<std::string> out;
    for (::Window w : children()) {
      XWindowAttributes a;
      if (XGetWindowAttributes(other_, w, &a) && a.map_state == IsViewable) {
        const std::string r = frameRole(w);
        out.push_back(r.empty() ? (a.c_class == InputOnly ? "input" : "?") : r);
      }
    }
    return out;
  }
  static std::array<int, 4> geometry(::Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(other_, w, &a);
    return {a.x, a.y, a.width, a.height};
  }
  static int shapeRects(::Window w, int kind) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(other_, w, kind, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  }
  static void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("DISPLAY=" + name_ + " xdotool " + args).c_str()), 0) << args;
  }

  static inline fs::path dir_;
  static inline std::string name_;
  static inline Child xvfb_, compositor_, openbox_;
  static inline Display* other_ = nullptr;
  static inline PanelBackend* backend_ = nullptr;
};

TEST_F(Panels, PlacedInWholePixelsWithTheirRoleAndNoFocus) {
  auto panel = backend_->makePanel({.role = "test-placed", .layer = PanelLayer::frame});
  // Window-system points: y up from the bottom of the 480-pixel screen.
  panel->setFrame({10.4, 20.6, 100.2, 50.5});
  panel->orderFront();
  ::Window w = 0;
  ASSERT_TRUE(pumpUntil([&] { return (w = byRole("test-placed")) && geometry(w)[2] == 101; }))
      << "no such window";
  // Origin and far edge rounded: x 10 to 111, y 409 (480 - 71.1) to 459.
  EXPECT_EQ(geometry(w), (std::array<int, 4>{10, 409, 101, 50}));
  EXPECT_EQ(panel->frame(), (Rect{10.4, 20.6, 100.2, 50.5}));
  XWindowAttributes a;
  XGetWindowAttributes(other_, w, &a);
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.depth, 32) << "the RGBA visual, for a compositor that may start later";

  panel->setPassThrough(true);
  ASSERT_TRUE(pumpUntil([&] { return shapeRects(w, ShapeInput) == 0; }));
  panel->setPassThrough(false);
  ASSERT_TRUE(pumpUntil([&] { return shapeRects(w, ShapeInput) == 1; }));

  panel->orderOut();
  ASSERT_TRUE(pumpUntil([&] { return mappedRoles().empty(); }));
}

TEST_F(Panels, StackedByLayerBelowOurOtherWindows) {
  auto handle = backend_->makePanel({.role = "test-handle", .layer = PanelLayer::regionHandle});
  auto shade = backend_->makePanel({.role = "test-shade", .layer = PanelLayer::shade});
  auto frame = backend_->makePanel({.role = "test-frame", .layer = PanelLayer::frame});
  for (Panel* p : {handle.get(), shade.get(), frame.get()}) {
    p->setFrame({50, 50, 100, 100});
    p->orderFront();
  }
  const std::vector<std::string> panels{"test-shade", "test-frame", "test-handle"};
  ASSERT_TRUE(pumpUntil([&] { return mappedRoles() == panels; })) << ::testing::PrintToString(mappedRoles());

  // A window of ours, like a web window, goes over them, and they stay
  // directly below it.
  GtkWidget* ours = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(ours), "test-web");
  gtk_widget_show(ours);
  std::vector<std::string> withOurs = panels;
  withOurs.push_back("test-web");
  ASSERT_TRUE(pumpUntil([&] { return mappedRoles() == withOurs; })) << ::testing::PrintToString(mappedRoles());

  // Another client raises a panel over ours, and a window of its own.
  const ::Window foreign = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 20, 20, 0, 0, 0);
  XMapRaised(other_, foreign);
  XRaiseWindow(other_, byRole("test-shade"));
  XFlush(other_);
  std::vector<std::string> restored = withOurs;
  restored.push_back("?");
  ASSERT_TRUE(pumpUntil([&] { return mappedRoles() == restored; })) << ::testing::PrintToString(mappedRoles());

  // Without our window they are on top, over the foreign one.
  gtk_widget_destroy(ours);
  const std::vector<std::string> onTop{"?", "test-shade", "test-frame", "test-handle"};
  const bool wentOnTop = pumpUntil([&] { return mappedRoles() == onTop; });
  XDestroyWindow(other_, foreign);
  XFlush(other_);
  ASSERT_TRUE(wentOnTop) << ::testing::PrintToString(mappedRoles());
}

TEST_F(Panels, OutlineShapedWithoutACompositorAndWholeWithOne) {
  auto frame = backend_->makePanel({.role = "test-outline", .layer = PanelLayer::frame, .outline = 1});
  std::vector<std::string> seen;
  frame->setPointer({.press = [&](Point p) { seen.push_back("press " + std::to_string(int(p.x)) + "," +
                                                                std::to_string(int(p.y))); },
                     .drag = [&](Point p) { seen.push_back("drag " + std::to_string(int(p.x)) + "," +
                                                              std::to_string(int(p.y))); },
                     .release = [&](Point) { seen.push_back("release"); }});
  frame->setFrame({100, 100, 200, 100});  // X (100, 280, 200, 100)
  frame->orderFront();
  ::Window w = 0;
  ASSERT_TRUE(pumpUntil([&] { return (w = byRole("test-outline")) && geometry(w)[2] == 200; }));
  ASSERT_FALSE(Compositing::shared().active());
  // The 1-pixel ring, and an input-only window over the inside, just above.
  ASSERT_TRUE(pumpUntil([&] { return shapeRects(w, ShapeBounding) == 4; }));
  const std::vector<std::string> shaped{"test-outline", "input"};
  ASSERT_TRUE(pumpUntil([&] { return mappedRoles() == shaped; })) << ::testing::PrintToString(mappedRoles());

  // The inside takes the pointer: a drag in the middle, in window-system points.
  xdotool("mousemove 200 330 mousedown 1 mousemove 210 340 mousemove 220 350 mouseup 1");
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 3 && seen.back() == "release"; }))
      << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.front(), "press 200,150");
  EXPECT_EQ(seen[seen.size() - 2], "drag 220,130");

  // Let through while it passes the pointer: the inside too.
  frame->setPassThrough(true);
  ASSERT_TRUE(pumpUntil([&] {
    for (::Window c : children())
      if (role(c).empty() && shapeRects(c, ShapeInput) == 0) return true;
    return false;
  }));
  frame->setPassThrough(false);

  startCompositor();
  ASSERT_TRUE(pumpUntil([] { return Compositing::shared().active(); })) << "xcompmgr did not start";
  ASSERT_TRUE(pumpUntil([&] { return shapeRects(w, ShapeBounding) == 1; }));
  const std::vector<std::string> whole{"test-outline"};
  ASSERT_TRUE(pumpUntil([&] { return mappedRoles() == whole; })) << ::testing::PrintToString(mappedRoles());

  stopCompositor();
  ASSERT_TRUE(pumpUntil([] { return !Compositing::shared().active(); }));
  ASSERT_TRUE(pumpUntil([&] { return shapeRects(w, ShapeBounding) == 4 && mappedRoles() == shaped; }));
  frame->orderOut();
  pumpUntil([&] { return mappedRoles().empty(); });
}

// Under a window manager, our managed window lies in its frame; the panels
// go directly below that frame when the window is shown after them.
class ManagedPanels : public Panels {
 protected:
  static void SetUpTestSuite() { startDisplay(true); }
};

TEST_F(ManagedPanels, StackedBelowTheFrameOfOurWindowShownLater) {
  auto handle = backend_->makePanel({.role = "test-handle", .layer = PanelLayer::regionHandle});
  auto frame = backend_->makePanel({.role = "test-frame", .layer = PanelLayer::frame});
  for (Panel* p : {handle.get(), frame.get()}) {
    p->setFrame({50, 50, 100, 100});
    p->orderFront();
  }
  // A window another client shows, which openbox frames too.
  const ::Window foreign = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 80, 80, 0, 0, 0);
  XMapWindow(other_, foreign);
  XFlush(other_);
  ASSERT_TRUE(pumpUntil([&] {
    const auto roles = mappedRoles();
    return roles.size() >= 3 && roles[roles.size() - 2] == "test-frame" && roles.back() == "test-handle";
  })) << ::testing::PrintToString(mappedRoles());

  GtkWidget* ours = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(ours), "test-web");
  gtk_window_set_default_size(GTK_WINDOW(ours), 200, 100);
  gtk_widget_show(ours);
  // Wherever openbox puts it among the other client's windows.
  const bool below = pumpUntil([&] {
    const auto roles = mappedRoles();
    const auto web = std::find(roles.begin(), roles.end(), "test-web");
    return web != roles.end() && web - roles.begin() >= 2 && *(web - 1) == "test-handle" && *(web - 2) == "test-frame";
  });
  const auto roles = mappedRoles();
  gtk_widget_destroy(ours);
  XDestroyWindow(other_, foreign);
  XFlush(other_);
  EXPECT_TRUE(below) << ::testing::PrintToString(roles);
}

// The pointer's image over a panel, as the server shows it: black where the
// diagonal runs.
TEST_F(Panels, CornerCursorsShowTheirDiagonal) {
  int event = 0, error = 0;
  ASSERT_TRUE(XFixesQueryExtension(other_, &event, &error));
  auto panel = backend_->makePanel({.role = "test-cursor", .layer = PanelLayer::regionHandle});
  panel->setFrame({300, 300, 40, 40});  // X (300, 140, 40, 40)
  panel->orderFront();
  ASSERT_TRUE(pumpUntil([&] { return byRole("test-cursor") != 0; }));
  for (bool rising : {true, false}) {
    SCOPED_TRACE(rising ? "rising" : "falling");
    panel->setCursor(rising ? PanelCursor::risingDiagonal : PanelCursor::fallingDiagonal);
    xdotool("mousemove 320 160");
    bool ok = false;
    for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
      pumpFor(30ms);
      XFixesCursorImage* image = XFixesGetCursorImage(other_);
      if (!image) continue;
      auto at = [&](int x, int y) { return std::uint32_t(image->pixels[y * image->width + x]); };
      // Screen y down: rising ends bottom left and top right.
      const bool sized = image->width == 20 && image->height == 20 && image->xhot == 10 && image->yhot == 10;
      const int yOn = rising ? 12 : 7, yOff = rising ? 7 : 12;
      ok = sized && (at(7, yOn) >> 24) == 255 && (at(7, yOn) & 0xff) < 100 && (at(7, yOff) >> 24) == 0;
      XFree(image);
    }
    EXPECT_TRUE(ok);
  }
  panel->orderOut();
}

// A panel whose picture changes every frame, as the camera bubble's does:
// its button stays drawn over each new picture, and its look follows the
// pointer.
TEST_F(Panels, AButtonStaysOverEveryNewPictureAndShowsTheHover) {
  auto panel = backend_->makePanel({.role = "test-button", .layer = PanelLayer::bubble});
  double blue = 0;
  panel->setDraw([&](cairo_t* cr, Size, bool) {
    cairo_set_source_rgb(cr, 0, 0.5, blue);
    cairo_paint(cr);
  });
  bool clicked = false;
  auto button = panel->addButton({.icon = "", .text = "X", .label = "Test", .clicked = [&] { clicked = true; }});
  ASSERT_NE(button, nullptr);
  button->setFrame({40, 10, 36, 36});
  panel->setFrame({100, 100, 120, 60});  // X (100, 320, 120, 60)
  panel->orderFront();
  ::Window w = 0;
  ASSERT_TRUE(pumpUntil([&] { return (w = byRole("test-button")) && geometry(w)[2] == 120; }));

  // The button's pixels, and whether they differ from the picture's colour.
  auto grab = [&] {
    XImage* image = XGetImage(other_, w, 40, 10, 36, 36, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    for (int y = 0; image && y < 36; ++y)
      for (int x = 0; x < 36; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    if (image) XDestroyImage(image);
    return pixels;
  };
  auto background = [&] {
    XImage* image = XGetImage(other_, w, 5, 5, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image) XDestroyImage(image);
    return pixel;
  };
  auto drawnOver = [&](const std::vector<unsigned long>& pixels) {
    const unsigned long bg = background();
    return std::count_if(pixels.begin(), pixels.end(), [&](unsigned long p) { return p != bg; }) > 10;
  };
  pumpFor(1500ms);  // past the live second after the button came
  std::vector<unsigned long> still;
  for (double b : {0.25, 0.5, 0.75, 1.0}) {
    blue = b;
    panel->redraw();
    ASSERT_TRUE(pumpUntil([&] { return (background() & 0xff) == (unsigned long)std::lround(b * 255); }));
    const auto pixels = grab();
    EXPECT_TRUE(drawnOver(pixels)) << "blue " << b;
    if (b == 1.0) still = pixels;
  }

  // Hovered, it looks different at once, and the same again when left.
  xdotool("mousemove 158 348");
  EXPECT_TRUE(pumpUntil([&] { return grab() != still; }));
  xdotool("mousemove 10 10");
  EXPECT_TRUE(pumpUntil([&] { return grab() == still; }, 3s));
  // And it is still a button.
  xdotool("mousemove 158 348 click 1");
  EXPECT_TRUE(pumpUntil([&] { return clicked; }));
  xdotool("mousemove 10 10");
  panel->orderOut();
}

}  // namespace
}  // namespace fv
