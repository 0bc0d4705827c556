#pragma once
// Waiting on the main thread of a test while GLib's default context runs,
// so that the toolkit sees the X server's events meanwhile.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace fv::testsupport {

// Polls done every 20 ms; false when it is still false after the timeout.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace fv::testsupport
