#pragma once
// Test helpers for the screen stream: X servers started and stopped by PID,
// and solid-colour windows of our own and of other processes.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x_servers.hpp"

namespace fv::screentest {

using namespace std::chrono_literals;

// Xvfb (or another server taking -displayfd) of its own; throws when it does
// not start. Returns the display name, ":N".
inline std::string startServer(testsupport::Child& server, std::vector<std::string> args) {
  const std::string program = args.at(0);
  std::string display = testsupport::startXServer(server, std::move(args));
  if (display.empty()) throw std::runtime_error(program + " did not start");
  return display;
}

// Waits on an xcb connection for an event that pred accepts.
inline bool waitForEvent(xcb_connection_t* c, const std::function<bool(const xcb_generic_event_t*)>& pred,
                         std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const bool hit = pred(e);
      std::free(e);
      if (hit) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, int(std::min<long>(left.count(), 50)));
  }
}

// A window of another process: screen_test_window (at program) showing one
// colour, override-redirect so a window manager leaves it where it is. Its
// id line read, it takes the commands of screen_test_window.
inline testsupport::Child foreignWindow(const std::string& program, int x, int y, int width, int height,
                                        std::uint32_t rgb) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "%06x", rgb);
  testsupport::Child window({program, std::to_string(x), std::to_string(y), std::to_string(width),
                             std::to_string(height), colour, "override"},
                            testsupport::ChildOptions{.pipes = true});
  if (window.readLine().rfind("0x", 0) != 0) throw std::runtime_error("the test window did not start");
  return window;
}

inline void roundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// A window filled with one colour by the server itself (its background),
// so it needs no drawing of its client.
class SolidWindow {
 public:
  SolidWindow(xcb_connection_t* c, int x, int y, int width, int height, std::uint32_t rgb, bool overrideRedirect)
      : c_(c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    id_ = xcb_generate_id(c);
    const std::uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Ask a window manager for exactly this place and size.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = std::uint32_t(x);
    hints[2] = std::uint32_t(y);
    hints[3] = std::uint32_t(width);
    hints[4] = std::uint32_t(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    const xcb_window_t id = id_;
    auto mapped = [id](const xcb_generic_event_t* e) {
      return (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
             reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == id;
    };
    // A window manager that is still starting may drop the request: ask
    // again.
    bool shown = false;
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
      xcb_map_window(c, id_);
      xcb_flush(c);
      shown = waitForEvent(c, mapped, 1s);
    }
    if (!shown) throw std::runtime_error("the window was not mapped");
    roundTrip(c);
  }
  ~SolidWindow() {
    if (!xcb_connection_has_error(c_)) {
      xcb_destroy_window(c_, id_);
      xcb_flush(c_);
    }
  }
  SolidWindow(const SolidWindow&) = delete;
  SolidWindow& operator=(const SolidWindow&) = delete;

  xcb_window_t id() const { return id_; }
  void setColor(std::uint32_t rgb) {
    xcb_change_window_attributes(c_, id_, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(c_, 0, id_, 0, 0, 0, 0);
    roundTrip(c_);
  }
  void lower() {
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    roundTrip(c_);
  }
  void move(int x, int y) {
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    roundTrip(c_);
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t id_ = 0;
};

}  // namespace fv::screentest
