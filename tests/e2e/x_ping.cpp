// x_ping PID ROLE: asks the window of that WM_WINDOW_ROLE of process PID
// whether it answers, as a desktop does before it calls a program "not
// responding" (_NET_WM_PING, answered by the toolkit on the program's main
// thread), every 100 ms until it is sent SIGTERM. Then prints one line:
//   pings N answered A worst_ms W
// where W is the longest wait for an answer, the one still waiting included.
// Exits 2 when the window is not found.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/app_support.hpp"

namespace {

volatile std::sig_atomic_t stopped = 0;

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_ping PID ROLE\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { stopped = 1; });
  fv::e2e::XQueries x;
  Display* d = x.display();
  const auto windows = x.windowsOf(pid_t(std::atol(argv[1])));
  const auto found = windows.find(argv[2]);
  if (found == windows.end()) {
    std::fprintf(stderr, "x_ping: no window %s of %s\n", argv[2], argv[1]);
    return 2;
  }
  const ::Window target = found->second, root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), ping = XInternAtom(d, "_NET_WM_PING", False);
  // The answer goes to the root window, to those who listen there.
  XSelectInput(d, root, SubstructureNotifyMask);

  long sent = 0, answered = 0;
  double worst = 0, since = 0;
  bool waiting = false;
  while (!stopped) {
    if (!waiting) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(ping);
      e.xclient.data.l[1] = ++sent;  // the "time", which comes back
      e.xclient.data.l[2] = long(target);
      XSendEvent(d, target, False, NoEventMask, &e);
      XFlush(d);
      since = nowMs();
      waiting = true;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, 20);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols && Atom(e.xclient.data.l[0]) == ping &&
          e.xclient.data.l[1] == sent && waiting) {
        worst = std::max(worst, nowMs() - since);
        ++answered;
        waiting = false;
      }
    }
    if (waiting) worst = std::max(worst, nowMs() - since);
    if (!waiting) {
      // The next one 100 ms after this one was sent.
      const double rest = 100 - (nowMs() - since);
      if (rest > 0) ::poll(nullptr, 0, int(rest));
    }
  }
  std::printf("pings %ld answered %ld worst_ms %.1f\n", sent, answered, worst);
  return 0;
}
