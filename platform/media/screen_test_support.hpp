#pragma once
// Test helpers for the screen stream: X servers and window managers started
// and stopped by PID, solid-colour windows of our own and of other
// processes, and frames collected from a stream.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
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

namespace fv::screentest {

using namespace std::chrono_literals;

// A child process, optionally with its standard input and output on pipes.
// Gone with the test even when the test is killed.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& args, bool pipes = false, int keepFd = -1) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (pipes) {
        dup2(in[0], 0);
        dup2(out[1], 1);
      } else {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pipes) {
      close(in[0]);
      close(out[1]);
      toChild_ = in[1];
      fromChild_ = out[0];
    }
  }
  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = o.pid_;
      toChild_ = o.toChild_;
      fromChild_ = o.fromChild_;
      buffer_ = std::move(o.buffer_);
      o.pid_ = -1;
      o.toChild_ = o.fromChild_ = -1;
    }
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write to child");
  }
  // One line of its output, without the newline; empty on timeout or end.
  std::string readLine(std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return {};
      char chunk[256];
      const ssize_t n = read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, std::size_t(n));
    }
  }

  void kill(int signal = SIGTERM) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  void stop() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    toChild_ = fromChild_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

// An X server of its own: Xvfb (or another server taking -displayfd),
// started and stopped by PID. Returns the display name, ":N".
inline std::string startServer(Child& server, std::vector<std::string> args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1])});
  server = Child(args, false, fds[1]);
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) throw std::runtime_error(args[0] + " did not start");
  return ":" + number;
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
