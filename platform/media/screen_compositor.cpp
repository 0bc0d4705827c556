#include "platform/media/screen_compositor.hpp"

#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/runtime/log.hpp"

namespace fv::screen {
namespace {

// A frame is made again when one of our windows changed before its image
// was taken; so often at most.
constexpr int kAttempts = 3;

xcb_render_fixed_t fixed(double v) { return xcb_render_fixed_t(std::lround(v * 65536.0)); }

// The geometry of a rectangle that can be composed; nothing is made on the
// server for one that cannot.
CaptureGeometry composable(const ShareableDisplay& display, const Rect& points, int outputWidth, int outputHeight) {
  CaptureGeometry g(display, points, outputWidth, outputHeight);
  if (g.composeWidth > 32767 || g.composeHeight > 32767) throw ScreenStreamError("The screen rectangle is too large");
  if (g.capture.width <= 0) throw ScreenStreamError("The screen rectangle lies outside the display");
  return g;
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
      options_(options),
      points_(sourcePoints),
      geo_(composable(display, sourcePoints, outputWidth, outputHeight)),
      formats_(c_),
      rootReadable_(plainRoot(c_, connection.screen())),
      windows_(connection, formats_),
      damage_(connection, formats_),
      cursor_(connection, formats_, showsCursor) {
  const int composeW = geo_.composeWidth, composeH = geo_.composeHeight;
  const bool serverScales = !scalesHere(Path::direct) || !scalesHere(Path::composed);
  if (serverScales) {
    outPixmap_ = makePixmap(c_, root_, 32, geo_.outputWidth, geo_.outputHeight, "a frame");
    outPicture_ = makePicture(c_, outPixmap_.id(), formats_.argb32());
  }
  if (!geo_.unscaled) {
    composePixmap_ = makePixmap(c_, root_, 32, composeW, composeH, "a frame");
    // Edge pixels repeat, so the filter does not fade the frame's border.
    const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
    composePicture_ = makePicture(c_, composePixmap_.id(), formats_.argb32(), XCB_RENDER_CP_REPEAT, &repeat);
    if (serverScales) {
      // The transform maps output pixels onto the composed area, including
      // the fraction of a pixel where the rectangle starts.
      const xcb_render_transform_t transform{fixed(geo_.source.width / geo_.outputWidth),
                                             0,
                                             fixed(geo_.source.x - geo_.originX),
                                             0,
                                             fixed(geo_.source.height / geo_.outputHeight),
                                             fixed(geo_.source.y - geo_.originY),
                                             0,
                                             0,
                                             fixed(1)};
      xcb_render_set_picture_transform(c_, composePicture_.id(), transform);
      static const char kFilter[] = "bilinear";
      xcb_render_set_picture_filter(c_, composePicture_.id(), sizeof kFilter - 1, kFilter, 0, nullptr);
    }
  }
  if (scalesHere(Path::direct) || scalesHere(Path::composed))
    staging_ = std::make_unique<Staging>(c_, std::size_t(composeW) * std::size_t(composeH) * 4);

  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  rootPicture_ = makePicture(c_, root_, formats_.ofVisual(connection.screen()->root_visual),
                             XCB_RENDER_CP_SUBWINDOW_MODE, &inferiors);
  backgroundPixmap_ = makePixmap(c_, root_, 32, composeW, composeH, "a background");
  backgroundPicture_ = makePicture(c_, backgroundPixmap_.id(), formats_.argb32());
  const xcb_render_color_t black{0, 0, 0, 0xffff};
  const xcb_rectangle_t all{0, 0, std::uint16_t(composeW), std::uint16_t(composeH)};
  xcb_render_fill_rectangles(c_, kOpSrc, backgroundPicture_.id(), black, 1, &all);

  for (Region* r : {&captureRegion_, &covered_, &refreshed_, &scratch_}) *r = makeRegion(c_);
  setRegion(c_, captureRegion_.id(), geo_.capture);

  rootPixmapAtoms_[0] = internAtom(c_, "_XROOTPMAP_ID");
  rootPixmapAtoms_[1] = internAtom(c_, "ESETROOT_PMAP_ID");

  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &events);
  // Every top-level window keeps a pixmap of its own, which we can name;
  // the server still paints them on the screen as before.
  require(c_, xcb_composite_redirect_subwindows_checked(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
          "to redirect the windows");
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
  damage_.releaseWindows();
  xcb_composite_unredirect_subwindows(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // The event selections on the root were this compositor's too.
  const std::uint32_t noEvents = 0;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &noEvents);
  xcb_xfixes_select_cursor_input(c_, root_, 0);
  if (ext_.randr) xcb_randr_select_input(c_, root_, 0);
  xcb_flush(c_);
}

bool Compositor::scalesHere(Path path) const {
  // libyuv takes whole pixels only, so only shrinking frames qualify. It
  // costs less than the server's filter after an image of the root, more
  // after a composition, whose pixmap the server scales from its cache.
  if (!geo_.shrinks || options_.scaler == Scaler::server) return false;
  return options_.scaler == Scaler::ours || path == Path::direct;
}

void Compositor::moveDisplay(const ShareableDisplay& display) {
  // The scale stays the stream's, so the rectangle keeps its size in pixels.
  ShareableDisplay moved = display;
  moved.scale = int(geo_.scale);
  const bool shrinks = geo_.shrinks;
  geo_ = CaptureGeometry(moved, points_, geo_.outputWidth, geo_.outputHeight);
  geo_.shrinks = shrinks;  // the buffers were made for it
  setRegion(c_, captureRegion_.id(), geo_.capture);
  whole_ = true;
}

void Compositor::clip(xcb_render_picture_t picture, xcb_xfixes_region_t region) {
  clipTo(c_, picture, region, geo_.originX, geo_.originY);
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
    const xcb_render_pictformat_t format =
        geometry->depth == 32 ? formats_.argb32() : geometry->depth == 24 ? formats_.rgb24() : 0;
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

unsigned Compositor::handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7f;
  // Errors come from windows that vanished while we drew them.
  if (type == 0) return none;
  if (ext_.damage && type == ext_.damageEvent + XCB_DAMAGE_NOTIFY)
    return damage_.handle(event, geo_.capture, windows_) ? picture : none;
  if (ext_.xfixes && type == ext_.xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY)
    return cursor_.imageChanged(geo_.capture) ? picture : none;
  if (ext_.randr && (type == ext_.randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == ext_.randrEvent + XCB_RANDR_NOTIFY))
    return displays;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (e->window == root_ && (e->atom == rootPixmapAtoms_[0] || e->atom == rootPixmapAtoms_[1])) {
      loadRootPixmap();
      whole_ = true;
      return picture;
    }
    return none;
  }
  if (type == XCB_DESTROY_NOTIFY) damage_.destroyed(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
  if (!windows_.handle(event)) return none;
  whole_ = true;
  return picture;
}

void Compositor::listWindows() {
  if (auto pointer = windows_.refresh(geo_.capture)) cursor_.moveTo(*pointer);
  damage_.forgetUnlisted(windows_);
}

bool Compositor::directPossible() const {
  if (!options_.direct || geo_.capture != geo_.composed()) return false;
  // Read as it is, the root must already be in the frame's format.
  return rootReadable_ || (!geo_.unscaled && !scalesHere(Path::direct));
}

void Compositor::drawBackground(xcb_render_picture_t target, xcb_xfixes_region_t dirty) {
  const auto composeW = std::uint16_t(geo_.composeWidth), composeH = std::uint16_t(geo_.composeHeight);
  if (wallpaper_) {
    clip(target, dirty);
    xcb_render_composite(c_, kOpSrc, wallpaper_.id(), XCB_NONE, target, std::int16_t(geo_.originX),
                         std::int16_t(geo_.originY), 0, 0, 0, 0, composeW, composeH);
    return;
  }
  // Refresh the remembered background where nothing hides the root, so the
  // places under our windows show what was last seen there.
  damage_.cover(covered_.id(), windows_, geo_.capture);
  xcb_xfixes_subtract_region(c_, dirty, covered_.id(), refreshed_.id());
  clip(backgroundPicture_.id(), refreshed_.id());
  xcb_render_composite(c_, kOpSrc, rootPicture_.id(), XCB_NONE, backgroundPicture_.id(), std::int16_t(geo_.originX),
                       std::int16_t(geo_.originY), 0, 0, 0, 0, composeW, composeH);
  clip(backgroundPicture_.id(), XCB_NONE);
  clip(target, dirty);
  xcb_render_composite(c_, kOpSrc, backgroundPicture_.id(), XCB_NONE, target, 0, 0, 0, 0, 0, 0, composeW, composeH);
}

void Compositor::forgetOursInBackground() {
  // The remembered background may have taken our window's pixels where the
  // old list had none.
  std::vector<xcb_rectangle_t> mine;
  for (const Toplevel& w : windows_.windows())
    if (w.viewable && w.ours) mine.push_back(xrect(w.rect));
  xcb_xfixes_set_region(c_, scratch_.id(), std::uint32_t(mine.size()), mine.data());
  xcb_xfixes_intersect_region(c_, scratch_.id(), refreshed_.id(), scratch_.id());
  const xcb_render_color_t black{0, 0, 0, 0xffff};
  const xcb_rectangle_t all{0, 0, std::uint16_t(geo_.composeWidth), std::uint16_t(geo_.composeHeight)};
  clip(backgroundPicture_.id(), scratch_.id());
  xcb_render_fill_rectangles(c_, kOpSrc, backgroundPicture_.id(), black, 1, &all);
  clip(backgroundPicture_.id(), XCB_NONE);
}

void Compositor::composeOnServer(xcb_render_picture_t target, bool direct) {
  const auto composeW = std::uint16_t(geo_.composeWidth), composeH = std::uint16_t(geo_.composeHeight);
  // The background covers the display; beyond its edges the frame is
  // black, and nothing of a neighbouring display shows.
  if (whole_ && geo_.capture != geo_.composed()) {
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{0, 0, composeW, composeH};
    clip(target, XCB_NONE);
    xcb_render_fill_rectangles(c_, kOpSrc, target, black, 1, &all);
  }
  if (direct) {
    clip(target, captureRegion_.id());
    xcb_render_composite(c_, kOpSrc, rootPicture_.id(), XCB_NONE, target, std::int16_t(geo_.originX),
                         std::int16_t(geo_.originY), 0, 0, 0, 0, composeW, composeH);
  } else {
    drawBackground(target, damage_.dirty());
    for (const Toplevel& w : windows_.windows()) {
      if (!w.drawn) continue;
      const xcb_render_pictformat_t format = formats_.ofVisual(w.visual);
      if (!format) continue;
      Pixmap contents = Pixmap::make(c_);
      xcb_composite_name_window_pixmap(c_, w.id, contents.id());
      Picture source = makePicture(c_, contents.id(), format);
      // The window's shape, where it changed.
      Region shape = Region::make(c_);
      xcb_xfixes_create_region_from_window(c_, shape.id(), w.id, XCB_SHAPE_SK_BOUNDING);
      xcb_xfixes_translate_region(c_, shape.id(), std::int16_t(w.rect.x + w.border), std::int16_t(w.rect.y + w.border));
      xcb_xfixes_intersect_region(c_, shape.id(), damage_.dirty(), shape.id());
      clip(target, shape.id());
      xcb_render_composite(c_, formats_.hasAlpha(format) ? kOpOver : kOpSrc, source.id(), XCB_NONE, target, 0, 0, 0, 0,
                           std::int16_t(w.rect.x - geo_.originX), std::int16_t(w.rect.y - geo_.originY),
                           std::uint16_t(w.rect.width), std::uint16_t(w.rect.height));
    }
  }
  cursor_.drawOnServer(target, direct ? captureRegion_.id() : damage_.dirty(), geo_.originX, geo_.originY);
  clip(target, XCB_NONE);
}

void Compositor::read(xcb_drawable_t drawable, const FrameTarget& target, bool root) {
  const int x = root ? geo_.originX : 0, y = root ? geo_.originY : 0;
  const bool output = drawable == outPixmap_.id();
  const int w = output ? geo_.outputWidth : geo_.composeWidth, h = output ? geo_.outputHeight : geo_.composeHeight;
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

void Compositor::scaleHere(const FrameTarget& target) {
  const FrameTarget from = staging_->target();
  libyuv::ARGBScale(from.data, geo_.composeWidth * 4, geo_.composeWidth, geo_.composeHeight, target.data,
                    geo_.outputWidth * 4, geo_.outputWidth, geo_.outputHeight, libyuv::kFilterBox);
}

bool Compositor::attempt(const FrameTarget& target, bool allowDirect) {
  if (windows_.stale()) listWindows();
  const std::uint32_t listed = windows_.listedAt();
  cursor_.refresh();
  const bool direct = allowDirect && directPossible() && !windows_.oursIntersect(geo_.capture);
  const auto toOutput = [&] {
    xcb_render_composite(c_, kOpSrc, composePicture_.id(), XCB_NONE, outPicture_.id(), 0, 0, 0, 0, 0, 0,
                         std::uint16_t(geo_.outputWidth), std::uint16_t(geo_.outputHeight));
    read(outPixmap_.id(), target, false);
  };
  if (direct) {
    damage_.restart(windows_, captureRegion_.id());
    const bool here = scalesHere(Path::direct);
    if (geo_.unscaled || here) {
      const FrameTarget into = here ? staging_->target() : target;
      read(root_, into, true);
      cursor_.drawHere(into.data, geo_.composeWidth * 4, geo_.capture, geo_.originX, geo_.originY);
      if (here) scaleHere(target);
    } else {
      composeOnServer(composePicture_.id(), true);
      toOutput();
    }
    // The kept composed frame is behind now.
    whole_ = true;
  } else {
    const bool whole = whole_ || options_.alwaysWhole;
    if (whole)
      damage_.restart(windows_, captureRegion_.id());
    else
      damage_.collect(windows_, captureRegion_.id(), cursor_.places());
    whole_ = whole;  // for the black margin
    composeOnServer(geo_.unscaled ? outPicture_.id() : composePicture_.id(), false);
    whole_ = false;
    if (geo_.unscaled) {
      read(outPixmap_.id(), target, false);
    } else if (scalesHere(Path::composed)) {
      read(composePixmap_.id(), staging_->target(), false);
      scaleHere(target);
    } else {
      toOutput();
    }
  }
  lastPath_ = direct ? Path::direct : Path::composed;

  // Events that came with the image: one of our windows that moved or
  // appeared before the image was taken may show in it.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
    changes_ |= handle(event);
    std::free(event);
  }
  if (windows_.oursChangedBetween(listed, imageRequest_)) {
    if (!direct && !wallpaper_) {
      listWindows();
      forgetOursInBackground();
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
