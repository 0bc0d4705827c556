/*
 * Builds a GTK toplevel holding a scrolled text view and turns its signals into the panel's
 * behaviour. Primary presses are held back until they prove a click, replayed to the view, or a
 * drag, reported as origins through dragged. Each user action in the buffer is bracketed into an
 * undo snapshot, and inserts are checked against the optional TextLimits. A scroll offset can be
 * pinned across relayouts. Impl holds every GTK object and flag, and each handler gets it as user
 * data. The look is CSS added to the screen, confined to this panel by its unique widget name.
 */
#include "text_panel.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "coords.hpp"
#include "drawing.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

constexpr double kMargin = 20;
// Past this many undo steps the oldest is dropped.
constexpr std::size_t kUndoDepth = 200;

// Each component is clamped to 0..1 and rounded to 0..255 (0.5 gives 128); alpha is passed apart
// so the background can be forced opaque.
std::string cssColor(const Rgba& c, double alpha) {
  auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char out[64];
  std::snprintf(out, sizeof out, "rgba(%d,%d,%d,%.3f)", byte(c.red), byte(c.green), byte(c.blue),
                std::clamp(alpha, 0.0, 1.0));
  return out;
}

struct Snapshot {
  std::string text;
  // Character offset of the insertion point, not a byte offset.
  int cursor = 0;
};

}  // namespace

struct TextPanel::Impl {
  TextPanel* owner = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* view = nullptr;
  GtkTextBuffer* buffer = nullptr;
  GtkAdjustment* vadjustment = nullptr;
  GtkCssProvider* css = nullptr;
  GdkScreen* screen = nullptr;
  // The screen outlives the panel, so this handler is disconnected by id in the destructor.
  gulong compositedHandler = 0;
  // Unique per panel ("fv-text-panel-1", "-2", …); every CSS selector starts with it because the
  // provider applies to the whole screen.
  std::string name;
  Rect frame;
  TextPanelLook look;

  // The press being decided between a click and a drag.
  GdkEvent* press = nullptr;
  // Root coordinates of the press and the frame origin then; drag origins are these plus the
  // pointer's travel.
  double pressRootX = 0, pressRootY = 0;
  Point pressOrigin;
  bool dragging = false;
  // Set while the held press is fed to the view, so the handlers below let it through.
  bool replaying = false;

  // Scroll offset reapplied after each relayout until the user presses, scrolls or types.
  std::optional<double> keptOffset;
  // The layer handed to stacking::keepAbove, given back in the destructor.
  std::optional<PanelLayer> carried;

  // Undo: the text before each user action that changed it.
  std::vector<Snapshot> undo, redo;
  // Taken at the first begin-user-action and consumed at the end; undo steps are whole actions.
  std::optional<Snapshot> actionStart;
  // Set while undo or redo rewrites the buffer, so that rewrite opens no action and skips the
  // limits check.
  bool restoring = false;
  // Set during setText, so textChanged stays silent and the limits check is skipped.
  bool settingFromOutside = false;
  std::optional<TextLimits> limits;

  bool composited() const { return gdk_screen_is_composited(screen); }

  Snapshot snapshot() const {
    GtkTextIter a, b, cursor;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    gchar* t = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
    Snapshot s{t ? t : "", gtk_text_iter_get_offset(&cursor)};
    g_free(t);
    return s;
  }

  void restore(const Snapshot& s) {
    restoring = true;
    // Emits the buffer's changed signal, so undo and redo reach textChanged.
    gtk_text_buffer_set_text(buffer, s.text.data(), int(s.text.size()));
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_offset(buffer, &at, s.cursor);
    gtk_text_buffer_place_cursor(buffer, &at);
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view), gtk_text_buffer_get_insert(buffer));
    restoring = false;
  }

  // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo.
  bool undoKey(const GdkEventKey* key) {
    // Lock modifiers are masked out and the rest must match exactly, so Ctrl+Alt+Z is no undo; the
    // keyval is lowered because Shift turns z into Z.
    const GdkModifierType mods = GdkModifierType(key->state & gtk_accelerator_get_default_mod_mask());
    const guint k = gdk_keyval_to_lower(key->keyval);
    const bool ctrl = mods == GDK_CONTROL_MASK, ctrlShift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    std::vector<Snapshot>* from = nullptr;
    std::vector<Snapshot>* to = nullptr;
    if (ctrl && k == GDK_KEY_z) from = &undo, to = &redo;
    else if ((ctrlShift && k == GDK_KEY_z) || (ctrl && k == GDK_KEY_y)) from = &redo, to = &undo;
    // Any undo or redo chord is consumed below, even with nothing to restore or a read-only view,
    // so the view never handles it itself.
    if (!from) return false;
    if (!from->empty() && gtk_text_view_get_editable(GTK_TEXT_VIEW(view))) {
      // The current state goes onto the other stack first, so the step can be reversed.
      to->push_back(snapshot());
      Snapshot s = std::move(from->back());
      from->pop_back();
      restore(s);
    }
    return true;
  }

  void applyLook() {
    // Without compositing the background alpha is forced to 1.
    const double alpha = composited() ? look.background.alpha : 1;
    const std::string id = "#" + name;
    const std::string text = cssColor(look.text, look.text.alpha);
    char size[32];
    std::snprintf(size, sizeof size, "%.2fpx", look.fontSize);
    char radius[32];
    std::snprintf(radius, sizeof radius, "%.2fpx", look.cornerRadius);
    // The toplevel stays transparent, the scroller paints the rounded background and border, and
    // the view is transparent so that background shows through.
    const std::string rules = id + " { background-color: transparent; }\n" + id +
                              " scrolledwindow { background-color: " + cssColor(look.background, alpha) +
                              "; border-radius: " + radius +
                              "; border: 0.5px solid rgba(128,128,128,0.25); background-image: none; }\n" + id +
                              " textview, " + id + " textview text { background-color: transparent; color: " +
                              text + "; caret-color: " + text + "; font-size: " + size + "; }\n";
    GError* error = nullptr;
    // Loading replaces whatever rules this provider held before.
    if (!gtk_css_provider_load_from_data(css, rules.c_str(), -1, &error)) {
      log::error(std::string("text panel look: ") + (error ? error->message : "unknown CSS error"));
      g_clear_error(&error);
    }
    // The shape mask depends on the corner radius.
    applyShape();
  }

  // Without a compositing manager the transparent corners would show
  // whatever the X server left there: cut them off instead.
  void applyShape() {
    // Called again from the window's size-allocate once it is realized and sized.
    if (!gtk_widget_get_realized(window)) return;
    if (composited()) {
      gtk_widget_shape_combine_region(window, nullptr);
      return;
    }
    const int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    if (w <= 0 || h <= 0) return;
    // A one-bit mask: the region built from it holds exactly the pixels inside the filled rounded
    // rectangle.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
    cairo_t* cr = cairo_create(mask);
    // Capped at half the smaller side: radius 14 on a 20 by 100 window gives 10.
    const double r = std::min({look.cornerRadius, w / 2.0, h / 2.0});
    roundedRectanglePath(cr, 0, 0, w, h, r);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
  }

  void applyFrame() {
    const PixelRect p = roundForGtk(windowToGdk(frame, primaryMonitorGdkRect()));
    // At least one pixel each way; the size request keeps GTK from shrinking below it and resize
    // asks for it.
    const int w = std::max(p.width, 1), h = std::max(p.height, 1);
    gtk_widget_set_size_request(window, w, h);
    gtk_window_resize(GTK_WINDOW(window), w, h);
    gtk_window_move(GTK_WINDOW(window), p.x, p.y);
  }

  void setCursor(const char* name) {
    // The text window exists only once the view is realized, hence the call again on realize.
    GdkWindow* text = gtk_text_view_get_window(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_TEXT);
    if (!text) return;
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(text), name);
    gdk_window_set_cursor(text, cursor);
    if (cursor) g_object_unref(cursor);
  }

  double end() const {
    // Zero when the text is shorter than the page.
    return std::max(gtk_adjustment_get_upper(vadjustment) - gtk_adjustment_get_page_size(vadjustment), 0.0);
  }

  void applyKeptOffset() {
    // Clamped, so an offset beyond shorter text lands at the end.
    if (keptOffset) gtk_adjustment_set_value(vadjustment, std::min(*keptOffset, end()));
  }

  void endPress() {
    if (press) gdk_event_free(press);
    press = nullptr;
    dragging = false;
  }

  // ---- signal handlers ----

  static gboolean onPress(GtkWidget*, GdkEventButton* event, Impl* self) {
    // Replayed and non-primary presses go on to the view untouched.
    if (self->replaying || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    self->keptOffset.reset();
    // Double and triple presses reach the view with the replayed clicks.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    self->endPress();
    if (self->owner->pressed) self->owner->pressed();
    // Every press raises and focuses the panel.
    self->owner->present();
    // A copy, because GTK frees the event after the handler; it is replayed on release if this
    // turns out a click.
    self->press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    self->pressRootX = event->x_root;
    self->pressRootY = event->y_root;
    self->pressOrigin = {self->frame.x, self->frame.y};
    return TRUE;
  }

  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, Impl* self) {
    if (self->replaying || !self->press) return FALSE;
    gdk_event_request_motions(event);
    const double dx = event->x_root - self->pressRootX, dy = event->y_root - self->pressRootY;
    // Within kClickSlop it is still a click: moving 3 across and 4 down gives exactly 5 and stays
    // one, 4 and 4 gives about 5.66 and starts a drag.
    if (!self->dragging && std::hypot(dx, dy) <= kClickSlop) return TRUE;
    if (!self->dragging) self->setCursor("grabbing");
    self->dragging = true;
    // Root y grows downwards, window-system y upwards.
    if (self->owner->dragged) self->owner->dragged({self->pressOrigin.x + dx, self->pressOrigin.y - dy});
    return TRUE;
  }

  static gboolean onRelease(GtkWidget* view, GdkEventButton* event, Impl* self) {
    if (self->replaying || event->button != GDK_BUTTON_PRIMARY || !self->press) return FALSE;
    const bool click = !self->dragging;
    self->setCursor("grab");
    if (click) {
      // The view sees the press now and this release after it: an ordinary
      // click that places the insertion point.
      self->replaying = true;
      // onPress passes this replayed press because replaying is set; the release then continues to
      // the view by returning FALSE.
      gtk_widget_event(view, self->press);
      self->replaying = false;
    }
    self->endPress();
    // After a drag the release is swallowed, since the view never saw its press.
    return click ? FALSE : TRUE;
  }

  static gboolean onKey(GtkWidget*, GdkEventKey* event, Impl* self) {
    self->keptOffset.reset();
    // Any key ends the pinned offset before the undo chords are checked.
    return self->undoKey(event);
  }

  static gboolean onScroll(GtkWidget*, GdkEvent*, Impl* self) {
    self->keptOffset.reset();
    return FALSE;
  }

  static void onChanged(GtkTextBuffer*, Impl* self) {
    // Fires for typing, pasting and undo or redo, but not for setText.
    if (!self->settingFromOutside && self->owner->textChanged) self->owner->textChanged();
  }

  // Before the buffer takes typed or pasted text: refused when the text
  // would no longer fit.
  static void onInsert(GtkTextBuffer* buffer, GtkTextIter* at, gchar* text, gint length, Impl* self) {
    // Without limits every insert is taken.
    if (!self->limits || self->settingFromOutside || self->restoring) return;
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* before = gtk_text_buffer_get_text(buffer, &start, at, FALSE);
    gchar* rest = gtk_text_buffer_get_text(buffer, at, &end, FALSE);
    // The whole text as it would be after the insert; a paste that would overflow is refused
    // entirely, not cut.
    std::string after = std::string(before ? before : "") + std::string(text, std::size_t(length)) + (rest ? rest : "");
    g_free(before);
    g_free(rest);
    if (self->limits->admits(after)) return;
    // Connected before the buffer's default handler, so stopping emission keeps the text out.
    g_signal_stop_emission_by_name(buffer, "insert-text");
    gtk_widget_error_bell(self->view);
  }

  static void onBeginAction(GtkTextBuffer*, Impl* self) {
    // Only the first begin snapshots until an end consumes it.
    if (!self->restoring && !self->actionStart) self->actionStart = self->snapshot();
  }

  static void onEndAction(GtkTextBuffer*, Impl* self) {
    if (!self->actionStart) return;
    Snapshot before = std::move(*self->actionStart);
    self->actionStart.reset();
    // Text alone is compared, so an action that only moves the cursor or selection adds no step.
    if (before.text == self->snapshot().text) return;
    self->undo.push_back(std::move(before));
    if (self->undo.size() > kUndoDepth) self->undo.erase(self->undo.begin());
    // A new edit ends the redo history.
    self->redo.clear();
  }

  // Runs after the adjustment takes new bounds, so end() already reflects the new layout.
  static void onAdjustmentChanged(GtkAdjustment*, Impl* self) { self->applyKeptOffset(); }

  static void onViewAllocated(GtkWidget*, GdkRectangle*, Impl* self) {
    // The view may re-anchor its first line after a relayout; the kept
    // offset wins once it is done.
    if (self->keptOffset) self->applyKeptOffset();
  }

  static void onWindowAllocated(GtkWidget*, GdkRectangle*, Impl* self) { self->applyShape(); }

  static void onViewRealized(GtkWidget*, Impl* self) { self->setCursor("grab"); }

  static void onStateChanged(GtkWidget*, GtkStateFlags, Impl* self) { self->setCursor("grab"); }

  static void onCompositedChanged(GdkScreen*, Impl* self) { self->applyLook(); }

  // Returning TRUE keeps a close request from destroying the window.
  static gboolean onDelete(GtkWidget*, GdkEvent*, Impl*) { return TRUE; }
};

bool TextPanel::canShow() { return gdk_display_get_default() != nullptr; }

TextPanel::TextPanel(const std::string& role) : impl_(std::make_unique<Impl>()) {
  // Numbers panels in creation order to give each a unique widget name.
  static unsigned serial = 0;
  Impl& p = *impl_;
  p.owner = this;
  p.name = "fv-text-panel-" + std::to_string(++serial);

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(p.window);
  gtk_widget_set_name(p.window, p.name.c_str());
  gtk_window_set_title(w, "Folvane");
  gtk_window_set_role(w, role.c_str());
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_keep_above(w, TRUE);
  // Shown on every workspace, and kept out of taskbars and pagers by the two hints below.
  gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  p.screen = gtk_widget_get_screen(p.window);
  // With an RGBA visual the corners outside the rounded background can be transparent.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(p.screen)) gtk_widget_set_visual(p.window, rgba);
  gtk_widget_set_app_paintable(p.window, TRUE);
  g_signal_connect(p.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_save(cr);
                     // SOURCE replaces the pixels with full transparency instead of blending;
                     // FALSE lets the children draw afterwards.
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(p.window, "delete-event", G_CALLBACK(Impl::onDelete), &p);
  // After the default handler, so the allocated size is the new one.
  g_signal_connect_after(p.window, "size-allocate", G_CALLBACK(Impl::onWindowAllocated), &p);

  p.scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(p.scroller);
  // No scroll bars, but the wheel still scrolls. Not NEVER across: the view
  // would then ask for its current wrap width and the window could not shrink.
  gtk_scrolled_window_set_policy(sw, GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_overlay_scrolling(sw, FALSE);
  gtk_scrolled_window_set_shadow_type(sw, GTK_SHADOW_NONE);
  g_signal_connect(p.scroller, "scroll-event", G_CALLBACK(Impl::onScroll), &p);

  p.view = gtk_text_view_new();
  GtkTextView* tv = GTK_TEXT_VIEW(p.view);
  gtk_text_view_set_wrap_mode(tv, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(tv, int(kMargin));
  gtk_text_view_set_right_margin(tv, int(kMargin));
  gtk_text_view_set_top_margin(tv, int(kMargin));
  gtk_text_view_set_bottom_margin(tv, int(kMargin));
  // Starts read-only with a hidden caret until setEditable.
  gtk_text_view_set_editable(tv, FALSE);
  gtk_text_view_set_cursor_visible(tv, FALSE);
  // Without button-motion events drags would never reach onMotion.
  gtk_widget_add_events(p.view, GDK_BUTTON_MOTION_MASK);
  p.buffer = gtk_text_view_get_buffer(tv);
  // These run before the view's own handlers, so returning TRUE keeps an event from it.
  g_signal_connect(p.view, "button-press-event", G_CALLBACK(Impl::onPress), &p);
  g_signal_connect(p.view, "motion-notify-event", G_CALLBACK(Impl::onMotion), &p);
  g_signal_connect(p.view, "button-release-event", G_CALLBACK(Impl::onRelease), &p);
  g_signal_connect(p.view, "key-press-event", G_CALLBACK(Impl::onKey), &p);
  g_signal_connect_after(p.view, "realize", G_CALLBACK(Impl::onViewRealized), &p);
  g_signal_connect_after(p.view, "state-flags-changed", G_CALLBACK(Impl::onStateChanged), &p);
  g_signal_connect_after(p.view, "size-allocate", G_CALLBACK(Impl::onViewAllocated), &p);
  g_signal_connect(p.buffer, "changed", G_CALLBACK(Impl::onChanged), &p);
  g_signal_connect(p.buffer, "insert-text", G_CALLBACK(Impl::onInsert), &p);
  g_signal_connect(p.buffer, "begin-user-action", G_CALLBACK(Impl::onBeginAction), &p);
  g_signal_connect(p.buffer, "end-user-action", G_CALLBACK(Impl::onEndAction), &p);

  gtk_container_add(GTK_CONTAINER(p.scroller), p.view);
  gtk_container_add(GTK_CONTAINER(p.window), p.scroller);
  p.vadjustment = gtk_scrolled_window_get_vadjustment(sw);
  // Connected after, so the new upper and page size are in place when the kept offset is
  // reapplied.
  g_signal_connect_after(p.vadjustment, "changed", G_CALLBACK(Impl::onAdjustmentChanged), &p);

  p.css = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(p.screen, GTK_STYLE_PROVIDER(p.css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  p.compositedHandler = g_signal_connect(p.screen, "composited-changed", G_CALLBACK(Impl::onCompositedChanged), &p);
  p.applyLook();

  // Only the children are shown; the window itself stays hidden until show().
  gtk_widget_show_all(p.scroller);
  gtk_widget_realize(p.window);  // hidden, but with its X window and role in place
  // A group of its own: window managers keep a utility window above every
  // other window of its group, and a window of ours shown over it (the
  // settings) must be able to rise above it.
  GdkWindow* own = gtk_widget_get_window(p.window);
  // Its GdkWindow is its own group leader.
  gdk_window_set_group(own, own);
}

TextPanel::~TextPanel() {
  Impl& p = *impl_;
  p.endPress();
  // Gives back the layer this panel held above it.
  if (p.carried) stacking::keepAbove(*p.carried, nullptr);
  if (p.compositedHandler) g_signal_handler_disconnect(p.screen, p.compositedHandler);
  // The provider was added to the screen, which outlives this panel, so it must be removed there.
  gtk_style_context_remove_provider_for_screen(p.screen, GTK_STYLE_PROVIDER(p.css));
  g_object_unref(p.css);
  p.owner = nullptr;
  textChanged = nullptr;
  gtk_widget_destroy(p.window);
}

void TextPanel::setFrame(const Rect& frame) {
  impl_->frame = frame;
  impl_->applyFrame();
}

const Rect& TextPanel::frame() const { return impl_->frame; }

// The frame is applied before mapping, and a pass is asked for because a window of ours appeared.
void TextPanel::show() {
  impl_->applyFrame();
  gtk_widget_show(impl_->window);
  stacking::restack();
}

void TextPanel::hide() {
  // A press held when the panel hides is dropped, so a later release cannot replay it.
  impl_->endPress();
  gtk_widget_hide(impl_->window);
}

bool TextPanel::visible() const { return gtk_widget_get_visible(impl_->window); }

void TextPanel::present() {
  Impl& p = *impl_;
  if (!gtk_widget_get_visible(p.window)) show();
  GdkWindow* gw = gtk_widget_get_window(p.window);
  // gdk_x11_get_server_time asks the X server for its current time; GDK_CURRENT_TIME serves only
  // when there is no GdkWindow.
  gtk_window_present_with_time(GTK_WINDOW(p.window), gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME);
  gtk_widget_grab_focus(p.view);
  stacking::restack();
}

void TextPanel::keepAbove(PanelLayer layer) {
  impl_->carried = layer;
  stacking::keepAbove(layer, gtk_widget_get_window(impl_->window));
}

void TextPanel::setLook(const TextPanelLook& look) {
  // An equal look skips reloading the CSS and reshaping.
  if (impl_->look == look) return;
  impl_->look = look;
  impl_->applyLook();
}

void TextPanel::setEditable(bool editable) {
  gtk_text_view_set_editable(GTK_TEXT_VIEW(impl_->view), editable);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(impl_->view), editable);
}

void TextPanel::setAccessibleName(const std::string& name) {
  if (AtkObject* a = gtk_widget_get_accessible(impl_->view)) atk_object_set_name(a, name.c_str());
}

bool TextPanel::setText(const std::string& given) {
  Impl& p = *impl_;
  std::string text = repairText(given);
  if (p.limits) text = p.limits->cut(text);
  // Also false when repairing changed the text: with bytes 20, a 30-byte text is cut to 20 and
  // gives false.
  const bool whole = text == given;
  // Undoing must never step back over text that came from outside.
  p.undo.clear();
  p.redo.clear();
  // Text already in place is left as is, so the scroll position and cursor survive; the history is
  // cleared all the same.
  if (p.snapshot().text == text) return whole;
  p.keptOffset.reset();
  p.settingFromOutside = true;
  gtk_text_buffer_set_text(p.buffer, text.data(), int(text.size()));
  p.settingFromOutside = false;
  return whole;
}

// Applies to later inserts and setText calls; text already in the panel is not cut.
void TextPanel::setLimits(const TextLimits& limits) { impl_->limits = limits; }

std::string TextPanel::text() const { return impl_->snapshot().text; }

double TextPanel::offset() const { return gtk_adjustment_get_value(impl_->vadjustment); }

double TextPanel::end() const { return impl_->end(); }

void TextPanel::scrollTo(double offset) {
  impl_->keptOffset.reset();
  // A negative offset gives 0, one past the end gives end().
  gtk_adjustment_set_value(impl_->vadjustment, std::clamp(offset, 0.0, impl_->end()));
}

void TextPanel::keepOffsetThroughRelayout(double offset) {
  impl_->keptOffset = offset;
  impl_->applyKeptOffset();
}

GtkWidget* TextPanel::window() const { return impl_->window; }
GtkWidget* TextPanel::textView() const { return impl_->view; }

unsigned long TextPanel::xid() const {
  GdkWindow* gw = gtk_widget_get_window(impl_->window);
  // 0 when the window has no GdkWindow.
  return gw ? gdk_x11_window_get_xid(gw) : 0;
}

bool TextPanel::composited() const { return impl_->composited(); }

}  // namespace fv
