#pragma once
// Internal to the screen stream: drawing on the X server with Render and
// XFixes. The picture formats the server offers, and pixmaps, pictures and
// regions made with their owners in one call.
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/media/screen_geometry.hpp"
#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

constexpr std::uint8_t kOpSrc = XCB_RENDER_PICT_OP_SRC;
constexpr std::uint8_t kOpOver = XCB_RENDER_PICT_OP_OVER;
constexpr std::uint8_t kOpAdd = XCB_RENDER_PICT_OP_ADD;

class PictureFormats {
 public:
  // Throws ScreenStreamError when the server lists none, or none for 32-bit
  // ARGB.
  explicit PictureFormats(xcb_connection_t* c);

  // Each 0 when the server has none.
  xcb_render_pictformat_t argb32() const { return argb32_; }
  xcb_render_pictformat_t rgb24() const { return rgb24_; }
  xcb_render_pictformat_t a8() const { return a8_; }
  xcb_render_pictformat_t a1() const { return a1_; }

  xcb_render_pictformat_t ofVisual(xcb_visualid_t visual) const;
  bool hasAlpha(xcb_render_pictformat_t format) const;

 private:
  xcb_render_pictformat_t argb32_ = 0, rgb24_ = 0, a8_ = 0, a1_ = 0;
  std::map<xcb_visualid_t, xcb_render_pictformat_t> visualFormats_;
  std::map<xcb_render_pictformat_t, bool> formatAlpha_;
};

// The root shows 24-bit true colour as 32-bit pixels, as a 32-bit ARGB
// picture would: its image can be a frame as it is.
bool plainRoot(xcb_connection_t* c, const xcb_screen_t* screen);

xcb_rectangle_t xrect(const PixelRect& r);

// Checks a request whose failure leaves nothing to compose: throws
// ScreenStreamError naming what.
void require(xcb_connection_t* c, xcb_void_cookie_t cookie, const std::string& what);

Pixmap makePixmap(xcb_connection_t* c, xcb_window_t root, int depth, int width, int height, const std::string& what);
Picture makePicture(xcb_connection_t* c, xcb_drawable_t drawable, xcb_render_pictformat_t format,
                    std::uint32_t mask = 0, const void* values = nullptr);
Region makeRegion(xcb_connection_t* c);
void setRegion(xcb_connection_t* c, xcb_xfixes_region_t r, const PixelRect& rect);

// Clips picture to region, given in root coordinates, for a picture whose
// origin lies at (originX, originY) of the root; XCB_NONE unclips it.
void clipTo(xcb_connection_t* c, xcb_render_picture_t picture, xcb_xfixes_region_t region, int originX, int originY);

}  // namespace fv::screen
