#include "platform/media/screen_compositor.hpp"

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace fv::screen {
namespace {

constexpr std::uint8_t kOpSrc = XCB_RENDER_PICT_OP_SRC;
constexpr std::uint8_t kOpOver = XCB_RENDER_PICT_OP_OVER;
// Children of a frame searched for one of our windows, per level.
constexpr std::size_t kFrameChildren = 8;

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

}  // namespace

Compositor::Compositor(const Connection& connection, const Extensions& extensions, const ShareableDisplay& display,
                       const Rect& sourcePoints, int outputWidth, int outputHeight, bool showsCursor)
    : connection_(connection),
      c_(connection.get()),
      ext_(extensions),
      root_(connection.root()),
      clientMask_(connection.clientMask()),
      showsCursor_(showsCursor),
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
    if (rgb && f.depth == 32 && f.direct.alpha_shift == 24 && f.direct.alpha_mask == 0xff) argb32_ = f.id;
    if (rgb && f.depth == 24 && f.direct.alpha_mask == 0) rgb24_ = f.id;
  }
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
        visualFormats_[v.data->visual] = v.data->format;
  if (!argb32_) throw ScreenStreamError("The X server has no 32-bit ARGB picture format");

  layout(display);
  if (composeW_ > 32767 || composeH_ > 32767) throw ScreenStreamError("The screen rectangle is too large");

  outPixmap_ = xcb_generate_id(c_);
  require(c_, xcb_create_pixmap_checked(c_, 32, outPixmap_, root_, std::uint16_t(outputW_), std::uint16_t(outputH_)),
          "a frame of " + std::to_string(outputW_) + "×" + std::to_string(outputH_));
  outPicture_ = xcb_generate_id(c_);
  xcb_render_create_picture(c_, outPicture_, outPixmap_, argb32_, 0, nullptr);

  if (!direct_) {
    composePixmap_ = xcb_generate_id(c_);
    require(c_,
            xcb_create_pixmap_checked(c_, 32, composePixmap_, root_, std::uint16_t(composeW_),
                                      std::uint16_t(composeH_)),
            "a frame of " + std::to_string(composeW_) + "×" + std::to_string(composeH_));
    composePicture_ = xcb_generate_id(c_);
    // Edge pixels repeat, so the filter does not fade the frame's border.
    const std::uint32_t repeat = XCB_RENDER_REPEAT_PAD;
    xcb_render_create_picture(c_, composePicture_, composePixmap_, argb32_, XCB_RENDER_CP_REPEAT, &repeat);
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
    xcb_render_set_picture_transform(c_, composePicture_, transform);
    static const char kFilter[] = "bilinear";
    xcb_render_set_picture_filter(c_, composePicture_, sizeof kFilter - 1, kFilter, 0, nullptr);
  }

  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  rootPicture_ = xcb_generate_id(c_);
  xcb_render_create_picture(c_, rootPicture_, root_, formatOfVisual(connection.screen()->root_visual),
                            XCB_RENDER_CP_SUBWINDOW_MODE, &inferiors);
  backgroundPixmap_ = xcb_generate_id(c_);
  require(c_,
          xcb_create_pixmap_checked(c_, 32, backgroundPixmap_, root_, std::uint16_t(composeW_),
                                    std::uint16_t(composeH_)),
          "a background of " + std::to_string(composeW_) + "×" + std::to_string(composeH_));
  backgroundPicture_ = xcb_generate_id(c_);
  xcb_render_create_picture(c_, backgroundPicture_, backgroundPixmap_, argb32_, 0, nullptr);
  const xcb_render_color_t black{0, 0, 0, 0xffff};
  const xcb_rectangle_t all{0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_)};
  xcb_render_fill_rectangles(c_, kOpSrc, backgroundPicture_, black, 1, &all);

  displayRegion_ = xcb_generate_id(c_);
  const xcb_rectangle_t displayRect = xrect(display_);
  xcb_xfixes_create_region(c_, displayRegion_, 1, &displayRect);

  rootPixmapAtoms_[0] = internAtom(c_, "_XROOTPMAP_ID");
  rootPixmapAtoms_[1] = internAtom(c_, "ESETROOT_PMAP_ID");

  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &events);
  // Every top-level window keeps a pixmap of its own, which we can name;
  // the server still paints them on the screen as before.
  require(c_, xcb_composite_redirect_subwindows_checked(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
          "to redirect the windows");
  rootDamage_ = xcb_generate_id(c_);
  xcb_damage_create(c_, rootDamage_, root_, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
  xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  if (ext_.randr)
    xcb_randr_select_input(c_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  loadRootPixmap();
  xcb_flush(c_);
}

Compositor::~Compositor() {
  // The server frees the rest with the connection; the redirection ends
  // now, as the connection may live on (the benchmark's does).
  if (connection_.broken()) return;
  xcb_composite_unredirect_subwindows(c_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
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
  direct_ = source_.x == originX_ && source_.y == originY_ && source_.width == outputW_ &&
            source_.height == outputH_;
}

void Compositor::moveDisplay(const ShareableDisplay& display) {
  // The scale stays the stream's, so the rectangle keeps its size in pixels.
  ShareableDisplay moved = display;
  moved.scale = int(scale_);
  layout(moved);
  const xcb_rectangle_t displayRect = xrect(display_);
  xcb_xfixes_set_region(c_, displayRegion_, 1, &displayRect);
}

xcb_render_pictformat_t Compositor::formatOfVisual(xcb_visualid_t visual) const {
  auto it = visualFormats_.find(visual);
  return it == visualFormats_.end() ? 0 : it->second;
}

bool Compositor::hasAlpha(xcb_render_pictformat_t format) const {
  auto it = formatAlpha_.find(format);
  return it != formatAlpha_.end() && it->second;
}

void Compositor::clipTo(xcb_xfixes_region_t region) {
  const xcb_render_picture_t target = direct_ ? outPicture_ : composePicture_;
  // Clip origins put root coordinates onto the composed area.
  xcb_xfixes_set_picture_clip_region(c_, target, region, std::int16_t(region ? -originX_ : 0),
                                     std::int16_t(region ? -originY_ : 0));
}

void Compositor::loadRootPixmap() {
  wallpaper_ = 0;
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
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_render_create_picture_checked(c_, picture, pixmap, format, XCB_RENDER_CP_REPEAT, &repeat));
    if (error) {
      std::free(error);
      continue;
    }
    wallpaper_ = picture;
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
    if (cursor_.picture) xcb_render_free_picture(c_, cursor_.picture);
    if (cursor_.gc) xcb_free_gc(c_, cursor_.gc);
    if (cursor_.pixmap) xcb_free_pixmap(c_, cursor_.pixmap);
    cursor_.width = image->width;
    cursor_.height = image->height;
    cursor_.pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 32, cursor_.pixmap, root_, image->width, image->height);
    cursor_.gc = xcb_generate_id(c_);
    xcb_create_gc(c_, cursor_.gc, cursor_.pixmap, 0, nullptr);
    cursor_.picture = xcb_generate_id(c_);
    xcb_render_create_picture(c_, cursor_.picture, cursor_.pixmap, argb32_, 0, nullptr);
  }
  // Premultiplied ARGB, as the ARGB32 picture format wants it.
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, cursor_.pixmap, cursor_.gc, image->width, image->height, 0, 0, 0,
                32, std::uint32_t(image->width) * image->height * 4,
                reinterpret_cast<const std::uint8_t*>(xcb_xfixes_get_cursor_image_cursor_image(image.get())));
  cursor_.image = true;
}

unsigned Compositor::handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7f;
  // Errors come from windows that vanished while we drew them.
  if (type == 0) return none;
  if (ext_.damage && type == ext_.damageEvent + XCB_DAMAGE_NOTIFY) {
    const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
    // Damage from before its subtraction is in the frame composed after it.
    if (e->damage == rootDamage_) {
      if (rootSubtracted_ && before(event->full_sequence, *rootSubtracted_)) return none;
    } else if (auto it = damage_.find(e->drawable); it != damage_.end() && it->second.subtracted &&
                                                    before(event->full_sequence, *it->second.subtracted)) {
      return none;
    }
    if (e->drawable == root_) {
      // The root is damaged wherever the server paints a window onto it;
      // only its uncovered parts are the background.
      const PixelRect area{e->area.x, e->area.y, e->area.width, e->area.height};
      if (!area.intersects(capture_)) return none;
      for (const PixelRect& r : covered_)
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
  switch (type) {
    case XCB_DESTROY_NOTIFY:
      // The server destroyed its damage with it.
      damage_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
      return picture;
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      // The last frame's look at the windows already saw older changes.
      return treeQueried_ && before(event->full_sequence, *treeQueried_) ? none : picture;
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window == root_ && (e->atom == rootPixmapAtoms_[0] || e->atom == rootPixmapAtoms_[1])) {
        if (wallpaper_) xcb_render_free_picture(c_, wallpaper_);
        loadRootPixmap();
        return picture;
      }
      return none;
    }
    default:
      return none;
  }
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

std::vector<Compositor::Window> Compositor::windows() {
  // One round trip for the stacking order, the clients of this process and
  // the pointer, one for every window's state, up to two for frames.
  const auto treeQuery = xcb_query_tree(c_, root_);
  treeQueried_ = treeQuery.sequence;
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
  const std::set<std::uint32_t> ours(bases->begin(), bases->end());
  auto isOurs = [&](xcb_window_t w) { return ours.count(w & clientMask_) > 0; };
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
  std::vector<Window> list;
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
    w.ours = isOurs(w.id);
    w.server = isServers(w.id);
    w.drawn = w.viewable && !w.ours && !w.server && w.rect.intersects(capture_);
    list.push_back(w);
  }

  // Under a reparenting window manager our windows sit in frames of its
  // own, possibly one wrapper deeper: such a frame goes with our window.
  std::vector<Window*> candidates;
  std::vector<xcb_query_tree_cookie_t> queries;
  for (Window& w : list)
    if (w.drawn) {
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
      if (isOurs(inner[k])) {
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
      if (isOurs(inner[k])) frame->ours = true;
  }
  for (Window& w : list)
    if (w.ours) w.drawn = false;
  return list;
}

void Compositor::syncDamage(const std::vector<Window>& list) {
  std::set<xcb_window_t> tracked;
  for (const Window& w : list) {
    if (w.ours || (w.id & clientMask_) == 0) continue;
    tracked.insert(w.id);
    if (!damage_.count(w.id)) {
      const xcb_damage_damage_t d = xcb_generate_id(c_);
      xcb_damage_create(c_, d, w.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      damage_[w.id] = {d, std::nullopt};
    }
  }
  for (auto it = damage_.begin(); it != damage_.end();) {
    if (tracked.count(it->first)) {
      ++it;
      continue;
    }
    xcb_damage_destroy(c_, it->second.damage);
    it = damage_.erase(it);
  }
  // What happens from here on reports again and makes the next frame.
  for (auto& [window, d] : damage_) d.subtracted = xcb_damage_subtract(c_, d.damage, XCB_NONE, XCB_NONE).sequence;
  rootSubtracted_ = xcb_damage_subtract(c_, rootDamage_, XCB_NONE, XCB_NONE).sequence;
}

void Compositor::drawBackground(const std::vector<Window>& list) {
  const xcb_render_picture_t target = direct_ ? outPicture_ : composePicture_;
  if (wallpaper_) {
    xcb_render_composite(c_, kOpSrc, wallpaper_, XCB_NONE, target, std::int16_t(originX_), std::int16_t(originY_), 0,
                         0, 0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_));
    return;
  }
  // Refresh the remembered background where no window covers the root, so
  // the places under our windows show what was last seen there.
  std::vector<xcb_rectangle_t> windows;
  for (const Window& w : list)
    if (w.covers()) windows.push_back(xrect(w.rect));
  const xcb_rectangle_t area = xrect(capture_);
  const xcb_xfixes_region_t uncovered = xcb_generate_id(c_), covered = xcb_generate_id(c_);
  xcb_xfixes_create_region(c_, uncovered, 1, &area);
  xcb_xfixes_create_region(c_, covered, std::uint32_t(windows.size()), windows.data());
  xcb_xfixes_subtract_region(c_, uncovered, covered, uncovered);
  xcb_xfixes_set_picture_clip_region(c_, backgroundPicture_, uncovered, std::int16_t(-originX_),
                                     std::int16_t(-originY_));
  xcb_render_composite(c_, kOpSrc, rootPicture_, XCB_NONE, backgroundPicture_, std::int16_t(originX_),
                       std::int16_t(originY_), 0, 0, 0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_));
  xcb_xfixes_set_picture_clip_region(c_, backgroundPicture_, XCB_NONE, 0, 0);
  xcb_xfixes_destroy_region(c_, uncovered);
  xcb_xfixes_destroy_region(c_, covered);
  xcb_render_composite(c_, kOpSrc, backgroundPicture_, XCB_NONE, target, 0, 0, 0, 0, 0, 0, std::uint16_t(composeW_),
                       std::uint16_t(composeH_));
}

void Compositor::compose(std::uint32_t shmSegment, std::uint32_t offset) {
  std::vector<Window> list = windows();
  syncDamage(list);
  covered_.clear();
  for (const Window& w : list)
    if (w.covers()) covered_.push_back(w.rect);
  if (showsCursor_ && cursor_.stale) loadCursorImage();

  const xcb_render_picture_t target = direct_ ? outPicture_ : composePicture_;
  const xcb_render_color_t black{0, 0, 0, 0xffff};
  const xcb_rectangle_t all{0, 0, std::uint16_t(composeW_), std::uint16_t(composeH_)};
  // The background covers the display; beyond its edges the frame is
  // black, and nothing of a neighbouring display shows.
  if (capture_.width != composeW_ || capture_.height != composeH_) {
    clipTo(XCB_NONE);
    xcb_render_fill_rectangles(c_, kOpSrc, target, black, 1, &all);
  }
  clipTo(displayRegion_);
  drawBackground(list);

  for (const Window& w : list) {
    if (!w.drawn) continue;
    const xcb_render_pictformat_t format = formatOfVisual(w.visual);
    if (!format) continue;
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_composite_name_window_pixmap(c_, w.id, pixmap);
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    xcb_render_create_picture(c_, picture, pixmap, format, 0, nullptr);
    // The window's shape, on the display.
    const xcb_xfixes_region_t shape = xcb_generate_id(c_);
    xcb_xfixes_create_region_from_window(c_, shape, w.id, XCB_SHAPE_SK_BOUNDING);
    xcb_xfixes_translate_region(c_, shape, std::int16_t(w.rect.x + w.border), std::int16_t(w.rect.y + w.border));
    xcb_xfixes_intersect_region(c_, shape, displayRegion_, shape);
    clipTo(shape);
    xcb_render_composite(c_, hasAlpha(format) ? kOpOver : kOpSrc, picture, XCB_NONE, target, 0, 0, 0, 0,
                         std::int16_t(w.rect.x - originX_), std::int16_t(w.rect.y - originY_),
                         std::uint16_t(w.rect.width), std::uint16_t(w.rect.height));
    xcb_xfixes_destroy_region(c_, shape);
    xcb_render_free_picture(c_, picture);
    xcb_free_pixmap(c_, pixmap);
  }

  clipTo(displayRegion_);
  if (showsCursor_ && cursor_.image) {
    const PixelRect r = cursor_.rect();
    xcb_render_composite(c_, kOpOver, cursor_.picture, XCB_NONE, target, 0, 0, 0, 0, std::int16_t(r.x - originX_),
                         std::int16_t(r.y - originY_), std::uint16_t(r.width), std::uint16_t(r.height));
  }
  clipTo(XCB_NONE);
  if (!direct_)
    xcb_render_composite(c_, kOpSrc, composePicture_, XCB_NONE, outPicture_, 0, 0, 0, 0, 0, 0,
                         std::uint16_t(outputW_), std::uint16_t(outputH_));

  xcb_generic_error_t* error = nullptr;
  auto image = own(xcb_shm_get_image_reply(
      c_,
      xcb_shm_get_image(c_, outPixmap_, 0, 0, std::uint16_t(outputW_), std::uint16_t(outputH_), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment, offset),
      &error));
  if (!image) {
    const int code = error ? error->error_code : 0;
    std::free(error);
    throw ScreenStreamError(connection_.broken() ? "The connection to the X server was lost"
                                                 : "The X server failed to read the frame (error " +
                                                       std::to_string(code) + ")");
  }
}

}  // namespace fv::screen
