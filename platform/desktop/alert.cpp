/*
 * Shows a GTK message dialog and ends the awaiting task through a Completion. A heap copy of the
 * Completion is the response handler's data. onResponse resolves it with the answer and destroys
 * the dialog. onGone runs when that data is released as the dialog goes; it resolves 0 and frees
 * the copy. The tests show that a button's answer still stands after onGone, so 0 is the answer
 * only when the dialog goes without a response.
 */
#include "alert.hpp"

#include <gtk/gtk.h>


namespace fv {
namespace {

using Answer = Completion<int>;

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
  // GTK's own responses, such as a closed window's, fall below kAlertFirstButton and become 0.
  static_cast<Answer*>(data)->resolve(response >= kAlertFirstButton ? int(response) : 0);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog destroyed without an answer still ends the wait.
void onGone(gpointer data, GClosure*) {
  auto* answer = static_cast<Answer*>(data);
  answer->resolve(0);
  delete answer;
}

}  // namespace

Task<int> showAlert(Alert alert) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             alert.message.c_str());
  if (!alert.informative.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informative.c_str());
  }
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), kAlertFirstButton + int(i));
  }
  // A defaultButton past the last button leaves the dialog without a default.
  if (alert.defaultButton < alert.buttons.size()) {
    const int response = kAlertFirstButton + int(alert.defaultButton);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), response);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)) {
      gtk_widget_grab_focus(button);
    }
  }
  if (!alert.role.empty()) gtk_window_set_role(GTK_WINDOW(dialog), alert.role.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  Answer answer;
  // The heap copy belongs to the connection; onGone, as its destroy notifier, frees it.
  g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new Answer(answer), onGone, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  co_return co_await answer;
}

}  // namespace fv
