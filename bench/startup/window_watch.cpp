// Tells when a top-level window with a given WM_WINDOW_ROLE first becomes
// viewable on the display, for the start-up benchmark.
//
//   window_watch ROLE [TIMEOUT_SECONDS]
//
// Prints "ready" once it watches the root window, then, when a window with
// that role is mapped and viewable, "viewable <CLOCK_MONOTONIC ns> <window>"
// and exits 0. Exits 1 on a timeout (default 60 s) or a lost display.
#include <poll.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::string role(xcb_connection_t* c, xcb_window_t w) {
  static xcb_atom_t atom = [c] {
    const char name[] = "WM_WINDOW_ROLE";
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr),
                                     &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }();
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_ATOM_STRING, 0, 64), nullptr), &std::free);
  if (!r) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: window_watch ROLE [TIMEOUT_SECONDS]\n");
    return 2;
  }
  const std::string wanted = argv[1];
  const double timeout = argc == 3 ? std::atof(argv[2]) : 60.0;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "window_watch: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_void_cookie_t selected = xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* e = xcb_request_check(c, selected)) {
    std::fprintf(stderr, "window_watch: cannot watch the root window (error %d)\n", e->error_code);
    std::free(e);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const std::int64_t end = nowNs() + std::int64_t(timeout * 1e9);
  pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
  while (nowNs() < end) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const std::int64_t seen = nowNs();
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
      std::free(event);
      // The role is set before the first map, so it can be read here.
      if (mapped && role(c, w) == wanted && viewable(c, w)) {
        std::printf("viewable %lld %u\n", static_cast<long long>(seen), w);
        return 0;
      }
    }
    if (xcb_connection_has_error(c)) {
      std::fprintf(stderr, "window_watch: the display went away\n");
      return 1;
    }
    poll(&pfd, 1, 50);
  }
  std::fprintf(stderr, "window_watch: no viewable window with role %s within %.0f s\n", wanted.c_str(), timeout);
  return 1;
}
