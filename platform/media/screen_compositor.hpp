#pragma once
// Internal to the screen stream: one frame of a display rectangle, with the
// cursor on top, scaled to the output size and read into shared memory.
//
// Two ways to make it. While no window of this process intersects the
// rectangle, the screen itself shows nothing to leave out: the frame is one
// shared-memory image of the root (the direct path). Otherwise it is
// composed on the X server: every viewable top-level window that belongs to
// no client of this process (nor frames one of ours) is drawn from its
// Composite pixmap, in stacking order, over the desktop background, clipped
// to the display (the composed path). The composed frame is kept between
// frames and only what changed since is drawn again: the damaged parts of
// the windows and the root, and the cursor's old and new places.
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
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
  bool operator==(const PixelRect&) const = default;
};

// Where a frame goes: outputWidth × outputHeight × 4 bytes of a shared-memory
// segment the server can write, at offset; data is the same bytes here.
struct FrameTarget {
  xcb_shm_seg_t segment = 0;
  std::uint32_t offset = 0;
  std::uint8_t* data = nullptr;
};

class Compositor {
 public:
  // Who scales the frame to the output size: the server (Render's bilinear
  // filter) or this process (libyuv's box filter on a whole-pixel capture
  // at the display's size). automatic takes the one that costs less, by
  // bench/capture: ours on the direct path, the server's on the composed
  // one.
  enum class Scaler { automatic, server, ours };
  struct Options {
    Scaler scaler = Scaler::automatic;
    // The direct path may be taken (off: always composed).
    bool direct = true;
    // Every composed frame drawn whole (the reference for comparisons).
    bool alwaysWhole = false;
  };

  // The source rectangle in points relative to the display. Throws
  // ScreenStreamError when the server refuses a resource.
  Compositor(const Connection& connection, const Extensions& extensions, const ShareableDisplay& display,
             const Rect& sourcePoints, int outputWidth, int outputHeight, bool showsCursor);
  Compositor(const Connection& connection, const Extensions& extensions, const ShareableDisplay& display,
             const Rect& sourcePoints, int outputWidth, int outputHeight, bool showsCursor, Options options);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  enum Change : unsigned { none = 0, picture = 1, displays = 2 };
  // What an event means for the next frame.
  unsigned handle(const xcb_generic_event_t* event);
  // What the events read while composing meant; cleared by the call.
  unsigned takeChanges() { return std::exchange(changes_, 0u); }
  // Reads the pointer; true when a move shows in the rectangle.
  bool pollCursor();
  // The display moved on the X screen; the rectangle moves with it.
  void moveDisplay(const ShareableDisplay& display);

  // Makes one frame into target: BGRx (BGRA with an opaque or meaningless
  // fourth byte) on a little-endian server. Throws ScreenStreamError when
  // the server fails it.
  void compose(const FrameTarget& target);

  // The composed area on the X screen: the rectangle within the display.
  const PixelRect& captureArea() const { return capture_; }
  enum class Path { direct, composed };
  // How the last frame was made.
  Path lastPath() const { return lastPath_; }
  // Whether a frame of that path is scaled here.
  bool scalesHere(Path path) const;

 private:
  struct Window {
    xcb_window_t id = 0;
    PixelRect rect;  // outer, border included
    int border = 0;
    xcb_visualid_t visual = 0;
    bool viewable = false;
    bool ours = false;    // a client of this process, or a frame of one
    bool server = false;  // the server's own (the composite overlay)
    bool drawn = false;   // viewable foreign output in the capture area
    // The root's background beneath it is hidden (where it is opaque).
    bool covers() const { return viewable && !server; }
  };
  struct TrackedDamage {
    Damage damage;
    std::optional<std::uint32_t> subtracted;
    bool ours = false;
  };
  // The opaque part of an ARGB window of ours, relative to its origin.
  struct Opacity {
    Region region;
    int width = 0, height = 0;
    bool stale = true;
  };
  class Staging;

  void layout(const ShareableDisplay& display);
  void loadCursorImage();
  void loadRootPixmap();
  void refreshWindows();
  bool isOurs(xcb_window_t w) const;
  bool oursIntersect() const;
  bool directPossible() const;
  void syncDamage(bool collect);
  void coverRegion(xcb_xfixes_region_t into);
  xcb_xfixes_region_t opaqueRegion(const Window& w);
  void drawBackground(xcb_render_picture_t target, xcb_xfixes_region_t dirty);
  void composeOnServer(xcb_render_picture_t target, bool direct);
  // An image of the composed area of the root, or of a whole pixmap of ours.
  void read(xcb_drawable_t drawable, const FrameTarget& target, bool root);
  void drawCursorHere(std::uint8_t* frame, int stride);
  void scaleHere(const FrameTarget& target);
  bool attempt(const FrameTarget& target, bool allowDirect);
  xcb_render_pictformat_t formatOfVisual(xcb_visualid_t visual) const;
  bool hasAlpha(xcb_render_pictformat_t format) const;
  void clip(xcb_render_picture_t picture, xcb_xfixes_region_t region);

  const Connection& connection_;
  xcb_connection_t* c_;
  Extensions ext_;
  xcb_window_t root_;
  std::uint32_t clientMask_;
  bool showsCursor_;
  Options options_;

  Rect points_;  // the rectangle in points, relative to the display
  // Geometry: the source rectangle in X screen pixels (fractional), the
  // pixel-aligned area composed at device resolution (origin_, composeW_ ×
  // composeH_), and the output.
  Rect source_;
  double scale_ = 1;
  int originX_ = 0, originY_ = 0, composeW_ = 0, composeH_ = 0;
  int outputW_, outputH_;
  bool unscaled_ = false;   // the composed area is the output
  bool shrinks_ = false;  // whole pixels, made smaller: libyuv can scale it
  bool rootReadable_ = false;  // the root's image is plain 32-bit BGRx
  PixelRect display_;
  PixelRect capture_;

  xcb_render_pictformat_t argb32_ = 0, rgb24_ = 0, a8_ = 0, a1_ = 0;
  std::map<xcb_visualid_t, xcb_render_pictformat_t> visualFormats_;
  std::map<xcb_render_pictformat_t, bool> formatAlpha_;

  Pixmap outPixmap_;  // the output, when the server scales or nothing does
  Picture outPicture_;
  Pixmap composePixmap_;  // device resolution, when scaling
  Picture composePicture_;
  Picture rootPicture_;
  Pixmap backgroundPixmap_;  // the root's pixels as last seen uncovered
  Picture backgroundPicture_;
  Picture wallpaper_;  // the published root pixmap, when there is one
  Region displayRegion_, captureRegion_, dirty_, scratch_, covered_, refreshed_;
  xcb_atom_t rootPixmapAtoms_[2] = {0, 0};
  std::unique_ptr<Staging> staging_;

  // The top-level windows as last listed, and who is ours.
  std::vector<Window> windows_;
  bool windowsStale_ = true;
  std::set<std::uint32_t> ourBases_;
  std::set<xcb_window_t> ourFrames_;
  std::optional<std::uint32_t> treeQueried_;
  // The earliest change of a window of ours since the windows were listed.
  std::optional<std::uint32_t> oursChanged_;
  std::vector<PixelRect> coveredRects_;  // covering windows at the last frame

  Damage rootDamage_;
  std::optional<std::uint32_t> rootSubtracted_;
  std::map<xcb_window_t, TrackedDamage> damage_;
  std::map<xcb_window_t, Opacity> opacity_;

  // The next composed frame is drawn whole: nothing of the kept one holds.
  bool whole_ = true;
  Path lastPath_ = Path::composed;
  unsigned changes_ = 0;
  std::uint32_t imageRequest_ = 0;  // the sequence number of the last image

  struct Cursor {
    int x = 0, y = 0, xhot = 0, yhot = 0, width = 0, height = 0;
    bool image = false;
    bool stale = true;
    std::vector<std::uint32_t> pixels;  // premultiplied ARGB
    Pixmap pixmap;
    Picture picture;
    Gc gc;
    // At least the hot spot, before the image is known.
    PixelRect rect() const { return {x - xhot, y - yhot, std::max(1, width), std::max(1, height)}; }
  } cursor_;
  // Where the kept composed frame shows the cursor.
  std::optional<PixelRect> cursorDrawn_;
};

}  // namespace fv::screen
