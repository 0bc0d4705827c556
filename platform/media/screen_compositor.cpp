#include "platform/media/screen_compositor.hpp"

#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>

#include "platform/runtime/log.hpp"

namespace fv::screen {
namespace {

constexpr std::uint8_t kOpSrc = XCB_RENDER_PICT_OP_SRC;
constexpr std::uint8_t kOpOver = XCB_RENDER_PICT_OP_OVER;
constexpr std::uint8_t kOpAdd = XCB_RENDER_PICT_OP_ADD;
// Children of a frame searched for one of our windows, per level.
constexpr std::size_t kFrameChildren = 8;
// Alpha doublings (as sums of the last two) before a window's alpha is cut
// at one half: 21 × alpha ≥ 128 makes everything from alpha 7 (under 3 %)
// on count as opaque.
constexpr int kAlphaSteps = 6;
// A frame is made again when one of our windows changed before its image
// was taken; so often at most.
constexpr int kAttempts = 3;

// Points times the scale land on whole pixels up to rounding noise.
double snapped(double v) {
  const double r = std::round(v);
  return std::abs(v - r) < 1e-6 ? r : v;
}

// Sequence numbers wrap around.
bool before(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) < 0; }

xcb_render_fixed_t fixed(double v) { return xcb_render_fixed_t(std::lround(v * 65536.0)); }

xcb_rectangle_t xrect(const PixelRect& r) {
  return {std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(std::max(0, r.width)),
          std::uint16_t(std::max(0, r.height))};
}

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Checks a request whose failure leaves nothing to compose.
void require(xcb_connection_t* c, xcb_void_cookie_t cookie, const std::string& what) {
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    throw ScreenStreamError("The X server refused " + what + " (error " + std::to_string(code) + ")");
  }
}

Pixmap makePixmap(xcb_connection_t* c, xcb_window_t root, int depth, int width, int height, const std::string& what) {
  Pixmap p = Pixmap::make(c);
  require(c, xcb_create_pixmap_checked(c, std::uint8_t(depth), p.id(), root, std::uint16_t(width), std::uint16_t(height)),
          what + " of " + std::to_string(width) + "×" + std::to_string(height));
  return p;
}

Picture makePicture(xcb_connection_t* c, xcb_drawable_t drawable, xcb_render_pictformat_t format, std::uint32_t mask = 0,
                const void* values = nullptr) {
  Picture p = Picture::make(c);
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
  xcb_xfixes_set_region(c, r, rect.width > 0 && rect.height > 0 ? 1 : 0, &x);
}

// What Render's OVER gives for one premultiplied 8-bit channel.
inline std::uint32_t over(std::uint32_t source, std::uint32_t destination, std::uint32_t inverseAlpha) {
  const std::uint32_t t = destination * inverseAlpha + 0x80;
  return std::min<std::uint32_t>(255, source + (((t >> 8) + t) >> 8));
}

// The root shows 24-bit true colour as 32-bit pixels, as a 32-bit ARGB
// picture would: its image can be a frame as it is.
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

}  // namespace

// Shared memory for a capture at device size that this process scales.
class Compositor::Staging {
 public:
  Staging(xcb_connection_t* c, std::size_t bytes) : c_(c) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) throw ScreenStreamError(std::string("Cannot create the capture buffer: ") + std::strerror(errno));
    void* at = shmat(id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      const int error = errno;
      shmctl(id_, IPC_RMID, nullptr);
      throw ScreenStreamError(std::string("Cannot map the capture buffer: ") + std::strerror(error));
    }
    data_ = static_cast<std::uint8_t*>(at);
    segment_ = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment_, std::uint32_t(id_), 0));
    // Once the server holds it, the system frees it with the last mapping.
    shmctl(id_, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      shmdt(data_);
      throw ScreenStreamError("The X server cannot use this process's shared memory");
    }
  }
  ~Staging() {
    if (!xcb_connection_has_error(c_)) xcb_shm_detach(c_, segment_);
    shmdt(data_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  FrameTarget target() const { return {segment_, 0, data_}; }

 private:
  xcb_connection_t* c_;
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

Compositor::Compositor(const Connection& connection, const Extensions& extensions, const ShareableDisplay& display,
                       const Rect& sourcePoints, int outputWidth, int outputHeight, bool showsCursor)
    : Compositor(connection, extensions, display, sourcePoints, outputWidth, outputHeight, showsCursor, Options{}) {}

Compositor::Compositor(const Connection& connection, const Extensions& extensions, const ShareableDisplay& display,
                       const Rect& sourcePoints, int outputWidth, int outputHeight, bool showsCursor, Options options)
    : connection_(connection),
      c_(connection.get()),
      ext_(extensions),
      root_(connection.root()),
      clientMask_(connection.clientMask()),
      showsCursor_(showsCursor),
      options_(options),
      points_(sourcePoints),
      outputW_(outputWidth),
      outputH_(outputHeight) {
  auto formats = own(xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr));
  if (!formats) throw ScreenStreamError("The X server lists no picture formats");
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_pictforminfo_t& f = *it.data;
    if (f.type != XCB_RENDER_PICT_TYPE_DIRECT) continue;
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
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
        visualFormats_[v.data->visual] = v.data->format;
  if (!argb32_) throw ScreenStreamError("The X server has no 32-bit ARGB picture format");
  rootReadable_ = plainRoot(c_, connection.screen());

  layout(display);
  if (composeW_ > 32767 || composeH_ > 32767) throw ScreenStreamError("The screen rectangle is too large");

  const bool serverScales = !scalesHere(Path::direct) || !scalesHere(Path::composed);
  if (serverScales) {
    outPixmap_ = makePixmap(c_, root_, 32, outputW_, outputH_, "a frame");
    outPicture_ = makePicture(c_, outPixmap_.id(), argb32_);
  }
  if (!unscaled_) {
    composePixmap_ = makePixmap(c_, root_, 32, composeW_, composeH_, "a frame");
    // Edge pixels repeat, so the filter does not fade the frame's border.
    const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
    composePicture_ = makePicture(c_, composePixmap_.id(), argb32_, XCB_RENDER_CP_REPEAT, &repeat);
    if (serverScales) {
      // The transform maps output pixels onto the composed area, including
      // the fraction of a pixel where the rectangle starts.
      const xcb_render_transform_t transform{fixed(source_.width / outputW_),
                                             0,
                                             fixed(source_.x - originX_),
                                             0,
                                             fixed(source_.height / outputH_),
                                             fixed(source_.y - originY_),
                                             0,
                                             0,
                                             fixed(1)};
      xcb_render_set_picture_transform(c_, composePicture_.id(), transform);
      static const char kFilter[] = "bilinear";
      xcb_render_set_picture_filter(c_, composePicture_.id(), sizeof kFilter - 1, kFilter, 0, nullptr);
    }
  }
  if (scalesHere(Path::direct) || scalesHere(Path::composed))
    staging_ = std::make_unique<Staging>(c_, std::size_t(composeW_) * std::size_t(composeH_) * 4);

  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  rootPicture_ = makePicture(c_, root_, formatOfVisual(connection.screen()->root_visual), XCB_RENDER_CP_SUBWINDOW_MODE,
                         &inferiors);
  backgroundPixmap_ = makePixmap(c_, root_, 32, composeW_, composeH_, "a background");
  backgroundPicture_ = makePicture(c_, backgroundPixmap_.id(), argb32_);
  const xcb_render_color_t black{0, 0, 0, 0xffff};
  const xcb_rectangle_t all{0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_)};
  xcb_render_fill_rectangles(c_, kOpSrc, backgroundPicture_.id(), black, 1, &all);

  for (Region* r : {&displayRegion_, &captureRegion_, &dirty_, &scratch_, &covered_, &refreshed_}) *r = makeRegion(c_);
  setRegion(c_, displayRegion_.id(), display_);
  setRegion(c_, captureRegion_.id(), capture_);

  rootPixmapAtoms_[0] = internAtom(c_, "_XROOTPMAP_ID");
  rootPixmapAtoms_[1] = internAtom(c_, "ESETROOT_PMAP_ID");

  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &events);
  // Every top-level window keeps a pixmap of its own, which we can name;
  // the server still paints them on the screen as before.
  require(c_, xcb_composite_redirect_subwindows_checked(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
          "to redirect the windows");
  rootDamage_ = Damage::make(c_);
  xcb_damage_create(c_, rootDamage_.id(), root_, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
  xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  if (ext_.randr)
    xcb_randr_select_input(c_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  loadRootPixmap();
  xcb_flush(c_);
}

Compositor::~Compositor() {
  // The owners free what was made here; the redirection ends too, as the
  // connection may live on (the benchmark's does).
  if (connection_.broken()) return;
  damage_.clear();
  xcb_composite_unredirect_subwindows(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // The event selections on the root were this compositor's too.
  const std::uint32_t noEvents = 0;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &noEvents);
  xcb_xfixes_select_cursor_input(c_, root_, 0);
  if (ext_.randr) xcb_randr_select_input(c_, root_, 0);
  xcb_flush(c_);
}

void Compositor::layout(const ShareableDisplay& display) {
  scale_ = display.scale;
  display_ = {display.pixelX, display.pixelY, display.pixelWidth, display.pixelHeight};
  source_ = {snapped(display.pixelX + points_.x * scale_), snapped(display.pixelY + points_.y * scale_),
             snapped(points_.width * scale_), snapped(points_.height * scale_)};
  originX_ = int(std::floor(source_.x));
  originY_ = int(std::floor(source_.y));
  composeW_ = int(std::ceil(source_.maxX())) - originX_;
  composeH_ = int(std::ceil(source_.maxY())) - originY_;
  capture_ = intersection(display_, {originX_, originY_, composeW_, composeH_});
  const bool aligned = source_.x == originX_ && source_.y == originY_ && source_.width == composeW_ &&
                       source_.height == composeH_;
  unscaled_ = aligned && composeW_ == outputW_ && composeH_ == outputH_;
  shrinks_ = aligned && !unscaled_ && outputW_ <= composeW_ && outputH_ <= composeH_;
}

bool Compositor::scalesHere(Path path) const {
  // libyuv takes whole pixels only, so only shrinking frames qualify. It
  // costs less than the server's filter after an image of the root, more
  // after a composition, whose pixmap the server scales from its cache.
  if (!shrinks_ || options_.scaler == Scaler::server) return false;
  return options_.scaler == Scaler::ours || path == Path::direct;
}

void Compositor::moveDisplay(const ShareableDisplay& display) {
  // The scale stays the stream's, so the rectangle keeps its size in pixels.
  ShareableDisplay moved = display;
  moved.scale = int(scale_);
  const bool shrinks = shrinks_;
  layout(moved);
  shrinks_ = shrinks;  // the buffers were made for it
  setRegion(c_, displayRegion_.id(), display_);
  setRegion(c_, captureRegion_.id(), capture_);
  whole_ = true;
}

xcb_render_pictformat_t Compositor::formatOfVisual(xcb_visualid_t visual) const {
  auto it = visualFormats_.find(visual);
  return it == visualFormats_.end() ? 0 : it->second;
}

bool Compositor::hasAlpha(xcb_render_pictformat_t format) const {
  auto it = formatAlpha_.find(format);
  return it != formatAlpha_.end() && it->second;
}

void Compositor::clip(xcb_render_picture_t picture, xcb_xfixes_region_t region) {
  // Clip origins put root coordinates onto the composed area.
  xcb_xfixes_set_picture_clip_region(c_, picture, region, std::int16_t(region ? -originX_ : 0),
                                     std::int16_t(region ? -originY_ : 0));
}

void Compositor::loadRootPixmap() {
  wallpaper_.reset();
  // Wallpaper setters publish the root's background pixmap; without one
  // the background is what the root shows where no window covers it.
  for (xcb_atom_t atom : rootPixmapAtoms_) {
    if (atom == XCB_ATOM_NONE) continue;
    auto property = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, false, root_, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) != 4) continue;
    const xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(property.get()));
    auto geometry = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, pixmap), nullptr));
    if (!geometry) continue;
    const xcb_render_pictformat_t format = geometry->depth == 32 ? argb32_ : geometry->depth == 24 ? rgb24_ : 0;
    if (!format) continue;
    Picture picture = Picture::make(c_);
    const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_render_create_picture_checked(c_, picture.id(), pixmap, format, XCB_RENDER_CP_REPEAT, &repeat));
    if (error) {
      std::free(error);
      picture.forget();
      continue;
    }
    wallpaper_ = std::move(picture);
    return;
  }
}

void Compositor::loadCursorImage() {
  cursor_.stale = false;
  auto image = own(xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr));
  if (!image) return;
  cursor_.x = image->x;
  cursor_.y = image->y;
  cursor_.xhot = image->xhot;
  cursor_.yhot = image->yhot;
  if (image->width == 0 || image->height == 0) {
    cursor_.image = false;
    return;
  }
  if (image->width != cursor_.width || image->height != cursor_.height || !cursor_.pixmap) {
    cursor_.picture.reset();
    cursor_.gc.reset();
    cursor_.width = image->width;
    cursor_.height = image->height;
    cursor_.pixmap = Pixmap::make(c_);
    xcb_create_pixmap(c_, 32, cursor_.pixmap.id(), root_, image->width, image->height);
    cursor_.gc = Gc::make(c_);
    xcb_create_gc(c_, cursor_.gc.id(), cursor_.pixmap.id(), 0, nullptr);
    cursor_.picture = makePicture(c_, cursor_.pixmap.id(), argb32_);
  }
  // Premultiplied ARGB, as the ARGB32 picture format wants it.
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
  cursor_.pixels.assign(pixels, pixels + std::size_t(image->width) * image->height);
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, cursor_.pixmap.id(), cursor_.gc.id(), image->width, image->height, 0,
                0, 0, 32, std::uint32_t(image->width) * image->height * 4,
                reinterpret_cast<const std::uint8_t*>(pixels));
  cursor_.image = true;
}

bool Compositor::isOurs(xcb_window_t w) const {
  return ourBases_.count(w & clientMask_) > 0 || ourFrames_.count(w) > 0;
}

unsigned Compositor::handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7f;
  // Errors come from windows that vanished while we drew them.
  if (type == 0) return none;
  if (ext_.damage && type == ext_.damageEvent + XCB_DAMAGE_NOTIFY) {
    const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
    // Damage from before its subtraction is in the frame composed after it.
    if (e->damage == rootDamage_.id()) {
      if (rootSubtracted_ && before(event->full_sequence, *rootSubtracted_)) return none;
    } else if (auto it = damage_.find(e->drawable); it != damage_.end()) {
      if (it->second.ours) {
        // Our windows show only through the root; what they hide may change.
        if (auto o = opacity_.find(e->drawable); o != opacity_.end()) o->second.stale = true;
        return none;
      }
      if (it->second.subtracted && before(event->full_sequence, *it->second.subtracted)) return none;
    }
    if (e->drawable == root_) {
      // The root is damaged wherever the server paints a window onto it;
      // only its uncovered parts are the background.
      const PixelRect area{e->area.x, e->area.y, e->area.width, e->area.height};
      if (!area.intersects(capture_)) return none;
      for (const PixelRect& r : coveredRects_)
        if (r.contains(area)) return none;
      return picture;
    }
    // Until its damage is subtracted a window reports once: any part of a
    // window in the rectangle counts.
    const PixelRect window{e->geometry.x, e->geometry.y, e->geometry.width, e->geometry.height};
    return window.intersects(capture_) ? picture : none;
  }
  if (ext_.xfixes && type == ext_.xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
    cursor_.stale = true;
    return showsCursor_ && cursor_.rect().intersects(capture_) ? picture : none;
  }
  if (ext_.randr && (type == ext_.randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == ext_.randrEvent + XCB_RANDR_NOTIFY))
    return displays;
  xcb_window_t window = XCB_WINDOW_NONE;
  switch (type) {
    case XCB_DESTROY_NOTIFY: {
      const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
      // The server destroyed its damage with it.
      if (auto it = damage_.find(gone); it != damage_.end()) {
        it->second.damage.forget();
        damage_.erase(it);
      }
      opacity_.erase(gone);
      windowsStale_ = whole_ = true;
      return picture;
    }
    case XCB_MAP_NOTIFY:
      window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
      break;
    case XCB_UNMAP_NOTIFY:
      window = reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
      break;
    case XCB_CONFIGURE_NOTIFY:
      window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
      break;
    case XCB_REPARENT_NOTIFY:
      window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
      break;
    case XCB_CIRCULATE_NOTIFY:
      window = reinterpret_cast<const xcb_circulate_notify_event_t*>(event)->window;
      break;
    case XCB_GRAVITY_NOTIFY:
      window = reinterpret_cast<const xcb_gravity_notify_event_t*>(event)->window;
      break;
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window == root_ && (e->atom == rootPixmapAtoms_[0] || e->atom == rootPixmapAtoms_[1])) {
        loadRootPixmap();
        whole_ = true;
        return picture;
      }
      return none;
    }
    default:
      return none;
  }
  // The last look at the windows already saw older changes.
  if (treeQueried_ && before(event->full_sequence, *treeQueried_)) return none;
  windowsStale_ = whole_ = true;
  if (isOurs(window) && (!oursChanged_ || before(event->full_sequence, *oursChanged_)))
    oursChanged_ = event->full_sequence;
  return picture;
}

bool Compositor::pollCursor() {
  auto pointer = own(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
  if (!pointer || !pointer->same_screen) return false;
  if (pointer->root_x == cursor_.x && pointer->root_y == cursor_.y) return false;
  const PixelRect before = cursor_.rect();
  cursor_.x = pointer->root_x;
  cursor_.y = pointer->root_y;
  return before.intersects(capture_) || cursor_.rect().intersects(capture_);
}

void Compositor::refreshWindows() {
  // One round trip for the stacking order, the clients of this process and
  // the pointer, one for every window's state, up to two for frames.
  const auto treeQuery = xcb_query_tree(c_, root_);
  const auto pidQuery = queryClientPids(c_);
  const auto pointerQuery = xcb_query_pointer(c_, root_);
  auto tree = own(xcb_query_tree_reply(c_, treeQuery, nullptr));
  const auto bases = clientBasesOfPid(c_, pidQuery, clientMask_, std::uint32_t(getpid()));
  if (auto pointer = own(xcb_query_pointer_reply(c_, pointerQuery, nullptr)); pointer && pointer->same_screen) {
    cursor_.x = pointer->root_x;
    cursor_.y = pointer->root_y;
  }
  // Our own connection is always among them; without it nothing can be
  // told apart.
  if (!tree || !bases || bases->empty())
    throw ScreenStreamError(connection_.broken() ? "The connection to the X server was lost"
                                                 : "The X server did not list its windows");
  treeQueried_ = treeQuery.sequence;
  oursChanged_.reset();
  ourBases_ = std::set<std::uint32_t>(bases->begin(), bases->end());
  ourFrames_.clear();
  auto ownedByUs = [&](xcb_window_t w) { return ourBases_.count(w & clientMask_) > 0; };
  // The server's own windows (the composite overlay) show what a
  // compositing manager drew, our windows included; where they cover the
  // root, the root shows that manager's background.
  auto isServers = [&](xcb_window_t w) { return (w & clientMask_) == 0; };

  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeQueries(count);
  std::vector<xcb_get_geometry_cookie_t> geometryQueries(count);
  for (int i = 0; i < count; ++i) {
    attributeQueries[i] = xcb_get_window_attributes(c_, children[i]);
    geometryQueries[i] = xcb_get_geometry(c_, children[i]);
  }
  std::vector<Window>& list = windows_;
  list.clear();
  list.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto attributes = own(xcb_get_window_attributes_reply(c_, attributeQueries[i], nullptr));
    auto geometry = own(xcb_get_geometry_reply(c_, geometryQueries[i], nullptr));
    if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    Window w;
    w.id = children[i];
    w.border = geometry->border_width;
    w.rect = {geometry->x, geometry->y, geometry->width + 2 * w.border, geometry->height + 2 * w.border};
    w.visual = attributes->visual;
    w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    w.ours = ownedByUs(w.id);
    w.server = isServers(w.id);
    w.drawn = w.viewable && !w.ours && !w.server && w.rect.intersects(capture_);
    list.push_back(w);
  }

  // Under a reparenting window manager our windows sit in frames of its
  // own, possibly one wrapper deeper: such a frame goes with our window.
  // Frames anywhere count, for a frame may move into the rectangle.
  std::vector<Window*> candidates;
  std::vector<xcb_query_tree_cookie_t> queries;
  for (Window& w : list)
    if (!w.ours && !w.server) {
      candidates.push_back(&w);
      queries.push_back(xcb_query_tree(c_, w.id));
    }
  std::vector<std::pair<Window*, xcb_query_tree_cookie_t>> deeper;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto reply = own(xcb_query_tree_reply(c_, queries[i], nullptr));
    if (!reply) continue;
    Window* frame = candidates[i];
    const xcb_window_t* inner = xcb_query_tree_children(reply.get());
    const int n = xcb_query_tree_children_length(reply.get());
    std::size_t followed = 0;
    for (int k = 0; k < n && !frame->ours; ++k) {
      if (ownedByUs(inner[k])) {
        frame->ours = true;
      } else if ((inner[k] & clientMask_) == (frame->id & clientMask_) && followed < kFrameChildren) {
        ++followed;
        deeper.emplace_back(frame, xcb_query_tree(c_, inner[k]));
      }
    }
  }
  for (auto& [frame, query] : deeper) {
    auto reply = own(xcb_query_tree_reply(c_, query, nullptr));
    if (!reply || frame->ours) continue;
    const xcb_window_t* inner = xcb_query_tree_children(reply.get());
    const int n = xcb_query_tree_children_length(reply.get());
    for (int k = 0; k < n; ++k)
      if (ownedByUs(inner[k])) frame->ours = true;
  }
  coveredRects_.clear();
  std::set<xcb_window_t> present;
  for (Window& w : list) {
    present.insert(w.id);
    if (w.ours) {
      w.drawn = false;
      if (!ownedByUs(w.id)) ourFrames_.insert(w.id);
    }
    // Root damage wholly under such a window is no change of the
    // background; ours count where they cannot be see-through.
    if (w.covers() && (!w.ours || !hasAlpha(formatOfVisual(w.visual)))) coveredRects_.push_back(w.rect);
  }
  for (auto it = opacity_.begin(); it != opacity_.end();) it = present.count(it->first) ? std::next(it) : opacity_.erase(it);
  windowsStale_ = false;
}

bool Compositor::oursIntersect() const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const Window& w) { return w.viewable && w.ours && w.rect.intersects(capture_); });
}

bool Compositor::directPossible() const {
  if (!options_.direct || capture_ != PixelRect{originX_, originY_, composeW_, composeH_}) return false;
  // Read as it is, the root must already be in the frame's format.
  return rootReadable_ || (!unscaled_ && !scalesHere(Path::direct));
}

void Compositor::syncDamage(bool collect) {
  std::map<xcb_window_t, const Window*> byId;
  for (const Window& w : windows_) {
    if (w.server || !w.viewable) continue;
    byId[w.id] = &w;
    if (!damage_.count(w.id)) {
      TrackedDamage d{Damage::make(c_), std::nullopt, w.ours};
      xcb_damage_create(c_, d.damage.id(), w.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      damage_.emplace(w.id, std::move(d));
    }
  }
  for (auto it = damage_.begin(); it != damage_.end();) it = byId.count(it->first) ? std::next(it) : damage_.erase(it);

  // What happens from here on reports again and makes the next frame; what
  // happened before is what a kept frame lacks.
  if (collect) xcb_xfixes_set_region(c_, dirty_.id(), 0, nullptr);
  for (auto& [window, d] : damage_) {
    const Window& w = *byId[window];
    if (collect && w.drawn) {
      d.subtracted = xcb_damage_subtract(c_, d.damage.id(), XCB_NONE, scratch_.id()).sequence;
      xcb_xfixes_translate_region(c_, scratch_.id(), std::int16_t(w.rect.x + w.border), std::int16_t(w.rect.y + w.border));
      xcb_xfixes_union_region(c_, dirty_.id(), scratch_.id(), dirty_.id());
    } else {
      d.subtracted = xcb_damage_subtract(c_, d.damage.id(), XCB_NONE, XCB_NONE).sequence;
    }
  }
  if (collect) {
    rootSubtracted_ = xcb_damage_subtract(c_, rootDamage_.id(), XCB_NONE, scratch_.id()).sequence;
    xcb_xfixes_union_region(c_, dirty_.id(), scratch_.id(), dirty_.id());
    // The cursor where the kept frame shows it and where it is now.
    std::vector<xcb_rectangle_t> boxes;
    if (cursorDrawn_) boxes.push_back(xrect(*cursorDrawn_));
    if (showsCursor_ && cursor_.image) boxes.push_back(xrect(cursor_.rect()));
    xcb_xfixes_set_region(c_, scratch_.id(), std::uint32_t(boxes.size()), boxes.data());
    xcb_xfixes_union_region(c_, dirty_.id(), scratch_.id(), dirty_.id());
    xcb_xfixes_intersect_region(c_, dirty_.id(), captureRegion_.id(), dirty_.id());
  } else {
    rootSubtracted_ = xcb_damage_subtract(c_, rootDamage_.id(), XCB_NONE, XCB_NONE).sequence;
    xcb_xfixes_copy_region(c_, captureRegion_.id(), dirty_.id());
  }
}

xcb_xfixes_region_t Compositor::opaqueRegion(const Window& w) {
  const int width = w.rect.width - 2 * w.border, height = w.rect.height - 2 * w.border;
  Opacity& o = opacity_[w.id];
  if (!o.stale && o.width == width && o.height == height && o.region) return o.region.id();
  o.width = width;
  o.height = height;
  o.stale = false;
  if (!o.region) o.region = makeRegion(c_);
  // The window's alpha, raised until all but the faintest is at least one
  // half, then cut into a bitmap that becomes the region.
  Pixmap contents = Pixmap::make(c_);
  xcb_composite_name_window_pixmap(c_, w.id, contents.id());
  Picture source = makePicture(c_, contents.id(), formatOfVisual(w.visual));
  Pixmap alpha[2] = {Pixmap::make(c_), Pixmap::make(c_)};
  Picture alphaPicture[2];
  for (int i = 0; i < 2; ++i) {
    xcb_create_pixmap(c_, 8, alpha[i].id(), root_, std::uint16_t(width), std::uint16_t(height));
    alphaPicture[i] = makePicture(c_, alpha[i].id(), a8_);
    xcb_render_composite(c_, kOpSrc, source.id(), XCB_NONE, alphaPicture[i].id(), 0, 0, 0, 0, 0, 0,
                         std::uint16_t(width), std::uint16_t(height));
  }
  for (int step = 0; step < kAlphaSteps; ++step) {
    const int from = step % 2, to = 1 - from;
    xcb_render_composite(c_, kOpAdd, alphaPicture[from].id(), XCB_NONE, alphaPicture[to].id(), 0, 0, 0, 0, 0, 0,
                         std::uint16_t(width), std::uint16_t(height));
  }
  Pixmap bits = Pixmap::make(c_);
  xcb_create_pixmap(c_, 1, bits.id(), root_, std::uint16_t(width), std::uint16_t(height));
  Picture bitsPicture = makePicture(c_, bits.id(), a1_);
  xcb_render_composite(c_, kOpSrc, alphaPicture[kAlphaSteps % 2 == 0 ? 0 : 1].id(), XCB_NONE, bitsPicture.id(), 0, 0,
                       0, 0, 0, 0, std::uint16_t(width), std::uint16_t(height));
  Region made = Region::make(c_);
  xcb_xfixes_create_region_from_bitmap(c_, made.id(), bits.id());
  xcb_xfixes_copy_region(c_, made.id(), o.region.id());
  return o.region.id();
}

void Compositor::coverRegion(xcb_xfixes_region_t into) {
  // Every window but the server's hides the root's background under its
  // shape, an ARGB window of ours only where it is opaque.
  xcb_xfixes_set_region(c_, into, 0, nullptr);
  for (const Window& w : windows_) {
    if (!w.covers() || !w.rect.intersects(capture_)) continue;
    Region shape = Region::make(c_);
    xcb_xfixes_create_region_from_window(c_, shape.id(), w.id, XCB_SHAPE_SK_BOUNDING);
    if (w.ours && hasAlpha(formatOfVisual(w.visual))) {
      if (!a8_ || !a1_) {
        setRegion(c_, shape.id(), w.rect);  // cannot tell: all of it
        xcb_xfixes_union_region(c_, into, shape.id(), into);
        continue;
      }
      xcb_xfixes_intersect_region(c_, shape.id(), opaqueRegion(w), shape.id());
    }
    xcb_xfixes_translate_region(c_, shape.id(), std::int16_t(w.rect.x + w.border), std::int16_t(w.rect.y + w.border));
    xcb_xfixes_union_region(c_, into, shape.id(), into);
  }
}

void Compositor::drawBackground(xcb_render_picture_t target, xcb_xfixes_region_t dirty) {
  if (wallpaper_) {
    clip(target, dirty);
    xcb_render_composite(c_, kOpSrc, wallpaper_.id(), XCB_NONE, target, std::int16_t(originX_), std::int16_t(originY_),
                         0, 0, 0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_));
    return;
  }
  // Refresh the remembered background where nothing hides the root, so the
  // places under our windows show what was last seen there.
  coverRegion(covered_.id());
  xcb_xfixes_subtract_region(c_, dirty, covered_.id(), refreshed_.id());
  clip(backgroundPicture_.id(), refreshed_.id());
  xcb_render_composite(c_, kOpSrc, rootPicture_.id(), XCB_NONE, backgroundPicture_.id(), std::int16_t(originX_),
                       std::int16_t(originY_), 0, 0, 0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_));
  clip(backgroundPicture_.id(), XCB_NONE);
  clip(target, dirty);
  xcb_render_composite(c_, kOpSrc, backgroundPicture_.id(), XCB_NONE, target, 0, 0, 0, 0, 0, 0,
                       std::uint16_t(composeW_), std::uint16_t(composeH_));
}

void Compositor::composeOnServer(xcb_render_picture_t target, bool direct) {
  // The background covers the display; beyond its edges the frame is
  // black, and nothing of a neighbouring display shows.
  if (whole_ && capture_ != PixelRect{originX_, originY_, composeW_, composeH_}) {
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_)};
    clip(target, XCB_NONE);
    xcb_render_fill_rectangles(c_, kOpSrc, target, black, 1, &all);
  }
  if (direct) {
    clip(target, captureRegion_.id());
    xcb_render_composite(c_, kOpSrc, rootPicture_.id(), XCB_NONE, target, std::int16_t(originX_), std::int16_t(originY_),
                         0, 0, 0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_));
  } else {
    drawBackground(target, dirty_.id());
    for (const Window& w : windows_) {
      if (!w.drawn) continue;
      const xcb_render_pictformat_t format = formatOfVisual(w.visual);
      if (!format) continue;
      Pixmap contents = Pixmap::make(c_);
      xcb_composite_name_window_pixmap(c_, w.id, contents.id());
      Picture source = makePicture(c_, contents.id(), format);
      // The window's shape, where it changed.
      Region shape = Region::make(c_);
      xcb_xfixes_create_region_from_window(c_, shape.id(), w.id, XCB_SHAPE_SK_BOUNDING);
      xcb_xfixes_translate_region(c_, shape.id(), std::int16_t(w.rect.x + w.border), std::int16_t(w.rect.y + w.border));
      xcb_xfixes_intersect_region(c_, shape.id(), dirty_.id(), shape.id());
      clip(target, shape.id());
      xcb_render_composite(c_, hasAlpha(format) ? kOpOver : kOpSrc, source.id(), XCB_NONE, target, 0, 0, 0, 0,
                           std::int16_t(w.rect.x - originX_), std::int16_t(w.rect.y - originY_),
                           std::uint16_t(w.rect.width), std::uint16_t(w.rect.height));
    }
  }
  cursorDrawn_.reset();
  if (showsCursor_ && cursor_.image) {
    const PixelRect r = cursor_.rect();
    clip(target, direct ? captureRegion_.id() : dirty_.id());
    xcb_render_composite(c_, kOpOver, cursor_.picture.id(), XCB_NONE, target, 0, 0, 0, 0, std::int16_t(r.x - originX_),
                         std::int16_t(r.y - originY_), std::uint16_t(r.width), std::uint16_t(r.height));
    cursorDrawn_ = r;
  }
  clip(target, XCB_NONE);
}

void Compositor::read(xcb_drawable_t drawable, const FrameTarget& target, bool root) {
  const int x = root ? originX_ : 0, y = root ? originY_ : 0;
  const bool output = drawable == outPixmap_.id();
  const int w = output ? outputW_ : composeW_, h = output ? outputH_ : composeH_;
  xcb_generic_error_t* error = nullptr;
  const auto cookie = xcb_shm_get_image(c_, drawable, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                                        std::uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, target.segment, target.offset);
  imageRequest_ = cookie.sequence;
  auto image = own(xcb_shm_get_image_reply(c_, cookie, &error));
  if (!image) {
    const int code = error ? error->error_code : 0;
    std::free(error);
    throw ScreenStreamError(connection_.broken() ? "The connection to the X server was lost"
                                                 : "The X server failed to read the frame (error " +
                                                       std::to_string(code) + ")");
  }
}

void Compositor::drawCursorHere(std::uint8_t* frame, int stride) {
  if (!showsCursor_ || !cursor_.image) return;
  // Render's OVER, so the frame matches a composed one.
  const PixelRect r = intersection(cursor_.rect(), capture_);
  const PixelRect cursor = cursor_.rect();
  for (int y = r.y; y < r.y + r.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(frame + std::size_t(y - originY_) * std::size_t(stride));
    const std::uint32_t* from = cursor_.pixels.data() + std::size_t(y - cursor.y) * std::size_t(cursor_.width);
    for (int x = r.x; x < r.x + r.width; ++x) {
      const std::uint32_t s = from[x - cursor.x];
      const std::uint32_t inverse = 255 - (s >> 24);
      if (inverse == 255) continue;
      std::uint32_t& d = row[x - originX_];
      d = over(s >> 24, d >> 24, inverse) << 24 | over((s >> 16) & 0xff, (d >> 16) & 0xff, inverse) << 16 |
          over((s >> 8) & 0xff, (d >> 8) & 0xff, inverse) << 8 | over(s & 0xff, d & 0xff, inverse);
    }
  }
}

void Compositor::scaleHere(const FrameTarget& target) {
  const FrameTarget from = staging_->target();
  libyuv::ARGBScale(from.data, composeW_ * 4, composeW_, composeH_, target.data, outputW_ * 4, outputW_, outputH_,
                    libyuv::kFilterBox);
}

bool Compositor::attempt(const FrameTarget& target, bool allowDirect) {
  if (windowsStale_) refreshWindows();
  const std::uint32_t listed = *treeQueried_;
  if (showsCursor_ && cursor_.stale) loadCursorImage();
  const bool direct = allowDirect && directPossible() && !oursIntersect();
  if (direct) {
    syncDamage(false);
    const bool here = scalesHere(Path::direct);
    if (unscaled_ || here) {
      const FrameTarget into = here ? staging_->target() : target;
      read(root_, into, true);
      drawCursorHere(into.data, composeW_ * 4);
      if (here) scaleHere(target);
    } else {
      composeOnServer(composePicture_.id(), true);
      xcb_render_composite(c_, kOpSrc, composePicture_.id(), XCB_NONE, outPicture_.id(), 0, 0, 0, 0, 0, 0,
                           std::uint16_t(outputW_), std::uint16_t(outputH_));
      read(outPixmap_.id(), target, false);
    }
    // The kept composed frame is behind now.
    whole_ = true;
  } else {
    const bool whole = whole_ || options_.alwaysWhole;
    syncDamage(!whole);
    whole_ = whole;  // for the black margin
    composeOnServer(unscaled_ ? outPicture_.id() : composePicture_.id(), false);
    whole_ = false;
    if (unscaled_) {
      read(outPixmap_.id(), target, false);
    } else if (scalesHere(Path::composed)) {
      read(composePixmap_.id(), staging_->target(), false);
      scaleHere(target);
    } else {
      xcb_render_composite(c_, kOpSrc, composePicture_.id(), XCB_NONE, outPicture_.id(), 0, 0, 0, 0, 0, 0,
                           std::uint16_t(outputW_), std::uint16_t(outputH_));
      read(outPixmap_.id(), target, false);
    }
  }
  lastPath_ = direct ? Path::direct : Path::composed;

  // Events that came with the image: one of our windows that moved or
  // appeared before the image was taken may show in it.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
    changes_ |= handle(event);
    std::free(event);
  }
  if (oursChanged_ && !before(*oursChanged_, listed) && before(*oursChanged_, imageRequest_)) {
    if (!direct && !wallpaper_) {
      // The remembered background may have taken our window's pixels where
      // the old list had none: forget them.
      refreshWindows();
      std::vector<xcb_rectangle_t> mine;
      for (const Window& w : windows_)
        if (w.viewable && w.ours) mine.push_back(xrect(w.rect));
      xcb_xfixes_set_region(c_, scratch_.id(), std::uint32_t(mine.size()), mine.data());
      xcb_xfixes_intersect_region(c_, scratch_.id(), refreshed_.id(), scratch_.id());
      const xcb_render_color_t black{0, 0, 0, 0xffff};
      const xcb_rectangle_t all{0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_)};
      clip(backgroundPicture_.id(), scratch_.id());
      xcb_render_fill_rectangles(c_, kOpSrc, backgroundPicture_.id(), black, 1, &all);
      clip(backgroundPicture_.id(), XCB_NONE);
    }
    whole_ = true;
    return false;
  }
  return true;
}

void Compositor::compose(const FrameTarget& target) {
  for (int i = 0; i < kAttempts; ++i)
    // The last try composes, which never shows our windows.
    if (attempt(target, i + 1 < kAttempts)) return;
  log::debug("screen: windows of ours kept moving while a frame was taken");
}

}  // namespace fv::screen
