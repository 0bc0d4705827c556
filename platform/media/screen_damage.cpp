#include "platform/media/screen_damage.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <iterator>
#include <set>
#include <vector>

namespace fv::screen {
namespace {

// Alpha doublings (as sums of the last two) before a window's alpha is cut
// at one half: 21 × alpha ≥ 128 makes everything from alpha 7 (under 3 %)
// on count as opaque.
constexpr int kAlphaSteps = 6;

}  // namespace

DamageTracker::DamageTracker(const Connection& connection, const PictureFormats& formats)
    : c_(connection.get()),
      formats_(formats),
      root_(connection.root()),
      rootDamage_(Damage::make(c_)),
      dirty_(makeRegion(c_)),
      scratch_(makeRegion(c_)) {
  xcb_damage_create(c_, rootDamage_.id(), root_, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
}

bool DamageTracker::handle(const xcb_generic_event_t* event, const PixelRect& capture, const WindowList& windows) {
  const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
  // Damage from before its subtraction is in the frame composed after it.
  if (e->damage == rootDamage_.id()) {
    if (rootSubtracted_ && sequenceBefore(event->full_sequence, *rootSubtracted_)) return false;
  } else if (auto it = damage_.find(e->drawable); it != damage_.end()) {
    if (it->second.ours) {
      // Our windows show only through the root; what they hide may change.
      if (auto o = opacity_.find(e->drawable); o != opacity_.end()) o->second.stale = true;
      return false;
    }
    if (it->second.subtracted && sequenceBefore(event->full_sequence, *it->second.subtracted)) return false;
  }
  if (e->drawable == root_) {
    // The root is damaged wherever the server paints a window onto it;
    // only its uncovered parts are the background.
    const PixelRect area{e->area.x, e->area.y, e->area.width, e->area.height};
    if (!area.intersects(capture)) return false;
    for (const PixelRect& r : windows.coveringRects())
      if (r.contains(area)) return false;
    return true;
  }
  // Until its damage is subtracted a window reports once: any part of a
  // window in the rectangle counts.
  const PixelRect window{e->geometry.x, e->geometry.y, e->geometry.width, e->geometry.height};
  return window.intersects(capture);
}

void DamageTracker::destroyed(xcb_window_t window) {
  if (auto it = damage_.find(window); it != damage_.end()) {
    it->second.damage.forget();
    damage_.erase(it);
  }
  opacity_.erase(window);
}

void DamageTracker::forgetUnlisted(const WindowList& windows) {
  std::set<xcb_window_t> present;
  for (const Toplevel& w : windows.windows()) present.insert(w.id);
  for (auto it = opacity_.begin(); it != opacity_.end();) it = present.count(it->first) ? std::next(it) : opacity_.erase(it);
}

std::map<xcb_window_t, const Toplevel*> DamageTracker::follow(const WindowList& windows) {
  std::map<xcb_window_t, const Toplevel*> byId;
  for (const Toplevel& w : windows.windows()) {
    if (w.server || !w.viewable) continue;
    byId[w.id] = &w;
    if (!damage_.count(w.id)) {
      TrackedDamage d{Damage::make(c_), std::nullopt, w.ours};
      xcb_damage_create(c_, d.damage.id(), w.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      damage_.emplace(w.id, std::move(d));
    }
  }
  for (auto it = damage_.begin(); it != damage_.end();) it = byId.count(it->first) ? std::next(it) : damage_.erase(it);
  return byId;
}

void DamageTracker::collect(const WindowList& windows, xcb_xfixes_region_t captureRegion,
                            std::span<const PixelRect> also) {
  const auto byId = follow(windows);
  // What happened before is what the kept frame lacks.
  xcb_xfixes_set_region(c_, dirty_.id(), 0, nullptr);
  for (auto& [window, d] : damage_) {
    const Toplevel& w = *byId.at(window);
    if (w.drawn) {
      d.subtracted = xcb_damage_subtract(c_, d.damage.id(), XCB_NONE, scratch_.id()).sequence;
      xcb_xfixes_translate_region(c_, scratch_.id(), std::int16_t(w.rect.x + w.border), std::int16_t(w.rect.y + w.border));
      xcb_xfixes_union_region(c_, dirty_.id(), scratch_.id(), dirty_.id());
    } else {
      d.subtracted = xcb_damage_subtract(c_, d.damage.id(), XCB_NONE, XCB_NONE).sequence;
    }
  }
  rootSubtracted_ = xcb_damage_subtract(c_, rootDamage_.id(), XCB_NONE, scratch_.id()).sequence;
  xcb_xfixes_union_region(c_, dirty_.id(), scratch_.id(), dirty_.id());
  std::vector<xcb_rectangle_t> boxes;
  for (const PixelRect& r : also) boxes.push_back(xrect(r));
  xcb_xfixes_set_region(c_, scratch_.id(), std::uint32_t(boxes.size()), boxes.data());
  xcb_xfixes_union_region(c_, dirty_.id(), scratch_.id(), dirty_.id());
  xcb_xfixes_intersect_region(c_, dirty_.id(), captureRegion, dirty_.id());
}

void DamageTracker::restart(const WindowList& windows, xcb_xfixes_region_t captureRegion) {
  follow(windows);
  for (auto& [window, d] : damage_) d.subtracted = xcb_damage_subtract(c_, d.damage.id(), XCB_NONE, XCB_NONE).sequence;
  rootSubtracted_ = xcb_damage_subtract(c_, rootDamage_.id(), XCB_NONE, XCB_NONE).sequence;
  xcb_xfixes_copy_region(c_, captureRegion, dirty_.id());
}

xcb_xfixes_region_t DamageTracker::opaqueRegion(const Toplevel& w) {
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
  Picture source = makePicture(c_, contents.id(), formats_.ofVisual(w.visual));
  Pixmap alpha[2] = {Pixmap::make(c_), Pixmap::make(c_)};
  Picture alphaPicture[2];
  for (int i = 0; i < 2; ++i) {
    xcb_create_pixmap(c_, 8, alpha[i].id(), root_, std::uint16_t(width), std::uint16_t(height));
    alphaPicture[i] = makePicture(c_, alpha[i].id(), formats_.a8());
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
  Picture bitsPicture = makePicture(c_, bits.id(), formats_.a1());
  xcb_render_composite(c_, kOpSrc, alphaPicture[kAlphaSteps % 2 == 0 ? 0 : 1].id(), XCB_NONE, bitsPicture.id(), 0, 0,
                       0, 0, 0, 0, std::uint16_t(width), std::uint16_t(height));
  Region made = Region::make(c_);
  xcb_xfixes_create_region_from_bitmap(c_, made.id(), bits.id());
  xcb_xfixes_copy_region(c_, made.id(), o.region.id());
  return o.region.id();
}

void DamageTracker::cover(xcb_xfixes_region_t into, const WindowList& windows, const PixelRect& capture) {
  // Every window but the server's hides the root's background under its
  // shape, an ARGB window of ours only where it is opaque.
  xcb_xfixes_set_region(c_, into, 0, nullptr);
  for (const Toplevel& w : windows.windows()) {
    if (!w.covers() || !w.rect.intersects(capture)) continue;
    Region shape = Region::make(c_);
    xcb_xfixes_create_region_from_window(c_, shape.id(), w.id, XCB_SHAPE_SK_BOUNDING);
    if (w.ours && formats_.hasAlpha(formats_.ofVisual(w.visual))) {
      if (!formats_.a8() || !formats_.a1()) {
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

}  // namespace fv::screen
