/*
 * Reads the server's Render picture formats once and answers lookups from them: the four named
 * formats, the format of each visual, and whether a format has alpha. The remaining functions
 * check the root's pixel layout, create pixmaps, pictures and regions together with their id
 * wrappers in one call, and set regions and clip regions given in root coordinates.
 */
#include "platform/media/screen_render.hpp"

#include <algorithm>
#include <cstdlib>

namespace fv::screen {

PictureFormats::PictureFormats(xcb_connection_t* c) {
  auto formats = own(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!formats) throw ScreenStreamError("The X server lists no picture formats");
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_pictforminfo_t& f = *it.data;
    // Only direct formats are kept. When several formats match one of the named layouts, the last
    // one listed wins.
    if (f.type != XCB_RENDER_PICT_TYPE_DIRECT) continue;
    // Records alpha for every direct format, not only the four named ones, for use by hasAlpha.
    formatAlpha_[f.id] = f.direct.alpha_mask != 0;
    const bool rgb = f.direct.red_shift == 16 && f.direct.red_mask == 0xff && f.direct.green_shift == 8 &&
                     f.direct.green_mask == 0xff && f.direct.blue_shift == 0 && f.direct.blue_mask == 0xff;
    const bool alphaOnly = f.direct.red_mask == 0 && f.direct.green_mask == 0 && f.direct.blue_mask == 0 &&
                           f.direct.alpha_shift == 0;
    if (rgb && f.depth == 32 && f.direct.alpha_shift == 24 && f.direct.alpha_mask == 0xff) argb32_ = f.id;
    if (rgb && f.depth == 24 && f.direct.alpha_mask == 0) rgb24_ = f.id;
    if (alphaOnly && f.depth == 8 && f.direct.alpha_mask == 0xff) a8_ = f.id;
    if (alphaOnly && f.depth == 1 && f.direct.alpha_mask == 1) a1_ = f.id;
  }
  // Maps every visual of every screen and depth to its picture format.
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
        visualFormats_[v.data->visual] = v.data->format;
  // Only 32-bit ARGB is required; the other named formats may stay 0.
  if (!argb32_) throw ScreenStreamError("The X server has no 32-bit ARGB picture format");
}

xcb_render_pictformat_t PictureFormats::ofVisual(xcb_visualid_t visual) const {
  auto it = visualFormats_.find(visual);
  // An unknown visual gives 0, and hasAlpha answers false for 0 or any unknown format.
  return it == visualFormats_.end() ? 0 : it->second;
}

bool PictureFormats::hasAlpha(xcb_render_pictformat_t format) const {
  auto it = formatAlpha_.find(format);
  return it != formatAlpha_.end() && it->second;
}

// True when the root has depth 24, depth-24 pixmaps store 32 bits per pixel, and the root visual
// is TrueColor with masks 0xff0000, 0xff00 and 0xff. If the setup lists depth 24 more than once,
// the last entry decides.
bool plainRoot(xcb_connection_t* c, const xcb_screen_t* screen) {
  if (screen->root_depth != 24) return false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  bool bits32 = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == 24) bits32 = f.data->bits_per_pixel == 32;
  if (!bits32) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual)
        return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
               v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
  return false;
}

xcb_rectangle_t xrect(const PixelRect& r) {
  // Negative sizes clamp to 0, and the coordinates are narrowed to X's 16-bit fields.
  return {std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(std::max(0, r.width)),
          std::uint16_t(std::max(0, r.height))};
}

void require(xcb_connection_t* c, xcb_void_cookie_t cookie, const std::string& what) {
  // Blocks until the server has answered the request. The error is freed before the throw, keeping
  // only its code for the message.
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    throw ScreenStreamError("The X server refused " + what + " (error " + std::to_string(code) + ")");
  }
}

Pixmap makePixmap(xcb_connection_t* c, xcb_window_t root, int depth, int width, int height, const std::string& what) {
  Pixmap p = Pixmap::make(c);
  // A checked request, so a refused pixmap, for example one that is too large, throws with its
  // size in the message, such as "of 1920×1080".
  require(c, xcb_create_pixmap_checked(c, std::uint8_t(depth), p.id(), root, std::uint16_t(width), std::uint16_t(height)),
          what + " of " + std::to_string(width) + "×" + std::to_string(height));
  return p;
}

Picture makePicture(xcb_connection_t* c, xcb_drawable_t drawable, xcb_render_pictformat_t format, std::uint32_t mask,
                    const void* values) {
  Picture p = Picture::make(c);
  // Unchecked, so a failure arrives later as an error event, not here.
  xcb_render_create_picture(c, p.id(), drawable, format, mask, values);
  return p;
}

Region makeRegion(xcb_connection_t* c) {
  Region r = Region::make(c);
  xcb_xfixes_create_region(c, r.id(), 0, nullptr);
  return r;
}

void setRegion(xcb_connection_t* c, xcb_xfixes_region_t r, const PixelRect& rect) {
  const xcb_rectangle_t x = xrect(rect);
  // An empty or negative rectangle gives a region of zero rectangles rather than a degenerate one.
  xcb_xfixes_set_region(c, r, rect.width > 0 && rect.height > 0 ? 1 : 0, &x);
}

// For example, a picture whose origin is at root (100, 50) has a region rectangle at (110, 60)
// land at (10, 10) on the picture. With XCB_NONE the offset is 0 and the clip is removed.
void clipTo(xcb_connection_t* c, xcb_render_picture_t picture, xcb_xfixes_region_t region, int originX, int originY) {
  // Clip origins put root coordinates onto the picture.
  xcb_xfixes_set_picture_clip_region(c, picture, region, std::int16_t(region ? -originX : 0),
                                     std::int16_t(region ? -originY : 0));
}

}  // namespace fv::screen
