/*
 * Connects the overlay handle views to their panels. A panel's pointer callbacks call press, drag
 * and release. Press records the pointer and the starting origin or rectangle, and each later drag
 * reports the whole movement since that press through the owner's closure. The handles never move
 * anything themselves. makeResizeHandles builds one panel per edge, and resizeHandleFrame and
 * layoutResizeHandles place those panels around a rectangle.
 */
#include "handles.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/desktop/drawing.hpp"

namespace fv {

PanelCursor resizeCursor(std::string_view edge) {
  // bottom-left and top-right share the rising diagonal; the other two corners share the falling
  // one.
  if (isCorner(edge))
    return edge == "bottom-left" || edge == "top-right" ? PanelCursor::risingDiagonal : PanelCursor::fallingDiagonal;
  if (edge == "left" || edge == "right") return PanelCursor::leftRight;
  return PanelCursor::upDown;
}

void DragHandle::attach(Panel& panel) {
  panel_ = &panel;
  // The closures capture this, so the handle must stay alive for as long as the panel can call
  // them.
  panel.setPointer({.press = [this](Point p) { press(p); },
                    .drag = [this](Point p) { drag(p); },
                    .release = [this](Point) { release(); }});
  panel.setCursor(PanelCursor::openHand);
  panel.setDraw([this](cairo_t* cr, Size size, bool composited) { draw(cr, size, composited); });
}

void DragHandle::press(Point pointer) {
  // A refused press keeps the previous anchor and initial, so a later allowed drag continues from
  // that earlier press.
  if (!allowed()) return;
  anchor = pointer;
  const Rect frame = panel_ ? panel_->frame() : Rect{};
  // An origin closure takes precedence over the panel's frame; with neither one set, the drag
  // starts from (0, 0).
  initial = origin ? origin() : Point{frame.x, frame.y};
  if (panel_) panel_->setCursor(PanelCursor::closedHand);
}

void DragHandle::drag(Point pointer) {
  if (!allowed() || !moved) return;
  // Example: initial (98.25, 97.5), press at (500, 400) and drag to (510, 395) give (108.25,
  // 92.5).
  moved({initial.x + pointer.x - anchor.x, initial.y + pointer.y - anchor.y});
}

void DragHandle::release() {
  if (panel_) panel_->setCursor(PanelCursor::openHand);
}

void DragHandle::draw(cairo_t*, Size, bool) const {}

void RegionDragView::draw(cairo_t* cr, Size size, bool composited) const {
  // Nearly clear, so that the pointer is not let through to the desktop.
  if (!composited) return;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.001);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
}

void PromptResizeView::attach(Panel& panel) {
  panel.setPointer({.press = [this](Point p) { press(p); }, .drag = [this](Point p) { drag(p); }, .release = {}});
  panel.setCursor(resizeCursor(edge));
  panel.setDraw([this](cairo_t* cr, Size size, bool composited) { draw(cr, size, composited); });
}

void PromptResizeView::press(Point pointer) {
  if (!allowed()) return;
  // body is read only here, so changes to the owner's rectangle during a drag do not affect what
  // is reported.
  initial = body();
  anchor = pointer;
}

void PromptResizeView::drag(Point pointer) {
  if (!allowed() || !resized) return;
  // The delta is measured from the press, not from the previous drag.
  resized(initial, edge, {pointer.x - anchor.x, pointer.y - anchor.y});
}

void PromptResizeView::draw(cairo_t* cr, Size size, bool composited) const {
  if (!composited) {
    // Alpha would show as black.
    cairo_set_source_rgb(cr, 140 / 255.0, 140 / 255.0, 140 / 255.0);
    cairo_paint(cr);
    return;
  }
  const double x = 3, y = 3, w = size.width - 6, h = size.height - 6, r = 2;
  // Panels 6 points or less on a side draw nothing.
  if (w <= 0 || h <= 0) return;
  roundedRectanglePath(cr, x, y, w, h, r);
  cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 0.6);
  cairo_set_line_width(cr, 0.6);
  cairo_stroke(cr);
}

ResizeHandles makeResizeHandles(PanelBackend& backend, std::string_view rolePrefix, PanelLayer layer) {
  ResizeHandles handles;
  for (std::string_view edge : resizeEdges) {
    ResizeHandle h{backend.makePanel({.role = std::string(rolePrefix) + std::string(edge), .layer = layer}),
                   std::make_unique<PromptResizeView>(std::string(edge))};
    h.view->attach(*h.panel);
    handles.push_back(std::move(h));
  }
  return handles;
}

Rect resizeHandleFrame(std::string_view edge, const Rect& r) {
  // Substring tests, so "top-left" sets both top and left.
  const bool left = edge.find("left") != std::string_view::npos;
  const bool right = edge.find("right") != std::string_view::npos;
  const bool top = edge.find("top") != std::string_view::npos;
  const bool bottom = edge.find("bottom") != std::string_view::npos;
  const double cx = left ? r.minX() : right ? r.maxX() : r.midX();
  // y grows upward: top is maxY. Example: "left" around (100, 100, 30, 30) is centred at (100,
  // 115), size 8 × max(6, 20), giving (96, 105, 8, 20).
  const double cy = bottom ? r.minY() : top ? r.maxY() : r.midY();
  Size size;
  if (isCorner(edge))
    size = {12, 12};
  else if (left || right)
    size = {8, std::max(r.height - 24, 20.0)};
  else
    size = {std::max(r.width - 24, 20.0), 8};
  return {cx - size.width / 2, cy - size.height / 2, size.width, size.height};
}

void layoutResizeHandles(ResizeHandles& handles, const Rect& around, bool visible) {
  for (ResizeHandle& h : handles) {
    h.panel->setFrame(resizeHandleFrame(h.view->edge, around));
    if (visible)
      h.panel->orderFront();
    else
      h.panel->orderOut();
  }
}

}  // namespace fv
