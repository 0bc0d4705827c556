// The application menu's model, and termination requests that end the
// process only when something answers them.
#include "platform/desktop/app_menu.hpp"

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

TEST(ApplicationMenuModel, ItemsGoWhereAskedAndOnlySensitiveOnesAct) {
  int quits = 0, checks = 0;
  ApplicationMenu menu({{"Folvane 1.0.0", false, [&] { ++checks; }}, {"退出 / Quit", true, [&] { ++quits; }}});
  menu.insert(1, {"Check", true, [&] { ++checks; }});
  menu.insert(99, {"Last", true, nullptr});
  ASSERT_EQ(menu.items().size(), 4u);
  EXPECT_EQ(menu.items()[1].title, "Check");
  EXPECT_EQ(menu.items()[3].title, "Last");
  menu.activate(0);  // insensitive
  menu.activate(3);  // no action
  menu.activate(7);  // no such item
  EXPECT_EQ(checks, 0);
  menu.activate(1);
  menu.activate(2);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(quits, 1);
}

TEST(Termination, ARequestReachesOnlyAnAnsweringProcess) {
  // Nothing answers SIGTERM here yet: the process must go on.
  requestTermination();
  int answered = 0;
  const guint source = g_unix_signal_add(
      SIGTERM, +[](gpointer data) -> gboolean { return ++*static_cast<int*>(data), G_SOURCE_CONTINUE; }, &answered);
  requestTermination();
  EXPECT_TRUE(runMainUntil([&] { return answered == 1; }));
  g_source_remove(source);
}

}  // namespace
}  // namespace fv
