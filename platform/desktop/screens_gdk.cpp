// The screens from GDK's monitors on X11.
#include <X11/Xatom.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>

#include "screens.hpp"

namespace fv {
namespace {

Rect toRect(const GdkRectangle& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

// Format-32 values of a root or client property; empty when it is missing.
std::vector<unsigned long> cardinals(Display* xd, Window window, Atom property, Atom type, long count) {
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(xd, window, property, 0, count, False, type, &actualType, &format, &items, &after, &data) ==
          Success &&
      actualType == type && format == 32 && data) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + items);
  }
  if (data) XFree(data);
  return values;
}

// The struts of every client the window manager lists, in logical pixels.
std::vector<Strut> readStruts(GdkDisplay* display, double scale) {
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(xd);
  const Atom clientList = gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST");
  const Atom partial = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT_PARTIAL");
  const Atom plain = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT");
  const double width = WidthOfScreen(DefaultScreenOfDisplay(xd)), height = HeightOfScreen(DefaultScreenOfDisplay(xd));

  std::vector<Strut> struts;
  // Clients may go away while we read them.
  gdk_x11_display_error_trap_push(display);
  for (unsigned long window : cardinals(xd, root, clientList, XA_WINDOW, 4096)) {
    std::vector<unsigned long> v = cardinals(xd, Window(window), partial, XA_CARDINAL, 12);
    if (v.size() != 12) {
      v = cardinals(xd, Window(window), plain, XA_CARDINAL, 4);
      if (v.size() != 4) continue;
      v.insert(v.end(), {0, (unsigned long)height - 1, 0, (unsigned long)height - 1, 0, (unsigned long)width - 1, 0,
                         (unsigned long)width - 1});
    }
    auto at = [&](int i) { return double(v[i]) / scale; };
    auto end = [&](int i) { return double(v[i] + 1) / scale; };  // inclusive in the property
    struts.push_back({at(0), at(1), at(2), at(3), at(4), end(5), at(6), end(7), at(8), end(9), at(10), end(11)});
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return struts;
}

// The screens as last read from a display, until something they are made of
// changes: its monitors, or a property of its root window, where the window
// manager keeps the work areas, its hints and its client list (and so the
// docks whose struts count). Reading them costs round trips to the X server,
// and every status record asks. Main thread.
struct ScreenCache {
  GdkDisplay* display = nullptr;
  std::optional<ScreenList> screens;
};

ScreenCache& cache() {
  static ScreenCache c;
  return c;
}

void forget() { cache().screens.reset(); }

GdkFilterReturn onRootEvent(GdkXEvent* event, GdkEvent*, gpointer) {
  if (static_cast<XEvent*>(event)->type == PropertyNotify) forget();
  return GDK_FILTER_CONTINUE;
}

// Whether the display's screens can be kept: only where their changes are seen.
bool watch(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer) { forget(); }), nullptr);
  g_signal_connect(screen, "size-changed", G_CALLBACK(+[](GdkScreen*, gpointer) { forget(); }), nullptr);
  g_signal_connect(display, "closed", G_CALLBACK(+[](GdkDisplay* closed, gboolean, gpointer) {
                     if (cache().display == closed) cache() = {};
                   }),
                   nullptr);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, onRootEvent, nullptr);
  return true;
}

ScreenList readScreens(GdkDisplay* display);

}  // namespace

ScreenList gdkScreens() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  ScreenCache& c = cache();
  if (c.display != display) {
    c = {};
    if (watch(display)) c.display = display;
  }
  if (c.display != display) return readScreens(display);
  if (!c.screens) c.screens = readScreens(display);
  return *c.screens;
}

namespace {

ScreenList readScreens(GdkDisplay* display) {
  const int count = gdk_display_get_n_monitors(display);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);

  // GTK applies the screen-wide EWMH work area to the primary monitor only,
  // unless the desktop publishes one work area per monitor (_GTK_WORKAREAS).
  // With several monitors and no such list, the docks' struts say what each
  // monitor loses.
  // Asked only with several monitors: without a window manager the question
  // costs a round trip to the X server every time.
  auto perMonitor = [&] {
    return !GDK_IS_X11_DISPLAY(display) ||
           gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                               gdk_atom_intern_static_string("_GTK_WORKAREAS"));
  };
  const bool fromStruts = count > 1 && !perMonitor();
  std::vector<Strut> struts;
  Size xScreen;
  if (fromStruts) {
    // X11 GDK has one scale for every monitor.
    const double scale =
        std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(gdk_display_get_default_screen(display))));
    Display* xd = GDK_DISPLAY_XDISPLAY(display);
    xScreen = {WidthOfScreen(DefaultScreenOfDisplay(xd)) / scale, HeightOfScreen(DefaultScreenOfDisplay(xd)) / scale};
    struts = readStruts(display, scale);
  }

  std::vector<MonitorInfo> monitors;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle geometry, workArea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workArea);
    MonitorInfo info;
    info.geometry = toRect(geometry);
    info.workArea = toRect(workArea);
    // GDK's model of an X11 monitor is its RandR output name.
    if (const char* model = gdk_monitor_get_model(monitor)) info.outputName = model;
    info.primary = monitor == primary;
    if (fromStruts) info.workArea = monitorWorkArea(info.geometry, info.workArea, info.primary, xScreen, struts);
    monitors.push_back(std::move(info));
  }
  return screensFromMonitors(monitors);
}

}  // namespace
}  // namespace fv
