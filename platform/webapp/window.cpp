// Window queries and operations, converted between GDK and UIRect space.
#include <gdk/gdkx.h>

#include <cmath>
#include <utility>

#include "app_impl.hpp"
#include "platform/desktop/coords.hpp"
#include "platform/desktop/stacking.hpp"

namespace fv::webapp {

std::vector<Monitor> displayMonitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const Rect primary = primaryMonitorGdkRect();
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(monitor, &g);
    gdk_monitor_get_workarea(monitor, &w);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back({model ? model : "",
                   uiToPhysical(gdkToUI({double(g.x), double(g.y), double(g.width), double(g.height)}, primary), scale),
                   uiToPhysical(gdkToUI({double(w.x), double(w.y), double(w.width), double(w.height)}, primary), scale),
                   scale});
  }
  return out;
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

const std::string& Window::label() const { return impl_->config.label; }

double Window::scaleFactor() const { return gtk_widget_get_scale_factor(impl_->window); }

Point Window::outerPosition() const {
  // Until the window is mapped, where it was last put is where it will be:
  // the X server may still hold it where it was, its move waiting in the
  // window manager's queue.
  if (!impl_->mapped && impl_->placedAt && impl_->placePending) return *impl_->placedAt;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(impl_->window), &x, &y);
  return uiToPhysicalPoint(gdkToUIPoint({double(x), double(y)}, primaryMonitorGdkRect()), scaleFactor());
}

Size Window::outerSize() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  const double s = scaleFactor();
  return {w * s, h * s};
}

void Window::setSize(Size logical) {
  if (!std::isfinite(logical.width) || !std::isfinite(logical.height)) return;
  const int w = std::max(1, int(std::lround(logical.width)));
  const int h = std::max(1, int(std::lround(logical.height)));
  // The size it has and was given already: a resize would only send the
  // same size to the X server and lay the page out again.
  int current = 0, currentHeight = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &current, &currentHeight);
  const std::pair<int, int> size{w, h};
  if (impl_->sizedTo == size && current == w && currentHeight == h) return;
  impl_->sizedTo = size;
  // A hidden window is sized when it maps; the configure then reports it.
  if (impl_->mapped && impl_->confirmedSize != Size{double(w), double(h)}) impl_->sizeAskedAt = g_get_monotonic_time();
  gtk_window_resize(GTK_WINDOW(impl_->window), w, h);
}

// A size that the toolkit found it had already sends no configure: after a
// second the window is taken to have the size it reports.
bool Window::resizing() const {
  return impl_->sizeAskedAt != 0 && g_get_monotonic_time() - impl_->sizeAskedAt < G_USEC_PER_SEC;
}

void Window::setPosition(Point logical) {
  if (!std::isfinite(logical.x) || !std::isfinite(logical.y)) return;
  const Rect primary = primaryMonitorGdkRect();
  const Point gdk = uiToGdkPoint(logical, primary);
  const PixelRect px = roundForGtk({gdk.x, gdk.y, 0, 0});
  // As outerPosition will report it once the window is there.
  const Point target = uiToPhysicalPoint(gdkToUIPoint({double(px.x), double(px.y)}, primary), scaleFactor());
  // Where it was put and is: nothing to move (a move by anyone else shows
  // in the last configure).
  if (impl_->mapped && !impl_->placePending && impl_->placedAt == target && impl_->lastPosition == target) return;
  impl_->placedAt = target;
  impl_->placePending = true;
  gtk_window_move(GTK_WINDOW(impl_->window), px.x, px.y);
}

void Window::show() {
  if (!gtk_widget_get_visible(impl_->window)) conceal(*impl_);
  gtk_widget_show(impl_->window);
  stacking::restack();
}

// The map carries a user time of 0, which tells the window manager not to
// focus the window; later shows focus again as usual.
void Window::showWithoutFocus() {
  GtkWindow* window = GTK_WINDOW(impl_->window);
  if (!gtk_widget_get_visible(impl_->window)) conceal(*impl_);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(impl_->window);
  gtk_window_set_focus_on_map(window, TRUE);
  stacking::restack();
}

void Window::hide() {
  impl_->focusWhenMapped = false;
  forgetShowing(*impl_);
  forgetPolls(*impl_);
  gtk_widget_hide(impl_->window);
}

void Window::raise() {
  if (GdkWindow* window = gtk_widget_get_window(impl_->window)) gdk_window_raise(window);
}

namespace {

// A real X time for the activation: our views' last input event, else the
// server's time now. A window manager that prevents focus stealing refuses
// an activation at time 0.
guint32 activationTime(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  guint32 time = GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : 0;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (time == 0 && window && GDK_IS_X11_WINDOW(window)) time = gdk_x11_get_server_time(window);
  return time;
}

void present(GtkWidget* widget) { gtk_window_present_with_time(GTK_WINDOW(widget), activationTime(widget)); }

}  // namespace

void trackMapping(Window::Impl& w) {
  g_signal_connect(w.window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Window::Impl*>(data);
                     impl->mapped = true;
                     revealWhenPainted(*impl);
                     if (std::exchange(impl->focusWhenMapped, false)) present(widget);
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Window::Impl*>(data)->mapped = false;
                     return FALSE;
                   }),
                   &w);
}

void Window::showApplicationMenuOnRightClick() { impl_->applicationMenu = true; }

// Presenting a hidden window would also show it; a hidden window keeps hidden.
void Window::focus() {
  if (!gtk_widget_get_visible(impl_->window)) return;
  // Shown but not yet mapped: a window manager ignores the activation of a
  // window it does not manage yet, so the focus waits for the map.
  if (!impl_->mapped) {
    impl_->focusWhenMapped = true;
    return;
  }
  present(impl_->window);
}

bool Window::isVisible() const { return gtk_widget_get_visible(impl_->window); }

std::vector<Monitor> Window::availableMonitors() const { return displayMonitors(); }

std::optional<Monitor> Window::currentMonitor() const {
  // From the window's own idea of its place, so that a hidden window that
  // has been moved already reports the monitor it will appear on.
  const double s = scaleFactor();
  const Point p = outerPosition();
  const Size size = outerSize();
  const Rect frame{p.x / s, p.y / s, size.width / s, size.height / s};
  std::optional<Monitor> best;
  double bestArea = 0;
  for (const auto& m : displayMonitors()) {
    const UIRect u = physicalToUI(m.frame, m.scale);
    const Rect r = Rect{u.x, u.y, u.width, u.height}.intersection(frame);
    const double area = r.width * r.height;
    if (area > bestArea) {
      bestArea = area;
      best = m;
    }
  }
  return best;
}

void Window::startDragging() {
  GdkDisplay* display = gtk_widget_get_display(impl_->window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace fv::webapp
