#pragma once
// For tests of real GTK menus: an Xvfb of the suite's own (a menu grabs the
// pointer, which a server shared with other tests could refuse) and waits
// for the menu that is open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "platform/desktop/popup_menu.hpp"
#include "platform/runtime/executor.hpp"
#include "tests/support/x_servers.hpp"

namespace fv::testing {

class PopupMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string display = testsupport::startXServer(
        xvfb_, {"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {.deathSignal = SIGTERM});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() { xvfb_.stop(); }
  void TearDown() override {
    if (GtkMenu* open = openPopupMenu()) gtk_menu_shell_cancel(GTK_MENU_SHELL(open));
    runMainUntil([] { return openPopupMenu() == nullptr; });
    drainMain();
  }

  // The open menu once it is on the screen; null when none comes.
  static GtkMenu* waitForMenu() {
    runMainUntil([] { return openPopupMenu() && gtk_widget_get_mapped(GTK_WIDGET(openPopupMenu())); });
    return openPopupMenu();
  }
  // The key as the X server gives it, to the menu's keyboard grab.
  static bool pressEscape() { return std::system("xdotool key Escape") == 0; }

  static inline testsupport::Child xvfb_;
};

}  // namespace fv::testing
