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
//
// The window list (screen_windows), the damage and the cover of our windows
// (screen_damage) and the cursor (screen_cursor) are kept apart; this file
// composes and scales.
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/media/screen_content.hpp"
#include "platform/media/screen_cursor.hpp"
#include "platform/media/screen_damage.hpp"
#include "platform/media/screen_geometry.hpp"
#include "platform/media/screen_render.hpp"
#include "platform/media/screen_windows.hpp"
#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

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
  // ScreenStreamError when the rectangle lies outside the display or the
  // server refuses a resource.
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
  bool pollCursor() { return cursor_.poll(geo_.capture); }
  // The display moved on the X screen; the rectangle moves with it.
  void moveDisplay(const ShareableDisplay& display);

  // Makes one frame into target: BGRx (BGRA with an opaque or meaningless
  // fourth byte) on a little-endian server. Throws ScreenStreamError when
  // the server fails it.
  void compose(const FrameTarget& target);

  enum class Path { direct, composed };
  // How the last frame was made.
  Path lastPath() const { return lastPath_; }
  // Whether a frame of that path is scaled here.
  bool scalesHere(Path path) const;

 private:
  class Staging;

  void listWindows();
  void loadRootPixmap();
  bool directPossible() const;
  void drawBackground(xcb_render_picture_t target, xcb_xfixes_region_t dirty);
  // The remembered background forgets what it took where our windows are.
  void forgetOursInBackground();
  void composeOnServer(xcb_render_picture_t target, bool direct);
  // An image of the composed area of the root, or of a whole pixmap of ours.
  void read(xcb_drawable_t drawable, const FrameTarget& target, bool root);
  void scaleHere(const FrameTarget& target);
  bool attempt(const FrameTarget& target, bool allowDirect);
  void clip(xcb_render_picture_t picture, xcb_xfixes_region_t region);

  const Connection& connection_;
  xcb_connection_t* c_;
  Extensions ext_;
  xcb_window_t root_;
  Options options_;
  Rect points_;  // the rectangle in points, relative to the display
  CaptureGeometry geo_;
  PictureFormats formats_;
  bool rootReadable_ = false;  // the root's image is plain 32-bit BGRx

  WindowList windows_;
  DamageTracker damage_;
  Cursor cursor_;

  Pixmap outPixmap_;  // the output, when the server scales or nothing does
  Picture outPicture_;
  Pixmap composePixmap_;  // device resolution, when scaling
  Picture composePicture_;
  Picture rootPicture_;
  Pixmap backgroundPixmap_;  // the root's pixels as last seen uncovered
  Picture backgroundPicture_;
  Picture wallpaper_;  // the published root pixmap, when there is one
  Region captureRegion_, covered_, refreshed_, scratch_;
  xcb_atom_t rootPixmapAtoms_[2] = {0, 0};
  std::unique_ptr<Staging> staging_;

  // The next composed frame is drawn whole: nothing of the kept one holds.
  bool whole_ = true;
  Path lastPath_ = Path::composed;
  unsigned changes_ = 0;
  std::uint32_t imageRequest_ = 0;  // the sequence number of the last image
};

}  // namespace fv::screen
