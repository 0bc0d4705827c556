#pragma once
// Native pop-up menus of ticked items and separators. Main thread only.
#include <gtk/gtk.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/rect.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

struct PopupMenuItem {
  std::string title;
  bool separator = false;
  bool checked = false;
  bool enabled = true;
};

// Pops a menu up with its top left corner at a window-system point; GTK keeps
// it on the screen. Resolves after the menu has closed, outside GTK's
// signals: with the index of the chosen item, or nothing when it closed
// without a choice, was closed by the next menu, or could not be shown (the
// pointer or keyboard is grabbed elsewhere). One menu is open at a time.
Task<std::optional<std::size_t>> popUpMenu(std::vector<PopupMenuItem> items, Point at);

// The menu that is open now, or null.
GtkMenu* openPopupMenu();

}  // namespace fv
