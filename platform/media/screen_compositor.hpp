#pragma once
// Internal to the screen stream: one frame of a display rectangle composed
// on the X server. Every viewable top-level window that belongs to no
// client of this process (nor frames one of ours) is drawn from its
// Composite pixmap, in stacking order, over the root background, clipped to
// the display, with the cursor on top, then scaled to the output size and
// read into shared memory.
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

// A rectangle in X screen pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool intersects(const PixelRect& r) const {
    return width > 0 && height > 0 && r.width > 0 && r.height > 0 && x < r.x + r.width && r.x < x + width &&
           y < r.y + r.height && r.y < y + height;
  }
  bool contains(const PixelRect& r) const {
    return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
  }
};

class Compositor {
 public:
  // The source rectangle in points relative to the display. Throws
  // ScreenStreamError when the server refuses a resource.
  Compositor(const Connection& connection, const Extensions& extensions, const ShareableDisplay& display,
             const Rect& sourcePoints, int outputWidth, int outputHeight, bool showsCursor);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  enum Change : unsigned { none = 0, picture = 1, displays = 2 };
  // What an event means for the next frame.
  unsigned handle(const xcb_generic_event_t* event);
  // Reads the pointer; true when a move shows in the rectangle.
  bool pollCursor();
  // The display moved on the X screen; the rectangle moves with it.
  void moveDisplay(const ShareableDisplay& display);

  // Composes one frame and reads it into the shared-memory segment at
  // offset, outputWidth × outputHeight × 4 bytes, BGRA on a little-endian
  // server. Throws ScreenStreamError when the server fails it.
  void compose(std::uint32_t shmSegment, std::uint32_t offset);

  // The composed area on the X screen: the rectangle within the display.
  const PixelRect& captureArea() const { return capture_; }

 private:
  struct Window {
    xcb_window_t id = 0;
    PixelRect rect;  // outer, border included
    int border = 0;
    xcb_visualid_t visual = 0;
    bool viewable = false;
    bool ours = false;      // a client of this process, or a frame of one
    bool server = false;    // the server's own (the composite overlay)
    bool drawn = false;     // viewable foreign output in the capture area
    // Hides the root's background beneath it.
    bool covers() const { return viewable && !server; }
  };

  void layout(const ShareableDisplay& display);
  void loadCursorImage();
  void loadRootPixmap();
  std::vector<Window> windows();
  void syncDamage(const std::vector<Window>& windows);
  void drawBackground(const std::vector<Window>& windows);
  xcb_render_pictformat_t formatOfVisual(xcb_visualid_t visual) const;
  bool hasAlpha(xcb_render_pictformat_t format) const;
  void clipTo(xcb_xfixes_region_t region);

  const Connection& connection_;
  xcb_connection_t* c_;
  Extensions ext_;
  xcb_window_t root_;
  std::uint32_t clientMask_;
  bool showsCursor_;

  Rect points_;  // the rectangle in points, relative to the display
  // Geometry: the source rectangle in X screen pixels (fractional), the
  // pixel-aligned area composed at device resolution (origin_, composeW_ ×
  // composeH_), and the output.
  Rect source_;
  double scale_ = 1;
  int originX_ = 0, originY_ = 0, composeW_ = 0, composeH_ = 0;
  int outputW_, outputH_;
  bool direct_ = false;  // the composed area is the output: no scaling pass
  PixelRect display_;
  PixelRect capture_;

  xcb_render_pictformat_t argb32_ = 0, rgb24_ = 0;
  std::map<xcb_visualid_t, xcb_render_pictformat_t> visualFormats_;
  std::map<xcb_render_pictformat_t, bool> formatAlpha_;

  xcb_pixmap_t outPixmap_ = 0;
  xcb_render_picture_t outPicture_ = 0;
  xcb_pixmap_t composePixmap_ = 0;  // device resolution, when scaling
  xcb_render_picture_t composePicture_ = 0;
  xcb_render_picture_t rootPicture_ = 0;
  xcb_pixmap_t backgroundPixmap_ = 0;  // the root's pixels as last seen uncovered
  xcb_render_picture_t backgroundPicture_ = 0;
  xcb_render_picture_t wallpaper_ = 0;  // the published root pixmap, when there is one
  xcb_xfixes_region_t displayRegion_ = 0;
  xcb_atom_t rootPixmapAtoms_[2] = {0, 0};

  // Damage objects with the sequence number of their last subtraction;
  // the sequence number of the last look at the windows.
  struct Damage {
    xcb_damage_damage_t damage = 0;
    std::optional<std::uint32_t> subtracted;
  };
  xcb_damage_damage_t rootDamage_ = 0;
  std::optional<std::uint32_t> rootSubtracted_;
  std::map<xcb_window_t, Damage> damage_;
  std::optional<std::uint32_t> treeQueried_;
  std::vector<PixelRect> covered_;  // viewable top-levels at the last frame

  struct Cursor {
    int x = 0, y = 0, xhot = 0, yhot = 0, width = 0, height = 0;
    bool image = false;
    bool stale = true;
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t picture = 0;
    xcb_gcontext_t gc = 0;
    // At least the hot spot, before the image is known.
    PixelRect rect() const { return {x - xhot, y - yhot, std::max(1, width), std::max(1, height)}; }
  } cursor_;
};

}  // namespace fv::screen
