#pragma once
// The stacking of this process's windows on the root: the panels in their
// layers, bottom to top, all directly below our lowest other window on the
// root (a web window's frame, the prompter, a menu), or on top without one.
// One layer may instead sit directly above one of our windows (the
// prompter's handles above the prompter). Main thread only.
#include <cstdint>
#include <optional>
#include <vector>

typedef struct _GdkWindow GdkWindow;

namespace fv {

// Bottom to top; panels of one layer keep the order in which they joined.
enum class PanelLayer { shade, frame, regionHandle, bubble, prompterHandle };

namespace stacking {

// A panel's window takes part in the passes while it is mapped.
void addPanel(GdkWindow* window, PanelLayer layer);
void removePanel(GdkWindow* window);

// The panels of `layer` go directly above `toplevel`'s frame on the root
// while it is mapped, and with the others while it is not; null gives the
// layer back to the others.
void keepAbove(PanelLayer layer, GdkWindow* toplevel);

// Asks for one pass on the main loop; requests before it runs share it.
// Called after a panel is ordered front and a window of ours is shown; the
// root's maps and restacks ask by themselves.
void restack();

// One restack of a window: directly below `sibling`, or directly above it
// when `above`; on top when there is no sibling.
struct Move {
  std::uint32_t window = 0;
  std::optional<std::uint32_t> sibling;
  bool above = false;
  bool operator==(const Move&) const = default;
};
// Panels that sit directly above `window` (one of ours), bottom to top.
struct Carried {
  std::uint32_t window = 0;
  std::vector<std::uint32_t> panels;
};
// The moves that put `panels` (mapped, bottom to top as wanted) directly
// below the lowest of `ours` (our other mapped root-level windows) in
// `children` (the root's children, bottom to top), and `carried.panels`
// directly above `carried.window`; none for a group whose order holds.
std::vector<Move> movesFor(const std::vector<std::uint32_t>& children, const std::vector<std::uint32_t>& panels,
                           const std::vector<std::uint32_t>& ours, const Carried& carried = {});

}  // namespace stacking
}  // namespace fv
