#pragma once
// A native module for the shell's tests: it records what the shell calls and
// answers requests as the test says, at once or later and in any order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/controller/entry.h"
#include "platform/json/json.hpp"

namespace fv::shell::fake {

struct Held {
  std::string text;
  void* context;
  fv_reply_fn reply;
};

// Answers a request with a reply text (on the main thread, never inline), or
// holds it when the function returns none. Without a function every request
// is held.
void setReplies(std::function<std::optional<std::string>(const Json& request)> replies);

std::vector<std::string>& requests();  // every request text, in arrival order
std::vector<Held>& held();
// "quit_guard", "quit_end", "ui_callback", "updater", in call order
std::vector<std::string>& installs();
fv_ui_callback_fn uiCallback();
fv_update_exit_fn updateCallback();
int flushPreferencesCalls();

// The quit guard's entry points (fake_quit_guard.cpp, library
// fv_fake_quit_guard): a program that links the real guard leaves them out.
fv_quit_request_fn quitCallback();
fv_quit_end_fn quitEndCallback();
fv_quit_showing_fn quitShowingCallback();
int allowQuitCalls();

}  // namespace fv::shell::fake
