#pragma once
// Internal to the screen stream: what changed since the kept frame, and what
// our windows hide. A damage object on the root and on every viewable
// window gives the dirty region that the next frame draws again; the cover
// is where the windows hide the root's background, a see-through window of
// ours only where it is opaque.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "platform/media/screen_geometry.hpp"
#include "platform/media/screen_render.hpp"
#include "platform/media/screen_windows.hpp"
#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

class DamageTracker {
 public:
  DamageTracker(const Connection& connection, const PictureFormats& formats);
  DamageTracker(const DamageTracker&) = delete;
  DamageTracker& operator=(const DamageTracker&) = delete;

  // A Damage event: true when it changes the picture in capture.
  bool handle(const xcb_generic_event_t* event, const PixelRect& capture, const WindowList& windows);
  // The window was destroyed, and its damage object with it.
  void destroyed(xcb_window_t window);
  // The windows were listed again: what is known of those gone is dropped.
  void forgetUnlisted(const WindowList& windows);

  // Both start a new period, in which every viewable window of the list has
  // a damage object; what happens from here on reports again and makes the
  // next frame. collect makes the dirty region what changed in the capture
  // region since the last period, together with the rectangles of also;
  // restart makes it all of the capture region.
  void collect(const WindowList& windows, xcb_xfixes_region_t captureRegion, std::span<const PixelRect> also);
  void restart(const WindowList& windows, xcb_xfixes_region_t captureRegion);
  // In root coordinates.
  xcb_xfixes_region_t dirty() const { return dirty_.id(); }

  // Sets into to where the windows hide the root's background in capture.
  void cover(xcb_xfixes_region_t into, const WindowList& windows, const PixelRect& capture);

  // Frees the windows' damage objects now.
  void releaseWindows() { damage_.clear(); }

 private:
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

  // Gives each viewable window a damage object and drops those of the rest.
  std::map<xcb_window_t, const Toplevel*> follow(const WindowList& windows);
  xcb_xfixes_region_t opaqueRegion(const Toplevel& w);

  xcb_connection_t* c_;
  const PictureFormats& formats_;
  xcb_window_t root_;
  Damage rootDamage_;
  std::optional<std::uint32_t> rootSubtracted_;
  std::map<xcb_window_t, TrackedDamage> damage_;
  std::map<xcb_window_t, Opacity> opacity_;
  Region dirty_, scratch_;
};

}  // namespace fv::screen
