// Panels as override-redirect GTK popups with the RGBA visual whenever the
// screen has one, since a compositing manager may start later.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "coords.hpp"
#include "panel.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

// A new region with no area; used as an input shape, it lets every pointer event through.
cairo_region_t* emptyRegion() { return cairo_region_create(); }

// The shape's pixels, each in or out.
cairo_region_t* shapeRegion(const PanelShape& shape, int w, int h) {
  // An A1 surface has one bit per pixel. With antialiasing off, each pixel is wholly in or out of
  // the region that GDK builds from its alpha.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The shape only lays down the path; the fill below sets the bits.
  shape(cr, {double(w), double(h)});
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

// A GtkButton inside the panel's GtkFixed. It reports clicks to its owner and every change of its
// look to the panel, which then drops its kept drawing of the buttons.
class GtkPanelButton final : public PanelButton {
 public:
  // `changed` is told of every change of the button's look.
  GtkPanelButton(GtkWidget* fixed, const PanelButtonOptions& options, std::function<void()> changed)
      : fixed_(fixed), clicked_(options.clicked), changed_(std::move(changed)) {
    // Held, so that it may outlive its panel's window.
    button_ = GTK_WIDGET(g_object_ref_sink(gtk_button_new()));
    gtk_button_set_relief(GTK_BUTTON(button_), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(button_, FALSE);
    // The icon is used only when the default icon theme has it; otherwise the text becomes the
    // button's label.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), options.icon.c_str())) {
      gtk_button_set_image(GTK_BUTTON(button_),
                           gtk_image_new_from_icon_name(options.icon.c_str(), GTK_ICON_SIZE_LARGE_TOOLBAR));
      gtk_button_set_always_show_image(GTK_BUTTON(button_), TRUE);
    } else {
      gtk_button_set_label(GTK_BUTTON(button_), options.text.c_str());
    }
    setLabel(options.label);
    g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
    // Any of these signals may change how the button looks; each one calls changed.
    for (const char* signal : {"state-flags-changed", "style-updated", "size-allocate", "notify"})
      g_signal_connect_swapped(button_, signal, G_CALLBACK(onChanged), this);
    gtk_fixed_put(GTK_FIXED(fixed_), button_, 0, 0);
    gtk_widget_show_all(button_);
  }
  // Handlers are cut first, so the signals that destruction emits never reach this object. destroy
  // takes the button out of the fixed, and the unref drops the reference taken by ref_sink.
  ~GtkPanelButton() override {
    g_signal_handlers_disconnect_by_data(button_, this);
    gtk_widget_destroy(button_);
    g_object_unref(button_);
  }

  // The frame is rounded edge by edge, and a size under one pixel is raised to 1.
  void setFrame(const Rect& frame) override {
    const PixelRect p = roundForGtk(frame);
    gtk_widget_set_size_request(button_, std::max(1, p.width), std::max(1, p.height));
    gtk_fixed_move(GTK_FIXED(fixed_), button_, p.x, p.y);
  }
  // The label sets only the accessible name, not the text shown.
  void setLabel(const std::string& label) override {
    atk_object_set_name(gtk_widget_get_accessible(button_), label.c_str());
  }

 private:
  static void onClicked(GtkButton*, gpointer data) {
    auto* self = static_cast<GtkPanelButton*>(data);
    if (self->clicked_) self->clicked_();
  }
  static void onChanged(GtkPanelButton* self) {
    if (self->changed_) self->changed_();
  }
  GtkWidget* fixed_;
  GtkWidget* button_ = nullptr;
  std::function<void()> clicked_;
  std::function<void()> changed_;
};

class GtkPanel final : public Panel {
 public:
  // The order matters. The RGBA visual is set before realize, since a realized window keeps its
  // visual. Stacking needs the realized GdkWindow. applyLook runs last, once the window and any
  // inside window exist.
  explicit GtkPanel(const PanelOptions& options) : options_(options) {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    g_object_ref_sink(window_);
    gtk_window_set_role(GTK_WINDOW(window_), options.role.c_str());
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_widget_set_size_request(window_, 1, 1);
    // Motion is reported only while the first button is held, which matches the drags that the
    // handlers pass on.
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(onRelease), this);
    gtk_widget_realize(window_);
    // No window manager takes part in drawing an override-redirect window:
    // without the frame synchronisation GDK does not ask the X server
    // about it after every frame.
    if (GDK_IS_X11_WINDOW(gtk_widget_get_window(window_)))
      gdk_x11_window_set_frame_sync_enabled(gtk_widget_get_window(window_), FALSE);
    stacking::addPanel(gtk_widget_get_window(window_), options.layer);
    if (options.outline > 0) makeInside();
    // Each change of compositing redoes the shape, the inside window and the input region.
    compositing_ = Compositing::shared().watch([this](bool) { applyLook(); });
    applyLook();
  }

  // The watch ends first, so no compositing change reaches a panel that is being torn down. The
  // inside window is unregistered before it is destroyed.
  ~GtkPanel() override {
    compositing_.reset();
    if (buttons_) cairo_pattern_destroy(buttons_);
    if (inside_) {
      stacking::removePanel(inside_);
      gtk_widget_unregister_window(window_, inside_);
      gdk_window_destroy(inside_);
    }
    stacking::removePanel(gtk_widget_get_window(window_));
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  // frame_ keeps the unrounded points that frame() returns. pixels_ is the rounded GDK rectangle
  // from which the shape and the inside are cut.
  void setFrame(const Rect& frame) override {
    frame_ = frame;
    // The primary monitor's geometry is read again on each call.
    pixels_ = roundForGtk(windowToGdk(frame, primaryMonitorGdkRect()));
    const int w = std::max(1, pixels_.width), h = std::max(1, pixels_.height);
    gtk_window_move(GTK_WINDOW(window_), pixels_.x, pixels_.y);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    // The window's own size is known to GTK only after the next layout;
    // the shape and the inside follow the frame now.
    applyLook();
    gtk_widget_queue_draw(window_);
  }
  Rect frame() const override { return frame_; }

  // With a compositor the inside stays hidden; applyLook also shows it later, when the panel is
  // visible and shaped.
  void orderFront() override {
    visible_ = true;
    gtk_widget_show(window_);
    // Unraised: above its frame already, and not over the handles.
    if (inside_ && !composited()) gdk_window_show_unraised(inside_);
    stacking::restack();
  }
  void orderOut() override {
    visible_ = false;
    // The inside is a toplevel of its own, so it is hidden along with the window.
    if (inside_) gdk_window_hide(inside_);
    gtk_widget_hide(window_);
  }
  bool isVisible() const override { return visible_; }

  // An unchanged value returns early, so repeated calls never redo the input shape.
  void setPassThrough(bool passThrough) override {
    if (passThrough == passThrough_) return;
    passThrough_ = passThrough;
    applyInput();
  }
  bool passThrough() const override { return passThrough_; }

  // The inside window gets the same cursor, so the pointer looks alike over the whole outlined
  // panel.
  void setCursor(PanelCursor cursor) override {
    cursor_ = cursor;
    GdkCursor* c = gdkCursor(gtk_widget_get_display(window_), cursor);
    gdk_window_set_cursor(gtk_widget_get_window(window_), c);
    if (inside_) gdk_window_set_cursor(inside_, c);
  }
  void setPointer(PanelPointer pointer) override { pointer_ = std::move(pointer); }
  void setDraw(PanelDraw draw) override {
    draw_ = std::move(draw);
    redraw();
  }
  void redraw() override { gtk_widget_queue_draw(window_); }
  void setShape(PanelShape shape) override {
    shape_ = std::move(shape);
    applyLook();
  }
  // The GtkFixed is made with the first button and kept. Its size-allocate signal, like each new
  // button, drops the kept drawing of the buttons.
  std::unique_ptr<PanelButton> addButton(const PanelButtonOptions& options) override {
    if (!fixed_) {
      fixed_ = gtk_fixed_new();
      gtk_container_add(GTK_CONTAINER(window_), fixed_);
      gtk_widget_show(fixed_);
      g_signal_connect_swapped(fixed_, "size-allocate", G_CALLBACK(+[](GtkPanel* self) { self->forgetButtons(); }),
                               this);
    }
    forgetButtons();
    // A button may outlive its panel.
    return std::make_unique<GtkPanelButton>(fixed_, options, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) forgetButtons();
    });
  }

 private:
  // Read from the shared tracker at every use, never cached.
  static bool composited() { return Compositing::shared().active(); }

  // An input-only window over the inside of an outlined panel, which has
  // no pixels there without a compositor.
  void makeInside() {
    // Starts at 1 × 1; applyLook later sets its size and place. GDK_WA_NOREDIR makes the
    // override_redirect field count, and the null parent makes it a toplevel on the root window.
    GdkWindowAttr attributes{};
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.window_type = GDK_WINDOW_TEMP;
    attributes.override_redirect = TRUE;
    attributes.width = 1;
    attributes.height = 1;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK;
    inside_ = gdk_window_new(nullptr, &attributes, GDK_WA_NOREDIR);
    // Its events reach this panel's handlers.
    gtk_widget_register_window(window_, inside_);
    stacking::addPanel(inside_, options_.layer);
  }

  // The cases are tried in order. An outlined panel without a compositor becomes a ring and puts
  // the inside window over the hole. A shaped panel without a compositor keeps the shape's pixels.
  // Otherwise the whole rectangle shows and the inside is hidden. Example: 100 × 60 pixels with
  // outline 2.4 gives b = 2 and a hole at (2, 2, 96, 56).
  void applyLook() {
    GdkWindow* window = gtk_widget_get_window(window_);
    // Before realize there is no GdkWindow to shape yet.
    if (!window) return;
    const bool shaped = options_.outline > 0 && !composited();
    if (shaped) {
      const int w = std::max(1, pixels_.width), h = std::max(1, pixels_.height);
      // The outline is rounded to whole pixels, with a minimum of one.
      const int b = std::max(1, int(std::lround(options_.outline)));
      cairo_rectangle_int_t whole{0, 0, w, h}, hole{b, b, w - 2 * b, h - 2 * b};
      cairo_region_t* ring = cairo_region_create_rectangle(&whole);
      // When the border fills the panel, as with 3 × 3 and b = 2, the hole has width −1, so the
      // whole rectangle stays.
      if (hole.width > 0 && hole.height > 0) cairo_region_subtract_rectangle(ring, &hole);
      gtk_widget_shape_combine_region(window_, ring);
      cairo_region_destroy(ring);
      if (inside_) {
        // pixels_ are root coordinates, so the inside, a toplevel, is placed at the window's
        // origin plus the border.
        gdk_window_move_resize(inside_, pixels_.x + b, pixels_.y + b, std::max(1, w - 2 * b), std::max(1, h - 2 * b));
        if (visible_) {
          gdk_window_show_unraised(inside_);
          stacking::restack();
        }
      }
    } else if (shape_ && !composited()) {
      cairo_region_t* region = shapeRegion(shape_, std::max(1, pixels_.width), std::max(1, pixels_.height));
      gtk_widget_shape_combine_region(window_, region);
      cairo_region_destroy(region);
    } else {
      gtk_widget_shape_combine_region(window_, nullptr);
      if (inside_) gdk_window_hide(inside_);
    }
    // Whatever the look, the input region is then set again from the pass-through state.
    applyInput();
    gtk_widget_queue_draw(window_);
  }

  void applyInput() {
    // An empty input region passes every event through; a null region makes the whole window take
    // input again.
    if (passThrough_) {
      cairo_region_t* none = emptyRegion();
      gtk_widget_input_shape_combine_region(window_, none);
      if (inside_) gdk_window_input_shape_combine_region(inside_, none, 0, 0);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(window_, nullptr);
      if (inside_) gdk_window_input_shape_combine_region(inside_, nullptr, 0, 0);
    }
  }

  // Root coordinates in GDK pixels, turned into window-system points with y up against the current
  // primary monitor.
  static Point rootPoint(const GdkEvent* event) {
    double x = 0, y = 0;
    gdk_event_get_root_coords(event, &x, &y);
    return gdkToWindowPoint({x, y}, primaryMonitorGdkRect());
  }

  // SOURCE with a transparent colour wipes the old pixels instead of blending over them. The owner
  // then draws inside its own save and restore, and the buttons are drawn last, over it. Returning
  // TRUE stops GTK's default drawing.
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (self->draw_) {
      // The allocated size, which can still be the old one just after setFrame.
      const Size size{double(gtk_widget_get_allocated_width(widget)), double(gtk_widget_get_allocated_height(widget))};
      cairo_save(cr);
      self->draw_(cr, size, composited());
      cairo_restore(cr);
    }
    // A button goes over what the owner drew.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) self->drawButtons(GTK_CONTAINER(widget), child, cr);
    return TRUE;
  }

  // The buttons drawn once and kept: the picture under them changes with
  // every camera frame, their look seldom. After any change of their look
  // they are drawn live for a second, while GTK's transitions run.
  void drawButtons(GtkContainer* window, GtkWidget* child, cairo_t* cr) {
    const gint64 now = g_get_monotonic_time();
    const int scale = gtk_widget_get_scale_factor(child);
    // After a change of scale factor the kept picture has the wrong resolution, so it is drawn
    // again.
    if (buttons_ && scale == buttonsScale_) {
      cairo_set_source(cr, buttons_);
      cairo_paint(cr);
      return;
    }
    // Only a drawing of the whole window is kept: a part would be missing.
    GdkRectangle clip;
    // The clip counts as whole only if it reaches past every edge of the window's allocation.
    const bool whole = gdk_cairo_get_clip_rectangle(cr, &clip) && clip.x <= 0 && clip.y <= 0 &&
                       clip.x + clip.width >= gtk_widget_get_allocated_width(GTK_WIDGET(window)) &&
                       clip.y + clip.height >= gtk_widget_get_allocated_height(GTK_WIDGET(window));
    if (now < buttonsLiveUntil_ || !whole) {
      gtk_container_propagate_draw(window, child, cr);
      return;
    }
    // push_group sends the child's drawing into a pattern instead of the target.
    cairo_push_group(cr);
    gtk_container_propagate_draw(window, child, cr);
    buttons_ = cairo_pop_group(cr);
    buttonsScale_ = scale;
    cairo_set_source(cr, buttons_);
    cairo_paint(cr);
  }

  // Drops the kept picture and starts a second of live drawing. Each call pushes the end a second
  // further and adds another timer.
  void forgetButtons() {
    if (buttons_) cairo_pattern_destroy(buttons_);
    buttons_ = nullptr;
    buttonsLiveUntil_ = g_get_monotonic_time() + G_USEC_PER_SEC;
    // Drawn live once more after the second, to be kept from then on.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 1100, +[](gpointer w) -> gboolean {
      gtk_widget_queue_draw(GTK_WIDGET(w));
      return G_SOURCE_REMOVE;
    }, g_object_ref(window_), g_object_unref);
  }

  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    // Only a single press of button 1 is passed on; double and triple presses and other buttons
    // are swallowed.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
    if (self->pointer_.press) self->pointer_.press(rootPoint(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    // Only motion with button 1 held becomes a drag.
    if (!(event->state & GDK_BUTTON1_MASK)) return TRUE;
    if (self->pointer_.drag) self->pointer_.drag(rootPoint(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  static gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    // Releases of other buttons are swallowed.
    if (event->button != 1) return TRUE;
    if (self->pointer_.release) self->pointer_.release(rootPoint(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }

  PanelOptions options_;
  GtkWidget* window_ = nullptr;
  GdkWindow* inside_ = nullptr;
  Rect frame_;
  // 1 × 1 until the first setFrame, matching the window's size request.
  PixelRect pixels_{0, 0, 1, 1};
  bool visible_ = false;
  bool passThrough_ = false;
  PanelCursor cursor_ = PanelCursor::none;
  PanelPointer pointer_;
  PanelDraw draw_;
  PanelShape shape_;
  GtkWidget* fixed_ = nullptr;  // holds the buttons
  cairo_pattern_t* buttons_ = nullptr;  // their kept drawing
  int buttonsScale_ = 1;
  gint64 buttonsLiveUntil_ = 0;  // monotonic µs
  // Only the weak pointers taken from it matter; they expire when the panel goes.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Watch compositing_;
};

// Each panel is a GtkPanel; the compositing state comes from the shared tracker.
class GtkPanels final : public PanelBackend {
 public:
  std::unique_ptr<Panel> makePanel(const PanelOptions& options) override {
    return std::make_unique<GtkPanel>(options);
  }
  bool composited() const override { return Compositing::shared().active(); }
  Watch watchCompositing(Compositing::Listener listener) override {
    return Compositing::shared().watch(std::move(listener));
  }
};

}  // namespace

std::unique_ptr<PanelBackend> makeGtkPanels() { return std::make_unique<GtkPanels>(); }

}  // namespace fv
