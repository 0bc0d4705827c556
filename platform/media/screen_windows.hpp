#pragma once
// Internal to the screen stream: the top-level windows in stacking order as
// last listed, and which of them are ours: a client of this process, or a
// window manager's frame around one.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/media/screen_geometry.hpp"
#include "platform/media/screen_render.hpp"
#include "platform/media/screen_xcb.hpp"

namespace fv::screen {

struct Toplevel {
  xcb_window_t id = 0;
  PixelRect rect;  // outer, border included
  int border = 0;
  xcb_visualid_t visual = 0;
  bool viewable = false;
  bool ours = false;    // a client of this process, or a frame of one
  bool server = false;  // the server's own (the composite overlay)
  bool drawn = false;   // viewable foreign output in the capture area
  // The root's background beneath it is hidden (where it is opaque).
  bool covers() const { return viewable && !server; }
};

class WindowList {
 public:
  WindowList(const Connection& connection, const PictureFormats& formats);
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;

  // Lists the windows again, those drawn being the ones in capture. Returns
  // where the pointer is, asked in the same round trip. Throws
  // ScreenStreamError when the server lists no windows or no clients of
  // ours.
  std::optional<PixelPoint> refresh(const PixelRect& capture);
  // A change of the root's children (destroy, map, unmap, configure,
  // reparent, circulate, gravity): true when the list is stale by it.
  bool handle(const xcb_generic_event_t* event);

  bool stale() const { return stale_; }
  const std::vector<Toplevel>& windows() const { return windows_; }
  // A viewable window of ours lies in capture.
  bool oursIntersect(const PixelRect& capture) const;
  // The windows that hide the root wherever they lie: root damage wholly
  // under one is no change of the background.
  const std::vector<PixelRect>& coveringRects() const { return coveringRects_; }
  // The sequence number of the last listing.
  std::uint32_t listedAt() const { return *treeQueried_; }
  // A window of ours changed after the listing at `listed` and before the
  // request `request`.
  bool oursChangedBetween(std::uint32_t listed, std::uint32_t request) const;

 private:
  bool isOurs(xcb_window_t w) const;

  const Connection& connection_;
  xcb_connection_t* c_;
  const PictureFormats& formats_;
  xcb_window_t root_;
  std::uint32_t clientMask_;

  std::vector<Toplevel> windows_;
  bool stale_ = true;
  std::set<std::uint32_t> ourBases_;
  std::set<xcb_window_t> ourFrames_;
  std::optional<std::uint32_t> treeQueried_;
  // The earliest change of a window of ours since the windows were listed.
  std::optional<std::uint32_t> oursChanged_;
  std::vector<PixelRect> coveringRects_;
};

}  // namespace fv::screen
