/*
 * Tracks the pointer's place and image and draws it into frames, either on the server or here, to
 * the same pixels. imageChanged only marks the image stale, and refresh then fetches it from
 * XFixes. The image is kept here for drawHere and in a 32-bit pixmap for drawOnServer.
 * drawOnServer records where the kept frame shows the cursor, and places adds the current place.
 */
#include "platform/media/screen_cursor.hpp"

namespace fv::screen {
namespace {

// What Render's OVER gives for one premultiplied 8-bit channel.
inline std::uint32_t over(std::uint32_t source, std::uint32_t destination, std::uint32_t inverseAlpha) {
  // Rounds destination × inverseAlpha / 255. With d 255 and inverseAlpha 128, t is 32768 and the
  // shifts give 128, as 32640 / 255 rounds. The sum is capped at 255.
  const std::uint32_t t = destination * inverseAlpha + 0x80;
  return std::min<std::uint32_t>(255, source + (((t >> 8) + t) >> 8));
}

}  // namespace

Cursor::Cursor(const Connection& connection, const PictureFormats& formats, bool shown)
    : c_(connection.get()), formats_(formats), root_(connection.root()), shown_(shown) {}

bool Cursor::imageChanged(const PixelRect& capture) {
  stale_ = true;
  // Uses the place from before the new image is fetched.
  return shown_ && rect().intersects(capture);
}

void Cursor::refresh() {
  if (shown_ && stale_) load();
}

void Cursor::load() {
  // Cleared first, so a failed reply is not retried until the image changes again.
  stale_ = false;
  auto image = own(xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr));
  if (!image) return;
  x_ = image->x;
  y_ = image->y;
  xhot_ = image->xhot;
  yhot_ = image->yhot;
  if (image->width == 0 || image->height == 0) {
    image_ = false;
    return;
  }
  // Remade only for a new size or on the first image. The picture and GC are released before the
  // pixmap they were made on.
  if (image->width != width_ || image->height != height_ || !pixmap_) {
    picture_.reset();
    gc_.reset();
    width_ = image->width;
    height_ = image->height;
    pixmap_ = Pixmap::make(c_);
    xcb_create_pixmap(c_, 32, pixmap_.id(), root_, image->width, image->height);
    gc_ = Gc::make(c_);
    xcb_create_gc(c_, gc_.id(), pixmap_.id(), 0, nullptr);
    picture_ = makePicture(c_, pixmap_.id(), formats_.argb32());
  }
  // Premultiplied ARGB, as the ARGB32 picture format wants it.
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
  pixels_.assign(pixels, pixels + std::size_t(image->width) * image->height);
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_.id(), gc_.id(), image->width, image->height, 0, 0, 0, 32,
                std::uint32_t(image->width) * image->height * 4, reinterpret_cast<const std::uint8_t*>(pixels));
  image_ = true;
}

bool Cursor::poll(const PixelRect& capture) {
  auto pointer = own(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
  if (!pointer || !pointer->same_screen) return false;
  if (pointer->root_x == x_ && pointer->root_y == y_) return false;
  const PixelRect before = rect();
  x_ = pointer->root_x;
  y_ = pointer->root_y;
  // The old place counts too, so a pointer leaving the rectangle still redraws where it was.
  return before.intersects(capture) || rect().intersects(capture);
}

void Cursor::moveTo(PixelPoint p) {
  x_ = p.x;
  y_ = p.y;
}

std::vector<PixelRect> Cursor::places() const {
  std::vector<PixelRect> places;
  if (drawn_) places.push_back(*drawn_);
  if (visible()) places.push_back(rect());
  return places;
}

void Cursor::drawOnServer(xcb_render_picture_t target, xcb_xfixes_region_t clip, int originX, int originY) {
  drawn_.reset();
  if (!visible()) return;
  const PixelRect r = rect();
  clipTo(c_, target, clip, originX, originY);
  // A cursor at root (150, 150) on a target whose origin is (50, 50) lands at (100, 100).
  xcb_render_composite(c_, kOpOver, picture_.id(), XCB_NONE, target, 0, 0, 0, 0, std::int16_t(r.x - originX),
                       std::int16_t(r.y - originY), std::uint16_t(r.width), std::uint16_t(r.height));
  drawn_ = r;
}

void Cursor::drawHere(std::uint8_t* frame, int stride, const PixelRect& capture, int originX, int originY) const {
  if (!visible()) return;
  const PixelRect cursor = rect();
  const PixelRect r = intersection(cursor, capture);
  for (int y = r.y; y < r.y + r.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(frame + std::size_t(y - originY) * std::size_t(stride));
    const std::uint32_t* from = pixels_.data() + std::size_t(y - cursor.y) * std::size_t(width_);
    for (int x = r.x; x < r.x + r.width; ++x) {
      const std::uint32_t s = from[x - cursor.x];
      const std::uint32_t inverse = 255 - (s >> 24);
      // Zero source alpha adds nothing, so the pixel stays as it is.
      if (inverse == 255) continue;
      std::uint32_t& d = row[x - originX];
      d = over(s >> 24, d >> 24, inverse) << 24 | over((s >> 16) & 0xff, (d >> 16) & 0xff, inverse) << 16 |
          over((s >> 8) & 0xff, (d >> 8) & 0xff, inverse) << 8 | over(s & 0xff, d & 0xff, inverse);
    }
  }
}

}  // namespace fv::screen
