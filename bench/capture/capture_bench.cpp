// What one frame of the screen stream costs, as a ratio to a plain
// shared-memory capture of the root window (what a recorder that cannot
// leave windows out does), both on the same private Xvfb in the same run.
// The scene: windows of other processes tiled over the display, two
// windows of ours, the cursor in the middle.
//
//   capture_bench [--frames N] [--windows N] [--sizes 1080,2160]
//
// For each display size (1920x1080, 3840x2160) and output (the display's
// size, and 1280x720 or 1920x1080 below it): the direct path (our windows
// away from the rectangle) and the composed path (our windows in it, every
// frame drawn whole, as under full-screen motion, and drawing only changes
// on an idle screen), each scaled by the server and by us (libyuv).
// Prints wall-clock milliseconds per frame, the X server's and this
// process's CPU milliseconds per frame and their sum, the best of three
// alternating rounds, and which scaler the stream takes by itself.
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/media/screen_compositor.hpp"
#include "platform/media/screen_test_support.hpp"

namespace {

using namespace fv;
using screen::Compositor;
using testsupport::Child;
using testsupport::ChildOptions;

// The server's user and system time in milliseconds.
double serverCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double ownCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](timeval t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Figure {
  double wallMs = 1e300, serverMs = 1e300, oursMs = 1e300;
  double totalMs() const { return serverMs + oursMs; }
};

// One round: frames calls of capture, timed after five to warm up.
void measure(Figure& best, pid_t server, int frames, const std::function<void()>& capture) {
  for (int i = 0; i < 5; ++i) capture();
  const double cpu0 = serverCpuMs(server), own0 = ownCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) capture();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  best.wallMs = std::min(best.wallMs, wall / frames);
  best.serverMs = std::min(best.serverMs, (serverCpuMs(server) - cpu0) / frames);
  best.oursMs = std::min(best.oursMs, (ownCpuMs() - own0) / frames);
}

class Shm {
 public:
  Shm(xcb_connection_t* c, std::size_t bytes) : c_(c) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    data_ = static_cast<std::uint8_t*>(shmat(id_, nullptr, 0));
    segment_ = xcb_generate_id(c);
    if (xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment_, std::uint32_t(id_), 0))) {
      std::free(error);
      throw std::runtime_error("the X server cannot attach shared memory");
    }
    shmctl(id_, IPC_RMID, nullptr);
  }
  ~Shm() {
    xcb_shm_detach(c_, segment_);
    shmdt(data_);
  }
  screen::FrameTarget target() const { return {segment_, 0, data_}; }

 private:
  xcb_connection_t* c_;
  int id_;
  std::uint8_t* data_;
  xcb_shm_seg_t segment_;
};

int run(int width, int height, int frames, int windows) {
  Child server;
  const std::string display = screentest::startServer(
      server, {"Xvfb", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
               "tcp", "-br", "-noreset"});
  setenv("DISPLAY", display.c_str(), 1);

  // Other processes' windows in a staggered grid, each overlapping the next.
  const double k = width / 1920.0;
  std::list<Child> others;
  for (int i = 0; i < windows; ++i) {
    const int x = int(((i % 4) * 440 + 40) * k), y = int(((i / 4) * 300 + 40) * k);
    char color[16];
    std::snprintf(color, sizeof color, "%06x", (0x203040 + i * 0x0a1408) & 0xffffff);
    others.emplace_back(std::vector<std::string>{FV_SCREEN_TEST_WINDOW, std::to_string(x), std::to_string(y),
                                                 std::to_string(int(560 * k)), std::to_string(int(380 * k)), color,
                                                 "override"},
                        ChildOptions{.pipes = true});
    if (others.back().readLine().rfind("0x", 0) != 0) {
      std::fprintf(stderr, "a test window did not start\n");
      return 1;
    }
  }
  xcb_connection_t* mine = xcb_connect(nullptr, nullptr);
  screentest::SolidWindow toolbar(mine, int(700 * k), int(40 * k), 520, 56, 0x00ff00, true);
  screentest::SolidWindow bubble(mine, int(1500 * k), int(700 * k), 300, 300, 0x0000ff, true);
  auto showOurs = [&](bool shown) {
    for (xcb_window_t w : {toolbar.id(), bubble.id()}) shown ? xcb_map_window(mine, w) : xcb_unmap_window(mine, w);
    screentest::roundTrip(mine);
  };
  std::system(("xdotool mousemove " + std::to_string(width / 2) + " " + std::to_string(height / 2)).c_str());

  screen::Connection connection;
  xcb_connection_t* c = connection.get();
  const screen::Extensions extensions = screen::queryExtensions(c);
  const auto displays = screen::readDisplays(connection, extensions, 1);
  Shm frame(c, std::size_t(width) * std::size_t(height) * 4);

  struct Case {
    std::string what;
    int outW, outH;
    bool direct;  // else composed
    bool whole;
    Compositor::Scaler scaler;
    Figure figure;
    bool automaticIsOurs = false;
  };
  const int smallH = height == 2160 ? 1080 : 720, smallW = smallH * 16 / 9;
  std::vector<Case> cases;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string small = std::to_string(smallW) + "x" + std::to_string(smallH);
  cases.push_back({"direct    " + size + " -> " + size, width, height, true, true, Compositor::Scaler::server, {}});
  cases.push_back({"composed  " + size + " -> " + size, width, height, false, true, Compositor::Scaler::server, {}});
  cases.push_back({"  changes only, idle", width, height, false, false, Compositor::Scaler::server, {}});
  for (auto scaler : {Compositor::Scaler::server, Compositor::Scaler::ours}) {
    const std::string by = scaler == Compositor::Scaler::server ? ", server scales" : ", we scale";
    cases.push_back({"direct    " + size + " -> " + small + by, smallW, smallH, true, true, scaler, {}});
    cases.push_back({"composed  " + size + " -> " + small + by, smallW, smallH, false, true, scaler, {}});
  }

  Figure root;
  auto rootCapture = [&] {
    std::free(xcb_shm_get_image_reply(c,
                                      xcb_shm_get_image(c, connection.root(), 0, 0, std::uint16_t(width),
                                                        std::uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        frame.target().segment, 0),
                                      nullptr));
  };
  const Rect all{0, 0, double(width), double(height)};
  for (int round = 0; round < 3; ++round) {
    measure(root, server.pid(), frames, rootCapture);
    for (Case& k : cases) {
      showOurs(!k.direct);
      Compositor::Options options;
      options.scaler = k.scaler;
      options.direct = k.direct;
      options.alwaysWhole = k.whole;
      Compositor compositor(connection, extensions, displays.front(), all, k.outW, k.outH, true, options);
      measure(k.figure, server.pid(), frames, [&] { compositor.compose(frame.target()); });
      if (compositor.lastPath() != (k.direct ? Compositor::Path::direct : Compositor::Path::composed))
        std::fprintf(stderr, "%s: took the other path\n", k.what.c_str());
      Compositor automatic(connection, extensions, displays.front(), all, k.outW, k.outH, true);
      k.automaticIsOurs = automatic.scalesHere(k.direct ? Compositor::Path::direct : Compositor::Path::composed);
    }
  }
  showOurs(true);

  std::printf("\nscreen capture on Xvfb %s, %d windows of other processes, 2 of ours, %d frames, best of 3 rounds\n",
              size.c_str(), windows, frames);
  std::printf("%-50s %9s %10s %10s %10s %7s\n", "", "ms/frame", "X CPU ms", "our CPU ms", "CPU ms", "ratio");
  std::printf("%-50s %9.2f %10.2f %10.2f %10.2f %7.2f\n", ("root shm capture " + size).c_str(), root.wallMs,
              root.serverMs, root.oursMs, root.totalMs(), 1.0);
  for (const Case& k : cases) {
    const bool scaled = k.outW != width;
    const bool chosen = scaled && k.automaticIsOurs == (k.scaler == Compositor::Scaler::ours);
    std::printf("%-50s %9.2f %10.2f %10.2f %10.2f %7.2f%s\n", k.what.c_str(), k.figure.wallMs, k.figure.serverMs,
                k.figure.oursMs, k.figure.totalMs(), k.figure.totalMs() / root.totalMs(), chosen ? "  *" : "");
  }
  std::printf("ratio: CPU ms (X server and ours) to the root capture's; * the scaler the stream takes\n");
  xcb_disconnect(mine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200, windows = 12;
  std::vector<int> sizes = {1080, 2160};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--windows")) windows = std::max(0, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--sizes")) {
      sizes.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
    }
  }
  for (int height : sizes) {
    if (height != 1080 && height != 2160) {
      std::fprintf(stderr, "sizes are 1080 and 2160\n");
      return 2;
    }
    if (int status = run(height * 16 / 9, height, frames, windows)) return status;
  }
  return 0;
}
