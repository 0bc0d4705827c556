/*
 * Holds the application menu's items and shows them through a GTK menu built for each pop-up. Each
 * menu entry holds its own heap copy of its item's action, freed along with the entry. The menu is
 * destroyed from an idle callback after it closes. current is the process-wide menu pointer the
 * application sets. requestTermination sends SIGTERM to this process only when its handling of
 * that signal is not the default.
 */
#include "app_menu.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "platform/runtime/log.hpp"

namespace fv {
namespace {
ApplicationMenu* current = nullptr;

void onActivate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<const std::function<void()>*>(data);
  if (*action) (*action)();
}
}  // namespace

void ApplicationMenu::insert(std::size_t index, Item item) {
  // The index is clamped to the size, so a large index appends.
  items_.insert(items_.begin() + std::ptrdiff_t(std::min(index, items_.size())), std::move(item));
}

void ApplicationMenu::activate(std::size_t index) const {
  // Out of range, insensitive or action-less items do nothing.
  if (index < items_.size() && items_[index].sensitive && items_[index].activate) items_[index].activate();
}

void ApplicationMenu::popUp(const GdkEvent* trigger) const {
  // Built anew for each showing, so items added since are in it.
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items_) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.title.c_str());
    gtk_widget_set_sensitive(entry, item.sensitive);
    // Each entry owns a copy of the action, freed when the entry's handler is released. Later
    // changes to items_ therefore never reach a menu already shown.
    g_signal_connect_data(entry, "activate", G_CALLBACK(onActivate), new std::function<void()>(item.activate),
                          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroyed after the chosen item's activate has run.
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); return G_SOURCE_REMOVE; },
                                     shell, nullptr);
                   }),
                   nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
}

ApplicationMenu* applicationMenu() { return current; }
void setApplicationMenu(ApplicationMenu* menu) { current = menu; }

void requestTermination() {
  // Unanswered, the signal would end the process on the spot, with a
  // recording and unwritten settings in it.
  struct sigaction current {};
  // Only reads the current handling. Any setting other than the default counts as an answer, and a
  // failed query drops the request.
  if (sigaction(SIGTERM, nullptr, &current) != 0 || current.sa_handler == SIG_DFL) {
    log::warning("nothing answers termination requests yet; the request to end is dropped");
    return;
  }
  log::info("asking the application to end");
  kill(getpid(), SIGTERM);
}

}  // namespace fv
