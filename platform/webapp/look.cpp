// How a web window shows on the screen. Without a compositing manager the X
// server shows alpha as black: the window is then cut to what its page
// paints (a bounding shape from the painted pixels) and what it keeps is
// shown opaque. The page is told which: while a compositing manager runs,
// its root element carries the custom property --translucent: 1. And a
// window that is shown stays out of sight until its page has painted since,
// so its first frame is never the content it had when it was hidden.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app_impl.hpp"
#include "platform/desktop/compositing.hpp"
#include "platform/runtime/log.hpp"

namespace fv::webapp {

struct WindowLook {
  Window::Impl* window = nullptr;
  // Without a compositor: the pixels kept from the view's paint, one byte
  // each (0 or 255), in device pixels.
  std::vector<unsigned char> kept;
  int width = 0, height = 0, stride = 0;
  enum class Shape { none, empty, kept };
  Shape applied = Shape::none;
  cairo_region_t* appliedRegion = nullptr;  // with Shape::kept
  bool concealed = false;
  guint revealSource = 0;  // the reveal after the next paint, or the one that waits no longer
  // The frame clock whose next paint ends the concealment, and its handler.
  GdkFrameClock* clock = nullptr;
  gulong afterPaint = 0;
  unsigned showing = 0;  // raised by every showing, so that an old answer is not taken for a new one
  Watch compositing;

  void stopWaiting() {
    if (revealSource) g_source_remove(revealSource);
    revealSource = 0;
    if (clock) {
      g_signal_handler_disconnect(clock, afterPaint);
      g_object_remove_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&clock));
    }
    clock = nullptr;
  }
  ~WindowLook() {
    stopWaiting();
    if (appliedRegion) cairo_region_destroy(appliedRegion);
  }
};

namespace {

// Below this alpha a pixel is left out: shadows and the faint half of an
// edge's antialiasing.
constexpr unsigned kKeptAlpha = 128;
// A window shaped to nothing counts as hidden and its page stops painting:
// one pixel of it always shows, the corner's, which a page leaves clear.
constexpr XRectangle kLeastShown{0, 0, 1, 1};
// A page that does not answer is shown anyway after this long.
constexpr guint kRevealTimeoutMs = 1000;

bool composited() { return Compositing::shared().active(); }

Display* xdisplay(GdkWindow* window) { return GDK_WINDOW_XDISPLAY(window); }

void setBounding(WindowLook& look, WindowLook::Shape shape, cairo_region_t* region = nullptr) {
  GdkWindow* window = gtk_widget_get_window(look.window->window);
  if (!window || !GDK_IS_X11_WINDOW(window)) {
    if (region) cairo_region_destroy(region);
    return;
  }
  if (shape == look.applied && (shape != WindowLook::Shape::kept || cairo_region_equal(region, look.appliedRegion))) {
    if (region) cairo_region_destroy(region);
    return;
  }
  Display* d = xdisplay(window);
  const ::Window xid = GDK_WINDOW_XID(window);
  // Straight to the X server: GDK would stop painting outside a shape it
  // knows of, and the shape follows what is painted. The input shape goes
  // first and says "shaped" as the bounding one does: some window managers
  // take any shape event for one of the bounding shape.
  auto set = [&](int kind, const std::vector<XRectangle>& rects) {
    XShapeCombineRectangles(d, xid, kind, 0, 0, const_cast<XRectangle*>(rects.data()), int(rects.size()), ShapeSet,
                            Unsorted);
  };
  // The pointer finds the whole window, as it does with a compositor, also
  // where nothing shows or before anything does.
  const std::vector<XRectangle> whole{XRectangle{0, 0, 32767, 32767}};
  switch (shape) {
    case WindowLook::Shape::none:
      XShapeCombineMask(d, xid, ShapeInput, 0, 0, None, ShapeSet);
      XShapeCombineMask(d, xid, ShapeBounding, 0, 0, None, ShapeSet);
      break;
    case WindowLook::Shape::empty:
      set(ShapeInput, whole);
      set(ShapeBounding, {kLeastShown});
      break;
    case WindowLook::Shape::kept: {
      std::vector<XRectangle> rects;
      for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        rects.push_back({short(r.x), short(r.y), static_cast<unsigned short>(r.width),
                         static_cast<unsigned short>(r.height)});
      }
      if (rects.empty()) rects.push_back(kLeastShown);
      set(ShapeInput, whole);
      set(ShapeBounding, rects);
      break;
    }
  }
  XFlush(d);
  if (look.appliedRegion) cairo_region_destroy(look.appliedRegion);
  look.appliedRegion = shape == WindowLook::Shape::kept ? region : nullptr;
  if (shape != WindowLook::Shape::kept && region) cairo_region_destroy(region);
  look.applied = shape;
}

cairo_region_t* keptRegion(WindowLook& look) {
  if (look.width <= 0 || look.height <= 0) return cairo_region_create();
  cairo_surface_t* mask =
      cairo_image_surface_create_for_data(look.kept.data(), CAIRO_FORMAT_A8, look.width, look.height, look.stride);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

void applyShape(WindowLook& look) {
  if (look.concealed) return setBounding(look, WindowLook::Shape::empty);
  if (composited()) return setBounding(look, WindowLook::Shape::none);
  setBounding(look, WindowLook::Shape::kept, keptRegion(look));
}

// What the page may leave translucent, as a style of the user's that every
// page of the window gets, also one loaded later.
void markTranslucency(Window::Impl& w) {
  webkit_user_content_manager_remove_all_style_sheets(w.content);
  if (!composited()) return;
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      ":root { --translucent: 1; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(w.content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

// The pixels kept for a window of this size in device pixels; a new size
// starts from none.
void sizeKept(WindowLook& look, int width, int height) {
  if (width == look.width && height == look.height) return;
  look.width = width;
  look.height = height;
  look.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, std::max(width, 1));
  look.kept.assign(std::size_t(look.stride) * std::size_t(std::max(height, 0)), 0);
}

// What shows of the view's paint in (x0, y0)–(x1, y1), device pixels: each
// pixel opaque in its own colour, or left out; the kept ones are noted.
void show(WindowLook& look, cairo_t* cr, cairo_pattern_t* painted, int x0, int y0, int x1, int y1, int scale) {
  cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
  cairo_surface_set_device_scale(shown, scale, scale);
  cairo_t* g = cairo_create(shown);
  cairo_translate(g, -double(x0) / scale, -double(y0) / scale);
  cairo_set_operator(g, CAIRO_OPERATOR_SOURCE);
  cairo_set_source(g, painted);
  cairo_paint(g);
  cairo_destroy(g);
  cairo_surface_flush(shown);
  unsigned char* data = cairo_image_surface_get_data(shown);
  const int stride = cairo_image_surface_get_stride(shown);
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y - y0) * stride);
    unsigned char* kept = look.kept.data() + std::size_t(y) * look.stride;
    for (int x = x0; x < x1; ++x) {
      std::uint32_t& p = row[x - x0];
      const unsigned a = p >> 24;
      if (a < kKeptAlpha) {
        p = 0;
        kept[x] = 0;
        continue;
      }
      // Shown as the colour it is, not darkened by its alpha.
      const unsigned r = ((p >> 16) & 0xff) * 255 / a, gr = ((p >> 8) & 0xff) * 255 / a, b = (p & 0xff) * 255 / a;
      p = 0xff000000u | std::min(r, 255u) << 16 | std::min(gr, 255u) << 8 | std::min(b, 255u);
      kept[x] = 255;
    }
  }
  cairo_surface_mark_dirty(shown);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, shown, double(x0) / scale, double(y0) / scale);
  cairo_rectangle(cr, double(x0) / scale, double(y0) / scale, double(x1 - x0) / scale, double(y1 - y0) / scale);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(shown);
}

// The view paints what changed over what was there, as if the window were
// cleared first; it is not, so what the page no longer paints, or paints
// translucent, would stay under the new paint. It is cleared here. Without
// a compositor its paint is caught in a group, so that what shows is made
// of whole pixels, opaque or left out. The view draws in its own window:
// its draw is wrapped.
gboolean drawView(GtkWidget* widget, cairo_t* cr, gpointer data) {
  WindowLook& look = *static_cast<WindowLook*>(data);
  if (composited()) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }
  const int scale = gtk_widget_get_scale_factor(widget);
  sizeKept(look, gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale);
  // What is drawn now: the clip's own rectangles, not their bounds.
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  if (clip->status != CAIRO_STATUS_SUCCESS) {
    cairo_rectangle_list_destroy(clip);
    return FALSE;
  }
  cairo_push_group_with_content(cr, CAIRO_CONTENT_COLOR_ALPHA);
  GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
  cairo_pattern_t* painted = cairo_pop_group(cr);
  for (int i = 0; i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    const int x0 = std::max(0, int(std::floor(r.x * scale))), y0 = std::max(0, int(std::floor(r.y * scale)));
    const int x1 = std::min(look.width, int(std::ceil((r.x + r.width) * scale)));
    const int y1 = std::min(look.height, int(std::ceil((r.y + r.height) * scale)));
    if (x1 > x0 && y1 > y0) show(look, cr, painted, x0, y0, x1, y1, scale);
  }
  cairo_pattern_destroy(painted);
  cairo_rectangle_list_destroy(clip);
  applyShape(look);
  return TRUE;
}

void reveal(WindowLook& look) {
  look.stopWaiting();
  look.concealed = false;
  applyShape(look);
}

// Once the page has painted since it was shown: out of sight until that
// paint has reached the window.
void revealAfterNextPaint(WindowLook& look) {
  if (!look.concealed) return;
  look.stopWaiting();
  GdkFrameClock* clock = gtk_widget_get_frame_clock(look.window->window);
  if (!clock) return reveal(look);
  gtk_widget_queue_draw(look.window->window);
  look.clock = clock;
  g_object_add_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&look.clock));
  look.afterPaint = g_signal_connect(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* look = static_cast<WindowLook*>(data);
        look->stopWaiting();
        // After the paint: the fresh pixels go to the X server first.
        look->revealSource = g_idle_add(
            +[](gpointer l) -> gboolean {
              auto* look = static_cast<WindowLook*>(l);
              look->revealSource = 0;
              reveal(*look);
              return G_SOURCE_REMOVE;
            },
            look);
      }),
      &look);
}

}  // namespace

void followLook(Window::Impl& w) {
  auto look = std::make_shared<WindowLook>();
  look->window = &w;
  w.look = look;
  g_signal_connect(w.view, "draw", G_CALLBACK(drawView), look.get());
  markTranslucency(w);
  look->compositing = Compositing::shared().watch([raw = look.get()](bool) {
    markTranslucency(*raw->window);
    // Painted anew: without a compositor the kept pixels come from it.
    std::fill(raw->kept.begin(), raw->kept.end(), 0);
    applyShape(*raw);
    gtk_widget_queue_draw(raw->window->window);
  });
}

void conceal(Window::Impl& w) {
  WindowLook& look = *w.look;
  ++look.showing;
  look.concealed = true;
  applyShape(look);
}

void revealWhenPainted(Window::Impl& w) {
  WindowLook& look = *w.look;
  if (!look.concealed) return;
  const unsigned showing = look.showing;
  // First the page brings itself up to date (its status, polled while it
  // was hidden no more); then it has painted once two of its frames have
  // begun since: the first one's pixels are on their way here.
  auto* weak = new std::weak_ptr<WindowLook>(w.look);
  const std::string body =
      "const bridge = window.__FOLVANE__;"
      "if (bridge && typeof bridge.__shown === 'function') await bridge.__shown();"
      "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return " +
      std::to_string(showing) + ";";
  webkit_web_view_call_async_javascript_function(
      w.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<WindowLook>> weak(static_cast<std::weak_ptr<WindowLook>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        unsigned answered = 0;
        if (value) {
          answered = unsigned(jsc_value_to_int32(value));
          g_object_unref(value);
        }
        if (error) {
          log::debug(std::string("a shown page did not say it painted: ") + error->message);
          g_error_free(error);
        }
        auto look = weak->lock();
        if (look && look->showing == answered) revealAfterNextPaint(*look);
      },
      weak);
  look.stopWaiting();
  look.revealSource = g_timeout_add(
      kRevealTimeoutMs,
      +[](gpointer data) -> gboolean {
        auto* look = static_cast<WindowLook*>(data);
        look->revealSource = 0;
        reveal(*look);
        return G_SOURCE_REMOVE;
      },
      &look);
}

bool concealed(const Window::Impl& w) { return w.look->concealed; }

void forgetShowing(Window::Impl& w) {
  WindowLook& look = *w.look;
  ++look.showing;
  look.stopWaiting();
}

}  // namespace fv::webapp
