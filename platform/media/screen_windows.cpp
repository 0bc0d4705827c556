#include "platform/media/screen_windows.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace fv::screen {
namespace {

// Children of a frame searched for one of our windows, per level.
constexpr std::size_t kFrameChildren = 8;

}  // namespace

WindowList::WindowList(const Connection& connection, const PictureFormats& formats)
    : connection_(connection),
      c_(connection.get()),
      formats_(formats),
      root_(connection.root()),
      clientMask_(connection.clientMask()) {}

bool WindowList::isOurs(xcb_window_t w) const {
  return ourBases_.count(w & clientMask_) > 0 || ourFrames_.count(w) > 0;
}

bool WindowList::handle(const xcb_generic_event_t* event) {
  xcb_window_t window = XCB_WINDOW_NONE;
  switch (event->response_type & 0x7f) {
    case XCB_DESTROY_NOTIFY:
      stale_ = true;
      return true;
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
    default:
      return false;
  }
  // The last look at the windows already saw older changes.
  if (treeQueried_ && sequenceBefore(event->full_sequence, *treeQueried_)) return false;
  stale_ = true;
  if (isOurs(window) && (!oursChanged_ || sequenceBefore(event->full_sequence, *oursChanged_)))
    oursChanged_ = event->full_sequence;
  return true;
}

bool WindowList::oursChangedBetween(std::uint32_t listed, std::uint32_t request) const {
  return oursChanged_ && !sequenceBefore(*oursChanged_, listed) && sequenceBefore(*oursChanged_, request);
}

bool WindowList::oursIntersect(const PixelRect& capture) const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const Toplevel& w) { return w.viewable && w.ours && w.rect.intersects(capture); });
}

std::optional<PixelPoint> WindowList::refresh(const PixelRect& capture) {
  // One round trip for the stacking order, the clients of this process and
  // the pointer, one for every window's state, up to two for frames.
  const auto treeQuery = xcb_query_tree(c_, root_);
  const auto pidQuery = queryClientPids(c_);
  const auto pointerQuery = xcb_query_pointer(c_, root_);
  auto tree = own(xcb_query_tree_reply(c_, treeQuery, nullptr));
  const auto bases = clientBasesOfPid(c_, pidQuery, clientMask_, std::uint32_t(getpid()));
  std::optional<PixelPoint> pointerAt;
  if (auto pointer = own(xcb_query_pointer_reply(c_, pointerQuery, nullptr)); pointer && pointer->same_screen)
    pointerAt = PixelPoint{pointer->root_x, pointer->root_y};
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
  std::vector<Toplevel>& list = windows_;
  list.clear();
  list.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto attributes = own(xcb_get_window_attributes_reply(c_, attributeQueries[i], nullptr));
    auto geometry = own(xcb_get_geometry_reply(c_, geometryQueries[i], nullptr));
    if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    Toplevel w;
    w.id = children[i];
    w.border = geometry->border_width;
    w.rect = {geometry->x, geometry->y, geometry->width + 2 * w.border, geometry->height + 2 * w.border};
    w.visual = attributes->visual;
    w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    w.ours = ownedByUs(w.id);
    w.server = isServers(w.id);
    w.drawn = w.viewable && !w.ours && !w.server && w.rect.intersects(capture);
    list.push_back(w);
  }

  // Under a reparenting window manager our windows sit in frames of its
  // own, possibly one wrapper deeper: such a frame goes with our window.
  // Frames anywhere count, for a frame may move into the rectangle.
  std::vector<Toplevel*> candidates;
  std::vector<xcb_query_tree_cookie_t> queries;
  for (Toplevel& w : list)
    if (!w.ours && !w.server) {
      candidates.push_back(&w);
      queries.push_back(xcb_query_tree(c_, w.id));
    }
  std::vector<std::pair<Toplevel*, xcb_query_tree_cookie_t>> deeper;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto reply = own(xcb_query_tree_reply(c_, queries[i], nullptr));
    if (!reply) continue;
    Toplevel* frame = candidates[i];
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
  coveringRects_.clear();
  for (Toplevel& w : list) {
    if (w.ours) {
      w.drawn = false;
      if (!ownedByUs(w.id)) ourFrames_.insert(w.id);
    }
    // Ours count where they cannot be see-through.
    if (w.covers() && (!w.ours || !formats_.hasAlpha(formats_.ofVisual(w.visual)))) coveringRects_.push_back(w.rect);
  }
  stale_ = false;
  return pointerAt;
}

}  // namespace fv::screen
