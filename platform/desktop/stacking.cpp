/*
 * Keeps registered panel windows in a fixed X stacking order relative to the app's own toplevels,
 * and can carry one layer directly above a chosen toplevel. keepAbove and substructure events on
 * the root call restack, which queues a single high-priority idle pass. The pass reads the root's
 * children, collects the mapped panels sorted by layer, the carried panels and our root-level
 * windows, asks movesFor what is out of order, and issues one XConfigureWindow for each move. All
 * state lives in one process-wide State.
 */
#include "stacking.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/runtime/log.hpp"

namespace fv::stacking {

// children is in bottom-to-top order; index maps each window to its position, and at gives none
// for a window that is not a current child.
std::vector<Move> movesFor(const std::vector<std::uint32_t>& children, const std::vector<std::uint32_t>& panels,
                           const std::vector<std::uint32_t>& ours, const Carried& carried) {
  std::unordered_map<std::uint32_t, std::size_t> index;
  for (std::size_t i = 0; i < children.size(); ++i) index[children[i]] = i;
  auto at = [&](std::uint32_t w) -> std::optional<std::size_t> {
    auto it = index.find(w);
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  std::vector<Move> moves;

  // The wanted chain has the panels in layer order, each directly below the next, and the last
  // directly below lowest, the bottom-most of our windows. The check walks from the top down, and
  // one break rewrites the whole chain top first, so each move's sibling is already placed.
  // Example: children [P0, a, P1, O1] with panels [P0, P1]. P1 at 2 sits right below O1 at 3, but
  // P0 at 0 is not right below P1 at 2, so both move.
  if (!panels.empty()) {
    std::optional<std::uint32_t> lowest;
    for (std::uint32_t child : children)
      if (std::find(ours.begin(), ours.end(), child) != ours.end()) {
        lowest = child;
        break;
      }
    bool holds = true;
    for (std::size_t i = panels.size(); holds && i-- > 0;) {
      const auto here = at(panels[i]);
      const std::optional<std::uint32_t> above =
          i + 1 < panels.size() ? std::optional<std::uint32_t>(panels[i + 1]) : lowest;
      if (!here) {
        holds = false;
      } else if (above) {
        const auto there = at(*above);
        // The *there > 0 test keeps *there - 1 from wrapping when the window above is the bottom
        // child.
        holds = there && *there > 0 && *here == *there - 1;
      } else {
        holds = *here + 1 == children.size();
      }
    }
    if (!holds)
      for (std::size_t i = panels.size(); i-- > 0;)
        moves.push_back({panels[i], i + 1 < panels.size() ? std::optional<std::uint32_t>(panels[i + 1]) : lowest});
  }

  // Each carried panel directly above the one before it, the first above the window.
  bool holds = true;
  // The carried chain runs the other way: the first carried panel sits directly above the
  // carrier's frame, and each next one directly above the previous. With no carried panels,
  // nothing is checked and no move is made; the true in each move means stacking Above the
  // sibling.
  std::uint32_t under = carried.window;
  for (std::uint32_t w : carried.panels) {
    const auto here = at(w), there = at(under);
    holds = holds && here && there && *here == *there + 1;
    under = w;
  }
  if (!holds) {
    under = carried.window;
    for (std::uint32_t w : carried.panels) {
      moves.push_back({w, under, true});
      under = w;
    }
  }
  return moves;
}

namespace {

struct Registered {
  GdkWindow* window;
  PanelLayer layer;
};

// pending holds the queued idle source, 0 when none, so that restacks coalesce. watching ensures
// the root filter is installed at most once.
struct State {
  std::vector<Registered> panels;
  // The layer kept above a window of ours, and that window.
  PanelLayer carriedLayer = PanelLayer::shade;
  GdkWindow* carrier = nullptr;
  guint pending = 0;
  bool watching = false;
};

State& state() {
  static State s;
  return s;
}

bool viewable(Display* xd, ::Window w, bool* inputOutput = nullptr) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(xd, w, &a)) return false;
  if (inputOutput) *inputOutput = a.c_class == InputOutput;
  return a.map_state == IsViewable;
}

// The window's ancestor that is a child of the root (a window manager's
// frame around a managed window); the window itself when it is one.
::Window rootLevel(Display* xd, ::Window w, ::Window root) {
  // The walk goes at most 16 levels up. A failed query, such as one on a window destroyed
  // meanwhile, or a deeper nesting gives 0, and callers skip that.
  for (int depth = 0; depth < 16; ++depth) {
    ::Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(xd, w, &r, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return 0;
}

void pass() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = DefaultRootWindow(xd);
  gdk_x11_display_error_trap_push(display);

  // XQueryTree lists the root's children bottom to top, the order movesFor expects.
  std::vector<std::uint32_t> children;
  {
    ::Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(xd, root, &r, &parent, &kids, &n)) children.assign(kids, kids + n);
    if (kids) XFree(kids);
  }

  // The carried layer goes with the others while its window is not shown.
  const State& s = state();
  Carried carried;
  if (s.carrier && viewable(xd, GDK_WINDOW_XID(s.carrier))) {
    const ::Window top = rootLevel(xd, GDK_WINDOW_XID(s.carrier), root);
    if (top && std::find(children.begin(), children.end(), top) != children.end()) carried.window = top;
  }

  std::vector<Registered> sorted = s.panels;
  // The sort is stable, so panels of one layer keep their registration order; unmapped panels are
  // left wherever they are.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Registered& a, const Registered& b) { return a.layer < b.layer; });
  std::vector<std::uint32_t> panels;
  for (const Registered& p : sorted) {
    const ::Window w = GDK_WINDOW_XID(p.window);
    if (!viewable(xd, w)) continue;
    (carried.window && p.layer == s.carriedLayer ? carried.panels : panels).push_back(std::uint32_t(w));
  }

  std::vector<std::uint32_t> ours;
  GList* toplevels = gdk_screen_get_toplevel_windows(gdk_display_get_default_screen(display));
  for (GList* l = toplevels; l; l = l->next) {
    auto* gw = static_cast<GdkWindow*>(l->data);
    if (!GDK_IS_X11_WINDOW(gw)) continue;
    // Registered panels are excluded, or they would be stacked relative to themselves.
    if (std::any_of(state().panels.begin(), state().panels.end(),
                    [&](const Registered& p) { return p.window == gw; }))
      continue;
    const ::Window w = GDK_WINDOW_XID(gw);
    bool inputOutput = false;
    // Input-only helpers of the toolkit draw nothing and may stay wherever.
    if (!viewable(xd, w, &inputOutput) || !inputOutput) continue;
    if (const ::Window top = rootLevel(xd, w, root)) ours.push_back(std::uint32_t(top));
  }
  g_list_free(toplevels);

  for (const Move& m : movesFor(children, panels, ours, carried)) {
    XWindowChanges changes{};
    unsigned mask = CWStackMode;
    if (m.sibling) {
      changes.sibling = *m.sibling;
      changes.stack_mode = m.above ? Above : Below;
      mask |= CWSibling;
    } else {
      changes.stack_mode = Above;
    }
    XConfigureWindow(xd, m.window, mask, &changes);
  }
  XFlush(xd);
  if (const int error = gdk_x11_display_error_trap_pop(display))
    log::debug("restacking the panels met X error " + std::to_string(error));
}

// The filter is global, so the root check is needed. Restacking triggers ConfigureNotify on the
// root in turn, but the next pass finds the order holding and makes no moves, so the loop settles.
GdkFilterReturn rootEvent(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* e = static_cast<XEvent*>(xevent);
  switch (e->type) {
    case MapNotify:
    case UnmapNotify:
    case ConfigureNotify:
    case CirculateNotify:
    case ReparentNotify:
      if (e->xany.window == DefaultRootWindow(e->xany.display)) restack();
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

void watchRoot() {
  State& s = state();
  if (s.watching) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  s.watching = true;
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(nullptr, rootEvent, nullptr);
}

}  // namespace

void addPanel(GdkWindow* window, PanelLayer layer) {
  watchRoot();
  state().panels.push_back({window, layer});
}

void removePanel(GdkWindow* window) {
  std::erase_if(state().panels, [&](const Registered& p) { return p.window == window; });
}

void keepAbove(PanelLayer layer, GdkWindow* toplevel) {
  State& s = state();
  s.carriedLayer = layer;
  s.carrier = toplevel;
  restack();
}

void restack() {
  State& s = state();
  // A queued pass already covers this call; with no panels there is nothing to order.
  if (s.pending || s.panels.empty()) return;
  // Ahead of input and drawing: a press must find the panels in their order.
  s.pending = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer) -> gboolean {
        // This is cleared before the pass, so events the pass causes can queue another.
        state().pending = 0;
        pass();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace fv::stacking
