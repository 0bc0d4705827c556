// The alert is a real GTK message dialog whose answer a task awaits while
// the main loop goes on.
#include "platform/desktop/alert.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

// Keeps the last visible message dialog among the toplevels, or null when none is shown.
GtkWidget* shownDialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  // Frees only the list; the windows in it stay.
  g_list_free(all);
  return found;
}

std::string text(GtkWidget* dialog, const char* property) {
  gchar* value = nullptr;
  // Gives a newly allocated copy of the property, freed below; null becomes an empty string.
  g_object_get(dialog, property, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

class AlertTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }

  void show() {
    Alert a;
    a.role = "test-alert";
    a.message = "重启安装 Folvane 更新？";
    a.informative = "已保存的视频和设置将保留。";
    a.buttons = {"稍后", "重启安装"};
    a.defaultButton = 0;
    // The alert is copied into the coroutine, so it outlives show(); answer is set when the dialog
    // answers.
    spawn([this, a]() -> Task<void> { answer = co_await showAlert(a); });
    // Runs the main loop until the dialog is up, failing when it never shows.
    ASSERT_TRUE(runMainUntil([&] { return (dialog = shownDialog()) != nullptr; }));
  }

  std::optional<int> answer;
  GtkWidget* dialog = nullptr;
};

TEST_F(AlertTest, ShowsItsTextsAndButtonsWithTheFirstAsDefault) {
  show();
  EXPECT_EQ(text(dialog, "text"), "重启安装 Folvane 更新？");
  EXPECT_EQ(text(dialog, "secondary-text"), "已保存的视频和设置将保留。");
  EXPECT_STREQ(gtk_window_get_role(GTK_WINDOW(dialog)), "test-alert");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  GtkWidget* later = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kAlertFirstButton);
  GtkWidget* install = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kAlertFirstButton + 1);
  ASSERT_TRUE(later && install);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(later)), "稍后");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(install)), "重启安装");
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), later);
  // Either check passes, since the window may not yet be active and give the button focus itself.
  EXPECT_TRUE(gtk_widget_has_focus(later) || gtk_window_get_focus(GTK_WINDOW(dialog)) == later);

  // The wait is no nested loop: other work of the main thread goes on.
  bool ranMeanwhile = false;
  postMain([&] { ranMeanwhile = true; });
  ASSERT_TRUE(runMainUntil([&] { return ranMeanwhile; }));
  EXPECT_FALSE(answer);

  gtk_button_clicked(GTK_BUTTON(install));
  ASSERT_TRUE(runMainUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, kAlertFirstButton + 1);
  // After the answer, the dialog is destroyed and no longer among the visible ones.
  EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(AlertTest, TheFirstButtonAndClosingGiveTheirAnswers) {
  show();
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kAlertFirstButton)));
  ASSERT_TRUE(runMainUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, kAlertFirstButton);

  answer.reset();
  show();
  // Closing the window gives GTK's delete response, which onResponse maps to 0.
  gtk_window_close(GTK_WINDOW(dialog));
  ASSERT_TRUE(runMainUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 0);

  answer.reset();
  show();
  // Destroyed with no response at all, only onGone resolves the answer.
  gtk_widget_destroy(dialog);
  ASSERT_TRUE(runMainUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, 0);
}

}  // namespace
}  // namespace fv
