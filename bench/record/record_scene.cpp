// What the recording benchmark records: a window of its own process that
// covers the whole screen.
//
//   record_scene still|pattern|motion [--fps N]
//
//   still    a test pattern drawn once
//   pattern  the same pattern with a textured box gliding over it
//   motion   a textured plane scrolling diagonally: every pixel changes on
//            every frame
//
// Frames are server-side copies from pixmaps uploaded once, so the scene
// costs the X server a copy per frame and this process almost nothing.
// Prints "ready" once the first frame is on the screen; at the end of its
// input (or on SIGTERM) prints "frames N seconds T" and exits.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPeriod = 256;       // the motion plane repeats every kPeriod pixels
constexpr int kBoxW = 480, kBoxH = 270;
constexpr int kStepX = 7, kStepY = 3;  // motion per frame, pixels

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::uint32_t rgb(int r, int g, int b) {
  auto c = [](int v) { return std::uint32_t(std::clamp(v, 0, 255)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Colour bars over the top two thirds, a grey ramp, then fine lines and a
// grid of small cells: flat areas, gradients and sharp edges, like a desktop.
std::uint32_t patternPixel(int x, int y, int w, int h) {
  static const std::uint32_t bars[] = {0xc0c0c0, 0xc0c000, 0x00c0c0, 0x00c000, 0xc000c0, 0xc00000, 0x0000c0};
  if (y < h * 2 / 3) return bars[std::min(6, x * 7 / w)];
  if (y < h * 3 / 4) return rgb(x * 255 / w, x * 255 / w, x * 255 / w);
  if (y < h * 5 / 6) return ((x / 2 + y / 2) % 2) ? 0xffffff : 0x101010;
  const std::uint32_t cell = hash(std::uint32_t(x / 24) * 977 + std::uint32_t(y / 24));
  return (x % 24 == 0 || y % 24 == 0) ? 0x202020 : (cell & 0x00ffffff);
}

// A checkerboard of shaded squares with a ring: edges in every direction.
std::uint32_t boxPixel(int x, int y) {
  const bool dark = ((x / 30) + (y / 30)) % 2;
  const double dx = x - kBoxW / 2.0, dy = y - kBoxH / 2.0, r = std::sqrt(dx * dx + dy * dy);
  if (std::fabs(r - 100) < 8) return 0xff4020;
  return dark ? rgb(40 + x / 4, 40, 80 + y / 3) : rgb(230, 230 - x / 4, 200 - y / 3);
}

// Periodic in both directions, with detail at several scales.
std::uint32_t planePixel(int x, int y) {
  const int px = x % kPeriod, py = y % kPeriod;
  const double a = 2 * M_PI * px / kPeriod, b = 2 * M_PI * py / kPeriod;
  int r = int(128 + 100 * std::sin(a) * std::cos(b));
  int g = int(128 + 100 * std::sin(a + b));
  int bl = int(128 + 100 * std::cos(2 * a - b));
  if ((px / 32 + py / 32) % 2) r = 255 - r;
  if (px % 64 < 2 || py % 64 < 2) r = g = bl = 250;
  const std::uint32_t n = hash(std::uint32_t(px) * 4099 + std::uint32_t(py)) & 31;
  return rgb(r + int(n) - 16, g + int(n) - 16, bl + int(n) - 16);
}

class Scene {
 public:
  explicit Scene(xcb_connection_t* c) : c_(c) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    width_ = screen_->width_in_pixels;
    height_ = screen_->height_in_pixels;
    if (screen_->root_depth != 24) {
      std::fprintf(stderr, "record_scene: needs a 24-bit screen, this one has %d\n", screen_->root_depth);
      std::exit(1);
    }
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {screen_->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, std::uint16_t(width_),
                      std::uint16_t(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const char name[] = "record_scene";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof name - 1,
                        name);
    gc_ = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }

  int width() const { return width_; }
  int height() const { return height_; }

  xcb_pixmap_t upload(int w, int h, std::uint32_t (*pixel)(int, int, int, int), int pw, int ph) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 24, pixmap, window_, std::uint16_t(w), std::uint16_t(h));
    // Strips well under the largest request the server takes.
    const std::size_t maxBytes = std::min<std::size_t>(std::size_t(xcb_get_maximum_request_length(c_)) * 4, 4u << 20);
    const int rows = std::max(1, int((maxBytes - 64) / (std::size_t(w) * 4)));
    std::vector<std::uint32_t> strip(std::size_t(w) * rows);
    for (int y0 = 0; y0 < h; y0 += rows) {
      const int n = std::min(rows, h - y0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < w; ++x) strip[std::size_t(y) * w + x] = pixel(x, y0 + y, pw, ph);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, std::uint16_t(w), std::uint16_t(n), 0,
                    std::int16_t(y0), 0, 24, std::uint32_t(std::size_t(w) * n * 4),
                    reinterpret_cast<const std::uint8_t*>(strip.data()));
    }
    return pixmap;
  }

  void map() { xcb_map_window(c_, window_); }

  void copy(xcb_pixmap_t from, int sx, int sy, int dx, int dy, int w, int h) {
    xcb_copy_area(c_, from, window_, gc_, std::int16_t(sx), std::int16_t(sy), std::int16_t(dx), std::int16_t(dy),
                  std::uint16_t(w), std::uint16_t(h));
  }

  // Waits until the server has done everything sent so far, so a slow
  // server slows the scene instead of queueing frames.
  bool sync() {
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return !xcb_connection_has_error(c_);
  }

  // Any exposure since the last call (the scene then redraws everything).
  bool exposed() {
    bool any = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7f) == XCB_EXPOSE) any = true;
      std::free(e);
    }
    return any;
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  int width_ = 0, height_ = 0;
};

enum class Mode { still, pattern, motion };

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s still|pattern|motion [--fps N]\n", argv[0]);
    return 2;
  }
  Mode mode;
  const std::string name = argv[1];
  if (name == "still") mode = Mode::still;
  else if (name == "pattern") mode = Mode::pattern;
  else if (name == "motion") mode = Mode::motion;
  else {
    std::fprintf(stderr, "record_scene: unknown scene '%s'\n", argv[1]);
    return 2;
  }
  double fps = 60;
  for (int i = 2; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--fps")) fps = std::atof(argv[i + 1]);
  if (!(fps >= 1 && fps <= 240)) {
    std::fprintf(stderr, "record_scene: --fps must be between 1 and 240\n");
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "record_scene: cannot open the display\n");
    return 1;
  }
  Scene scene(c);
  const int w = scene.width(), h = scene.height();
  xcb_pixmap_t background = 0, box = 0, plane = 0;
  if (mode == Mode::motion) {
    plane = scene.upload(w + kPeriod, h + kPeriod, [](int x, int y, int, int) { return planePixel(x, y); }, 0, 0);
  } else {
    background = scene.upload(w, h, patternPixel, w, h);
    if (mode == Mode::pattern)
      box = scene.upload(kBoxW, kBoxH, [](int x, int y, int, int) { return boxPixel(x, y); }, 0, 0);
  }
  scene.map();

  // The box's path: a Lissajous figure inside the screen.
  auto boxAt = [&](std::int64_t frame) {
    const double t = double(frame) / fps;
    const int x = int((w - kBoxW) * (0.5 + 0.5 * std::sin(t * 1.3)));
    const int y = int((h - kBoxH) * (0.5 + 0.5 * std::sin(t * 1.9 + 0.7)));
    return std::pair{x, y};
  };
  std::int64_t frame = 0;
  std::pair<int, int> lastBox{0, 0};
  auto draw = [&](bool full) {
    switch (mode) {
      case Mode::still:
        scene.copy(background, 0, 0, 0, 0, w, h);
        break;
      case Mode::pattern: {
        const auto at = boxAt(frame);
        if (full) scene.copy(background, 0, 0, 0, 0, w, h);
        else scene.copy(background, lastBox.first, lastBox.second, lastBox.first, lastBox.second, kBoxW, kBoxH);
        scene.copy(box, 0, 0, at.first, at.second, kBoxW, kBoxH);
        lastBox = at;
        break;
      }
      case Mode::motion:
        scene.copy(plane, int(frame * kStepX % kPeriod), int(frame * kStepY % kPeriod), 0, 0, w, h);
        break;
    }
  };

  draw(true);
  if (!scene.sync()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  const std::int64_t interval = std::int64_t(std::llround(1e9 / fps));
  const std::int64_t start = nowNs();
  std::int64_t deadline = start + interval;
  std::int64_t drawn = 1;
  const int xfd = xcb_get_file_descriptor(c);
  while (!stopRequested) {
    const bool animated = mode != Mode::still;
    const std::int64_t left = deadline - nowNs();
    pollfd fds[2] = {{0, POLLIN, 0}, {xfd, POLLIN, 0}};
    const timespec wait{std::max<std::int64_t>(0, left) / 1'000'000'000, std::max<std::int64_t>(0, left) % 1'000'000'000};
    if (ppoll(fds, 2, animated ? &wait : nullptr, nullptr) < 0) continue;  // a signal
    if (fds[0].revents) {
      char chunk[256];
      if (read(0, chunk, sizeof chunk) <= 0) break;
    }
    if (fds[1].revents & (POLLERR | POLLHUP)) break;
    const bool full = scene.exposed();
    if (!animated) {
      if (full) draw(true);
      if (!scene.sync()) break;
      continue;
    }
    if (nowNs() < deadline) {
      if (full) draw(true);
      continue;
    }
    frame = (nowNs() - start) / interval;  // a late frame skips ahead, it does not pile up
    draw(full);
    ++drawn;
    if (!scene.sync()) break;
    deadline = start + (frame + 1) * interval;
  }
  std::printf("frames %lld seconds %.3f\n", static_cast<long long>(drawn), double(nowNs() - start) / 1e9);
  std::fflush(stdout);
  xcb_disconnect(c);
  return 0;
}
