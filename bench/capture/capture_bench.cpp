// Milliseconds per composed 1080p frame of the screen stream, as a ratio to
// a plain shared-memory capture of the root window (what a recorder that
// cannot leave windows out would do), both on the same private Xvfb in the
// same run. The scene: windows of other processes tiled over the display,
// two windows of ours over them, the cursor in the middle.
//
//   capture_bench [--frames N] [--windows N]
// Prints wall-clock milliseconds per frame (the capture waits for the
// server, which does the work) and the X server's CPU milliseconds per
// frame, the best of three alternating rounds.
#include <sys/ipc.h>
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
using testsupport::Child;
using testsupport::ChildOptions;

constexpr int kWidth = 1920, kHeight = 1080;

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

struct Figure {
  double wallMs = 1e300, serverMs = 1e300;
};

// One round: frames calls of capture, timed.
void measure(Figure& best, pid_t server, int frames, const std::function<void()>& capture) {
  for (int i = 0; i < 5; ++i) capture();
  const double cpu0 = serverCpuMs(server);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) capture();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = serverCpuMs(server) - cpu0;
  best.wallMs = std::min(best.wallMs, wall / frames);
  best.serverMs = std::min(best.serverMs, cpu / frames);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200, windows = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--windows")) windows = std::max(0, std::atoi(argv[i + 1]));
  }

  Child server;
  const std::string display = screentest::startServer(
      server, {"Xvfb", "-screen", "0", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten",
               "tcp", "-br", "-noreset"});
  setenv("DISPLAY", display.c_str(), 1);

  // Other processes' windows in a staggered grid, each overlapping the next.
  std::list<Child> others;
  for (int i = 0; i < windows; ++i) {
    const int x = (i % 4) * 440 + 40, y = (i / 4) * 300 + 40;
    char color[16];
    std::snprintf(color, sizeof color, "%06x", (0x203040 + i * 0x0a1408) & 0xffffff);
    others.emplace_back(std::vector<std::string>{FV_SCREEN_TEST_WINDOW, std::to_string(x), std::to_string(y), "560",
                                                 "380", color, "override"},
                        ChildOptions{.pipes = true});
    if (others.back().readLine().rfind("0x", 0) != 0) {
      std::fprintf(stderr, "a test window did not start\n");
      return 1;
    }
  }
  xcb_connection_t* mine = xcb_connect(nullptr, nullptr);
  screentest::SolidWindow toolbar(mine, 700, 40, 520, 56, 0x00ff00, true);
  screentest::SolidWindow bubble(mine, 1500, 700, 300, 300, 0x0000ff, true);
  std::system(("xdotool mousemove " + std::to_string(kWidth / 2) + " " + std::to_string(kHeight / 2)).c_str());

  screen::Connection connection;
  xcb_connection_t* c = connection.get();
  const screen::Extensions extensions = screen::queryExtensions(c);
  const auto displays = screen::readDisplays(connection, extensions, 1);
  const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
  const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* memory = shmat(shmId, nullptr, 0);
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  if (xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, std::uint32_t(shmId), 0))) {
    std::free(error);
    std::fprintf(stderr, "the X server cannot attach shared memory\n");
    return 1;
  }
  shmctl(shmId, IPC_RMID, nullptr);

  struct Case {
    const char* what;
    int width, height;
    std::unique_ptr<screen::Compositor> compositor;
    Figure figure;
  };
  std::vector<Case> cases;
  cases.push_back({"composed 1920x1080 -> 1920x1080", kWidth, kHeight, nullptr, {}});
  cases.push_back({"composed 1920x1080 -> 1280x720", 1280, 720, nullptr, {}});
  for (Case& k : cases)
    k.compositor = std::make_unique<screen::Compositor>(connection, extensions, displays.front(),
                                                         Rect{0, 0, double(kWidth), double(kHeight)}, k.width,
                                                         k.height, true);

  Figure root;
  auto rootCapture = [&] {
    std::free(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, connection.root(), 0, 0, kWidth, kHeight, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
        nullptr));
  };
  for (int round = 0; round < 3; ++round) {
    measure(root, server.pid(), frames, rootCapture);
    for (Case& k : cases) measure(k.figure, server.pid(), frames, [&] { k.compositor->compose(segment, 0); });
  }

  std::printf("screen capture on Xvfb %dx%d, %d windows of other processes, 2 of ours, %d frames, best of 3 rounds\n",
              kWidth, kHeight, windows, frames);
  std::printf("%-36s %10s %16s %8s\n", "", "ms/frame", "server CPU ms", "ratio");
  std::printf("%-36s %10.2f %16.2f %8.2f\n", "root shm capture 1920x1080", root.wallMs, root.serverMs, 1.0);
  for (const Case& k : cases)
    std::printf("%-36s %10.2f %16.2f %8.2f\n", k.what, k.figure.wallMs, k.figure.serverMs,
                k.figure.wallMs / root.wallMs);
  cases.clear();  // their redirection ends before the connection
  shmdt(memory);
  return 0;
}
