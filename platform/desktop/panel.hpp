#pragma once
// Panels over the desktop: borderless windows that never take the focus, on
// every workspace, drawn by their owner, placed in window-system points and
// stacked by layer (stacking.hpp). They are made once and then only moved,
// ordered front and ordered out. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "compositing.hpp"
#include "cursors.hpp"
#include "rect.hpp"
#include "stacking.hpp"

typedef struct _cairo cairo_t;

namespace fv {

// The pointer with the first button, in window-system points on the screen.
struct PanelPointer {
  std::function<void(Point)> press, drag, release;
};

// Paints the panel: cr spans it in points, y down, cleared to transparent.
// Without a compositor alpha shows as black.
using PanelDraw = std::function<void(cairo_t* cr, Size size, bool composited)>;

// The outline that a panel keeps without a compositor (where alpha would
// show as black): the path is filled in points, y down, over the panel's size.
using PanelShape = std::function<void(cairo_t* cr, Size size)>;

// A push button on a panel: a themed icon, or the text where the theme has
// no such icon, and its accessible name.
struct PanelButtonOptions {
  std::string icon;
  std::string text;
  std::string label;
  std::function<void()> clicked;
};

class PanelButton {
 public:
  virtual ~PanelButton() = default;
  // From the panel's top left, y down, in points.
  virtual void setFrame(const Rect& frame) = 0;
  virtual void setLabel(const std::string& label) = 0;
};

struct PanelOptions {
  std::string role;  // WM_WINDOW_ROLE
  PanelLayer layer = PanelLayer::frame;
  // Above 0: without a compositor only a border this wide shows, and the
  // inside still takes the pointer.
  double outline = 0;
};

class Panel {
 public:
  virtual ~Panel() = default;
  // Rounded only where it reaches the window system; frame() gives it back as set.
  virtual void setFrame(const Rect& frame) = 0;
  virtual Rect frame() const = 0;
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual bool isVisible() const = 0;
  // The pointer goes through to whatever lies below.
  virtual void setPassThrough(bool passThrough) = 0;
  virtual bool passThrough() const = 0;
  virtual void setCursor(PanelCursor cursor) = 0;
  virtual void setPointer(PanelPointer pointer) = 0;
  virtual void setDraw(PanelDraw draw) = 0;
  virtual void redraw() = 0;
  // Without a compositor only the shape shows and takes the pointer; none:
  // the whole rectangle (or the outline of PanelOptions).
  virtual void setShape(PanelShape) {}
  // One button over what the panel draws; null where panels have no widgets.
  virtual std::unique_ptr<PanelButton> addButton(const PanelButtonOptions&) { return nullptr; }
};

// Makes panels and tells whether alpha shows.
class PanelBackend {
 public:
  virtual ~PanelBackend() = default;
  virtual std::unique_ptr<Panel> makePanel(const PanelOptions& options) = 0;
  virtual bool composited() const = 0;
  [[nodiscard]] virtual Watch watchCompositing(Compositing::Listener listener) = 0;
};

// Override-redirect GTK popups on the default display.
std::unique_ptr<PanelBackend> makeGtkPanels();

}  // namespace fv
