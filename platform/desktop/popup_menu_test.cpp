// Real GTK menus on an X server of the test's own.
#include "popup_menu.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <memory>

#include "platform/desktop/coords.hpp"
#include "platform/desktop/popup_menu_testing.hpp"

namespace fv {
namespace {

// Filled in by the spawned task; done is set only after chosen, so a test that sees done can read
// chosen.
struct Outcome {
  bool done = false;
  std::optional<std::size_t> chosen;
};

// Runs popUpMenu as a spawned task and returns at once. The outcome is shared with the task, so it
// outlives whichever of the two finishes first.
std::shared_ptr<Outcome> popUp(std::vector<PopupMenuItem> items, Point at = {100, 100}) {
  auto out = std::make_shared<Outcome>();
  spawn([items = std::move(items), at, out]() -> Task<void> {
    out->chosen = co_await popUpMenu(items, at);
    out->done = true;
  });
  return out;
}

// gtk_container_get_children returns a fresh list that the caller frees; the widgets in it stay
// owned by the menu.
std::vector<GtkWidget*> children(GtkMenu* menu) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// Fields in order: title, separator, checked, enabled. "Small" is ticked, index 2 is a separator,
// and "Top left" is disabled.
const std::vector<PopupMenuItem> kItems{{"Small", false, true, true},
                                        {"Fill", false, false, true},
                                        {"", true},
                                        {"Top left", false, false, false}};

using PopupMenu = fv::testing::PopupMenuTest;

TEST_F(PopupMenu, ShowsItsItemsAtThePointAndAnswersTheChoiceAfterTheClose) {
  // A window-system point: 100 points in from the primary's left, 200 up from its bottom.
  auto out = popUp(kItems, {100, 200});
  // Null here means no menu was mapped in time.
  GtkMenu* menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  auto items = children(menu);
  ASSERT_EQ(items.size(), kItems.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    if (kItems[i].separator) {
      EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[i]));
      continue;
    }
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[i]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[i])), kItems[i].title.c_str());
    EXPECT_EQ(bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[i]))), kItems[i].checked);
    EXPECT_EQ(bool(gtk_widget_get_sensitive(items[i])), kItems[i].enabled);
  }
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(menu)));
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  // The expected origin goes through the same conversion popUpMenu applies to its point.
  const PixelRect expected = roundForGtk(windowToGdk({100, 200, 0, 0}, primaryMonitorGdkRect()));
  EXPECT_EQ(x, expected.x);
  EXPECT_EQ(y, expected.y);

  // The tick set before the menu opened was no choice; activating an item is.
  EXPECT_FALSE(out->done);
  // Activating "Fill" emits deactivate before activate. The answer is posted to the main loop, so
  // it is not ready yet, but the menu has already stopped being the current one.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), items[1], TRUE);
  EXPECT_FALSE(out->done) << "answered inside GTK's signal";
  EXPECT_EQ(openPopupMenu(), nullptr);
  // Runs the posted step that destroys the menu and resolves the choice.
  ASSERT_TRUE(runMainUntil([&] { return out->done; }));
  EXPECT_EQ(out->chosen, 1u);
}

TEST_F(PopupMenu, ClosingWithoutAChoiceAnswersNothing) {
  auto out = popUp(kItems);
  GtkMenu* menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  // Escape closes the menu through its keyboard grab; deactivate runs with no activate, so chosen
  // stays empty.
  ASSERT_TRUE(pressEscape());
  ASSERT_TRUE(runMainUntil([&] { return out->done; }));
  EXPECT_EQ(out->chosen, std::nullopt);
}

TEST_F(PopupMenu, ASecondMenuClosesTheFirst) {
  auto first = popUp(kItems);
  GtkMenu* menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  // Opening the second menu deactivates the first before building its own, so the first resolves
  // with nothing chosen.
  auto second = popUp({{"Circle"}});
  ASSERT_TRUE(runMainUntil([&] { return first->done; }));
  EXPECT_EQ(first->chosen, std::nullopt);
  GtkMenu* next = waitForMenu();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, menu);
  EXPECT_FALSE(second->done);
  // The second menu's only item, at index 0.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(next), children(next)[0], TRUE);
  ASSERT_TRUE(runMainUntil([&] { return second->done; }));
  EXPECT_EQ(second->chosen, 0u);
}

TEST_F(PopupMenu, AMenuThatCannotGrabAnswersNothingAtOnce) {
  // Another client holds the pointer, as during a drag elsewhere.
  Display* other = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
  ASSERT_NE(other, nullptr);
  // A pointer grab on the root by another client makes the menu's own grab fail. popUpMenu then
  // sees the menu unshown and answers at once, since no deactivate will come.
  ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0L,
                         0L, CurrentTime),
            GrabSuccess);
  XSync(other, False);
  auto out = popUp(kItems);
  const bool answered = runMainUntil([&] { return out->done; });
  // Released before the assertions, so a failure does not leave the pointer grabbed for later
  // tests.
  XUngrabPointer(other, CurrentTime);
  XCloseDisplay(other);
  ASSERT_TRUE(answered);
  EXPECT_EQ(out->chosen, std::nullopt);
  EXPECT_EQ(openPopupMenu(), nullptr);
}

}  // namespace
}  // namespace fv
