/*
 * Makes the panels' pointer cursors. The hands and side arrows are theme cursors found by name;
 * the two diagonals are images drawn with cairo. gdkCursor keeps every cursor it makes, keyed by
 * display and kind, in a static map that is never emptied, so each cursor is built once.
 */
#include "cursors.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <map>
#include <utility>

namespace fv {

// Each diagonal is a line from (4, 4) to (16, 16), or its mirror, with a corner-shaped head at
// each end. It is stroked 3 wide in white and then 1.2 wide in black over the preserved path, so a
// black line with a white rim shows on any background.
void drawDiagonalCursor(cairo_t* cr, bool rising) {
  cairo_save(cr);
  // Drawn with y up, shown with y down.
  cairo_translate(cr, 0, kDiagonalCursorSize);
  cairo_scale(cr, 1, -1);
  cairo_new_path(cr);
  if (rising) {
    cairo_move_to(cr, 4, 4), cairo_line_to(cr, 16, 16);
    cairo_move_to(cr, 4, 9), cairo_line_to(cr, 4, 4), cairo_line_to(cr, 9, 4);
    cairo_move_to(cr, 11, 16), cairo_line_to(cr, 16, 16), cairo_line_to(cr, 16, 11);
  } else {
    cairo_move_to(cr, 4, 16), cairo_line_to(cr, 16, 4);
    cairo_move_to(cr, 4, 11), cairo_line_to(cr, 4, 16), cairo_line_to(cr, 9, 16);
    cairo_move_to(cr, 11, 4), cairo_line_to(cr, 16, 4), cairo_line_to(cr, 16, 9);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 3);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

namespace {

GdkCursor* makeDiagonal(GdkDisplay* display, bool rising) {
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kDiagonalCursorSize, kDiagonalCursorSize);
  cairo_t* cr = cairo_create(image);
  drawDiagonalCursor(cr, rising);
  cairo_destroy(cr);
  GdkCursor* cursor =
      gdk_cursor_new_from_surface(display, image, kDiagonalCursorSize / 2.0, kDiagonalCursorSize / 2.0);
  cairo_surface_destroy(image);
  return cursor;
}

GdkCursor* make(GdkDisplay* display, PanelCursor cursor) {
  switch (cursor) {
    case PanelCursor::none:
      return nullptr;
    case PanelCursor::openHand:
      return gdk_cursor_new_from_name(display, "grab");
    case PanelCursor::closedHand:
      return gdk_cursor_new_from_name(display, "grabbing");
    case PanelCursor::leftRight:
      return gdk_cursor_new_from_name(display, "ew-resize");
    case PanelCursor::upDown:
      return gdk_cursor_new_from_name(display, "ns-resize");
    case PanelCursor::risingDiagonal:
      return makeDiagonal(display, true);
    case PanelCursor::fallingDiagonal:
      return makeDiagonal(display, false);
  }
  return nullptr;
}

}  // namespace

GdkCursor* gdkCursor(GdkDisplay* display, PanelCursor cursor) {
  static std::map<std::pair<GdkDisplay*, PanelCursor>, GdkCursor*> made;
  // try_emplace adds a null slot only the first time a pair is seen. A null result, as for none,
  // is kept too and never rebuilt.
  auto [it, fresh] = made.try_emplace({display, cursor}, nullptr);
  if (fresh) it->second = make(display, cursor);
  return it->second;
}

}  // namespace fv
