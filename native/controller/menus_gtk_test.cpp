// The device menus as GTK shows them, on an X server of the test's own (a
// menu grabs the pointer): the chosen item's request runs after the close.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "platform/desktop/popup_menu_testing.hpp"

namespace fv {
namespace {

using fv::testing::startRequest;

// One camera, no audio devices and an empty default ID, so without a cameraID no camera item is
// ticked.
class OneCamera final : public DeviceDirectory {
 public:
  std::vector<CaptureDeviceInfo> devices(MediaType kind) override {
    if (kind == MediaType::audio) return {};
    return {{"cam-1", "Front Camera"}};
  }
  std::string defaultDeviceID(MediaType) override { return ""; }
  bool authorized(MediaType, const std::string&) override { return true; }
};

class GtkMenus : public fv::testing::PopupMenuTest {
 protected:
  // Real desktop menus are used with a fixed device list; the other services keep their defaults.
  void SetUp() override {
    Recorder::Services s;
    s.menus = makeDesktopMenus();
    s.devices = std::make_unique<OneCamera>();
    r = std::make_unique<Recorder>(std::move(s));
  }
  // The base class's TearDown runs before the recorder is destroyed.
  void TearDown() override {
    PopupMenuTest::TearDown();
    r.reset();
  }

  // Looks only at the menu's direct children and keeps the last item whose label equals title, or
  // nullptr if none does. Only the list is freed; the children belong to the menu.
  static GtkWidget* itemTitled(GtkMenu* menu, const char* title) {
    GtkWidget* found = nullptr;
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = list; l; l = l->next)
      if (GTK_IS_MENU_ITEM(l->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), title) == 0)
        found = GTK_WIDGET(l->data);
    g_list_free(list);
    return found;
  }

  std::unique_ptr<Recorder> r;
};

// The status poll finishing while the menu is open shows that the open menu does not block other
// requests. mirror still being false right after activation shows that the choice runs later on
// the main loop.
TEST_F(GtkMenus, TheChosenItemRunsAfterTheMenuClosed) {
  r->configuration.camera = true;
  r->interface.language = "en";
  auto reply = startRequest(*r, {{"action", "device-menu"}, {"kind", "preview"}});
  GtkMenu* menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  // Polls go on while the menu is open.
  auto poll = startRequest(*r, {{"action", "status"}});
  ASSERT_TRUE(runMainUntil([&] { return poll->done; }));
  EXPECT_EQ(poll->error, "");
  EXPECT_FALSE(reply->done);

  GtkWidget* flip = itemTitled(menu, "Flip horizontally");
  ASSERT_NE(flip, nullptr);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), flip, TRUE);
  EXPECT_FALSE(r->preview.mirror) << "ran inside GTK's signal";
  ASSERT_TRUE(runMainUntil([&] { return reply->done; }));
  EXPECT_EQ(reply->error, "");
  EXPECT_TRUE(r->preview.mirror);
  EXPECT_EQ(openPopupMenu(), nullptr);
}

TEST_F(GtkMenus, EscapeAndASecondMenuChooseNothing) {
  r->configuration.camera = true;
  auto first = startRequest(*r, {{"action", "device-menu"}, {"kind", "camera"}});
  GtkMenu* menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  // Opening a second menu completes the first without error and without a choice.
  auto second = startRequest(*r, {{"action", "device-menu"}, {"kind", "preview"}});
  ASSERT_TRUE(runMainUntil([&] { return first->done; }));
  EXPECT_EQ(first->error, "");
  menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  // Escape dismisses the second menu, so neither camera nor mirror changes.
  ASSERT_TRUE(pressEscape());
  ASSERT_TRUE(runMainUntil([&] { return second->done; }));
  EXPECT_EQ(second->error, "");
  EXPECT_TRUE(r->configuration.camera);
  EXPECT_FALSE(r->preview.mirror);
}

// The camera starts off. Taking the update lock between the pop-up and the choice makes the chosen
// configure request fail with session_busy. The menu's own reply carries that error, and the
// setting is left unchanged.
TEST_F(GtkMenus, AConfigureChosenOnceLockedIsRefused) {
  auto reply = startRequest(*r, {{"action", "device-menu"}, {"kind", "camera"}});
  GtkMenu* menu = waitForMenu();
  ASSERT_NE(menu, nullptr);
  GtkWidget* camera = itemTitled(menu, "Front Camera");
  ASSERT_NE(camera, nullptr);
  // An update installation takes the lock while the menu is open.
  ASSERT_TRUE(r->reserveUpdateInstallation());
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), camera, TRUE);
  ASSERT_TRUE(runMainUntil([&] { return reply->done; }));
  EXPECT_EQ(reply->error, "session_busy");
  EXPECT_FALSE(r->configuration.camera);
  // Releases the lock so the recorder is not destroyed while locked.
  r->releaseUpdateInstallation();
}

}  // namespace
}  // namespace fv
