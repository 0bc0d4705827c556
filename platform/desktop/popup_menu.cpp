#include "popup_menu.hpp"

#include <memory>
#include <utility>

#include "platform/desktop/coords.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

struct OpenMenu {
  GtkWidget* menu = nullptr;  // our reference
  std::optional<std::size_t> chosen;
  Completion<std::optional<std::size_t>> closed;
};

std::shared_ptr<OpenMenu>& current() {
  static std::shared_ptr<OpenMenu> open;
  return open;
}

struct ItemSlot {
  std::weak_ptr<OpenMenu> menu;
  std::size_t index;
};

void deleteSlot(gpointer data, GClosure*) { delete static_cast<ItemSlot*>(data); }
void deleteMenuRef(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<OpenMenu>*>(data); }

void onActivate(GtkMenuItem*, gpointer data) {
  auto* slot = static_cast<ItemSlot*>(data);
  if (auto open = slot->menu.lock()) open->chosen = slot->index;
}

void onDeactivate(GtkMenuShell*, gpointer data) {
  auto open = static_cast<std::weak_ptr<OpenMenu>*>(data)->lock();
  if (!open) return;
  if (current() == open) current().reset();
  // GTK runs the chosen item's "activate" after "deactivate", so the choice
  // is read once this signal and that one are over.
  postMain([open] {
    if (open->menu) {
      GtkWidget* menu = std::exchange(open->menu, nullptr);
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    open->closed.resolve(open->chosen);
  });
}

GtkWidget* buildMenu(const std::vector<PopupMenuItem>& items, const std::shared_ptr<OpenMenu>& open) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PopupMenuItem& item = items[i];
    GtkWidget* widget;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_check_menu_item_new_with_label(item.title.c_str());
      // Setting the tick emits "activate": both are set before it is connected.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(onActivate), new ItemSlot{open, i}, deleteSlot,
                            GConnectFlags(0));
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  g_signal_connect_data(menu, "deactivate", G_CALLBACK(onDeactivate), new std::weak_ptr<OpenMenu>(open),
                        deleteMenuRef, GConnectFlags(0));
  return menu;
}

}  // namespace

GtkMenu* openPopupMenu() {
  auto& open = current();
  return open && open->menu ? GTK_MENU(open->menu) : nullptr;
}

Task<std::optional<std::size_t>> popUpMenu(std::vector<PopupMenuItem> items, Point at) {
  // The open menu closes first; its caller gets nothing chosen.
  if (auto previous = current()) gtk_menu_shell_deactivate(GTK_MENU_SHELL(previous->menu));
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) {
    log::warning("a menu was asked for without a display");
    co_return std::nullopt;
  }
  auto open = std::make_shared<OpenMenu>();
  open->menu = buildMenu(items, open);
  const PixelRect p = roundForGtk(windowToGdk({at.x, at.y, 0, 0}, primaryMonitorGdkRect()));
  const GdkRectangle point{p.x, p.y, 1, 1};
  // A request from a page comes with no event of GTK's: a press of the
  // seat's pointer stands in, so the menu grabs that pointer and keyboard.
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 1;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
  }
  gtk_menu_popup_at_rect(GTK_MENU(open->menu), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(open->menu)) {
    // GTK gives up without its grab and never emits "deactivate".
    log::info("a menu could not be shown: the pointer or keyboard is grabbed by another client");
    GtkWidget* menu = std::exchange(open->menu, nullptr);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    co_return std::nullopt;
  }
  current() = open;
  co_return co_await open->closed;
}

}  // namespace fv
