#pragma once
// Internal to the screen stream: the pointer, its image and its place, drawn
// into frames: on the server with Render, or here into an image of the
// root, with the same result.
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/screen_geometry.hpp"
#include "platform/media/screen_render.hpp"
#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

class Cursor {
 public:
  // Not shown, it is never drawn and its changes show nowhere.
  Cursor(const Connection& connection, const PictureFormats& formats, bool shown);
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  bool shown() const { return shown_; }
  // The cursor's image changed: true when that shows in capture.
  bool imageChanged(const PixelRect& capture);
  // Fetches the image when it changed since it was last fetched.
  void refresh();
  // Reads the pointer; true when a move shows in capture.
  bool poll(const PixelRect& capture);
  void moveTo(PixelPoint p);

  // Where the kept composed frame shows it, and where it would be drawn now.
  std::vector<PixelRect> places() const;
  // Draws it onto target, a picture whose origin lies at (originX, originY)
  // of the root, within clip (root coordinates), and remembers the place as
  // the kept frame's.
  void drawOnServer(xcb_render_picture_t target, xcb_xfixes_region_t clip, int originX, int originY);
  // Draws it into a BGRx frame of the area at (originX, originY) of the
  // root, within capture, as Render's OVER would.
  void drawHere(std::uint8_t* frame, int stride, const PixelRect& capture, int originX, int originY) const;

 private:
  bool visible() const { return shown_ && image_; }
  // At least the hot spot, before the image is known.
  PixelRect rect() const { return {x_ - xhot_, y_ - yhot_, std::max(1, width_), std::max(1, height_)}; }
  void load();

  xcb_connection_t* c_;
  const PictureFormats& formats_;
  xcb_window_t root_;
  bool shown_;

  int x_ = 0, y_ = 0, xhot_ = 0, yhot_ = 0, width_ = 0, height_ = 0;
  bool image_ = false;
  bool stale_ = true;
  std::vector<std::uint32_t> pixels_;  // premultiplied ARGB
  Pixmap pixmap_;
  Picture picture_;
  Gc gc_;
  // Where the kept composed frame shows it.
  std::optional<PixelRect> drawn_;
};

}  // namespace fv::screen
