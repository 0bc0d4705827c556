#pragma once
// A modal alert: a GTK message dialog whose answer a task awaits, without a
// nested main loop, so other requests are answered while it shows.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"

namespace fv {

// The answer of the first button; the next ones count up from it.
constexpr int kAlertFirstButton = 1000;

struct Alert {
  std::string role;  // the dialog's WM_WINDOW_ROLE
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;  // left to right
  std::size_t defaultButton = 0;     // the one Return and Escape-less keyboards pick
};

// Resolves with kAlertFirstButton + the chosen button's index, or 0 when the
// dialog was closed without a button. Main thread.
Task<int> showAlert(Alert alert);

}  // namespace fv
