#pragma once
// The views of the overlay panels: a drag handle that reports where its panel
// should go, and the small resize handles named by their edge. None of them
// moves anything: each tells its owner through a closure, and the owner
// applies the geometry rules. Main thread only; points are window-system
// coordinates.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/panel.hpp"

namespace fv {

// The edges in the order in which handle sets are made; a name with "-" is a corner.
inline constexpr std::array<std::string_view, 8> resizeEdges = {
    "left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right"};
constexpr bool isCorner(std::string_view edge) { return edge.find('-') != std::string_view::npos; }

PanelCursor resizeCursor(std::string_view edge);

// Moves its panel with the pointer: on each drag, `moved` is told the
// panel's new origin (or that of what `origin` names). `allowed` is asked again at every press and drag, so a
// lock that begins during a drag stops it at the next movement.
class DragHandle {
 public:
  DragHandle() = default;
  virtual ~DragHandle() = default;
  DragHandle(const DragHandle&) = delete;
  DragHandle& operator=(const DragHandle&) = delete;

  Point anchor;   // the pointer at the press
  Point initial;  // the origin of what moves at the press
  std::function<bool()> allowed = [] { return true; };
  std::function<void(Point)> moved;
  // What the drag moves, by its origin: the panel unless given.
  std::function<Point()> origin;

  // Takes the panel's pointer, cursor and drawing; the panel outlives it.
  void attach(Panel& panel);
  void press(Point pointer);
  void drag(Point pointer);
  void release();
  virtual void draw(cairo_t* cr, Size size, bool composited) const;

 protected:
  Panel* panel_ = nullptr;
};

// The inside of the capture region's frame: all of it takes the pointer,
// though it looks transparent.
class RegionDragView final : public DragHandle {
 public:
  void draw(cairo_t* cr, Size size, bool composited) const override;
};

// One resize handle: on each drag, `resized` is told the rectangle as
// `body` gave it at the press, the edge and the pointer's movement since.
class PromptResizeView {
 public:
  explicit PromptResizeView(std::string edge) : edge(std::move(edge)) {}
  PromptResizeView(const PromptResizeView&) = delete;
  PromptResizeView& operator=(const PromptResizeView&) = delete;

  const std::string edge;
  Rect initial;
  Point anchor;
  std::function<Rect()> body = [] { return Rect{}; };
  std::function<bool()> allowed = [] { return true; };
  std::function<void(const Rect&, std::string_view, Point)> resized;

  void attach(Panel& panel);
  void press(Point pointer);
  void drag(Point pointer);
  void draw(cairo_t* cr, Size size, bool composited) const;
};

// A handle set: eight panels, one per edge, in the order of resizeEdges.
struct ResizeHandle {
  std::unique_ptr<Panel> panel;
  std::unique_ptr<PromptResizeView> view;
};
using ResizeHandles = std::vector<ResizeHandle>;

// Roles are rolePrefix + edge ("region-handle-left").
ResizeHandles makeResizeHandles(PanelBackend& backend, std::string_view rolePrefix, PanelLayer layer);
// A handle's frame: centred on its edge or corner of `around`.
Rect resizeHandleFrame(std::string_view edge, const Rect& around);
// Places every handle around the rectangle, then orders it front or out.
void layoutResizeHandles(ResizeHandles& handles, const Rect& around, bool visible);

}  // namespace fv
