// What the A/V offset benchmark records: a window of its own over the whole
// screen, black, that turns white while a tone burst starts in PulseAudio.
//
//   flash_scene SINK [CAMERA_FLASH_FILE]
//
// Plays silence into the PulseAudio sink SINK without a break. Each line
// "flash" on standard input starts a 200 ms burst of 1 kHz at amplitude 0.5
// and turns the window white when the burst's first sample comes out of the
// sink: the stream's own latency, as PulseAudio reports it when the burst is
// written, says when that is. The file CAMERA_FLASH_FILE, if given, exists
// while the window is white (the synthetic camera draws white frames then).
// "dark" turns the window black again. Prints "ready" once the window shows
// and the sound plays, then for each flash
//   "flash <white ns> <burst onset ns> <latency ns>"
// on CLOCK_MONOTONIC, where <white ns> is when the X server had drawn it.
// Exits at the end of its input.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 200;       // 5 ms per write
constexpr int kBurst = kRate / 5;         // 200 ms
constexpr double kTone = 1000, kAmplitude = 0.5;

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleepUntil(std::int64_t ns) {
  timespec t{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

struct Sound {
  std::atomic<bool> wanted{false};      // a burst is asked for
  std::atomic<std::int64_t> onset{0};   // when its first sample is heard; 0 until known
  std::atomic<std::int64_t> latency{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> playing{false};
};

void play(pa_simple* stream, Sound& sound) {
  std::vector<float> chunk(kChunk);
  int left = 0;        // samples of the burst still to write
  std::int64_t at = 0; // sample index within the burst
  while (!sound.stop) {
    if (left == 0 && sound.wanted.exchange(false)) {
      int error = 0;
      const pa_usec_t latency = pa_simple_get_latency(stream, &error);
      if (latency == pa_usec_t(-1)) {
        std::fprintf(stderr, "flash_scene: no latency: %s\n", pa_strerror(error));
        sound.failed = true;
        return;
      }
      sound.latency = std::int64_t(latency) * 1000;
      sound.onset = nowNs() + std::int64_t(latency) * 1000;
      left = kBurst;
      at = 0;
    }
    for (int i = 0; i < kChunk; ++i) {
      chunk[i] = left > 0 ? float(kAmplitude * std::sin(2 * M_PI * kTone * double(at++) / kRate)) : 0.0f;
      if (left > 0) --left;
    }
    int error = 0;
    if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "flash_scene: cannot play: %s\n", pa_strerror(error));
      sound.failed = true;
      return;
    }
    sound.playing = true;
  }
}

struct Screen {
  xcb_connection_t* c;
  xcb_window_t window;
  xcb_gcontext_t white, black;
  std::uint16_t width, height;

  void fill(bool light) {
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_poly_fill_rectangle(c, window, light ? white : black, 1, &all);
    // The reply comes once the server has drawn it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: flash_scene SINK [CAMERA_FLASH_FILE]\n");
    return 2;
  }
  const std::string flashFile = argc == 3 ? argv[2] : "";

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "flash_scene: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  Screen screen{c, xcb_generate_id(c), xcb_generate_id(c), xcb_generate_id(c), s->width_in_pixels,
                s->height_in_pixels};
  const std::uint32_t values[] = {s->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, screen.window, s->root, 0, 0, screen.width, screen.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_create_gc(c, screen.white, screen.window, XCB_GC_FOREGROUND, &s->white_pixel);
  xcb_create_gc(c, screen.black, screen.window, XCB_GC_FOREGROUND, &s->black_pixel);
  xcb_map_window(c, screen.window);
  screen.fill(false);

  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  const std::uint32_t bytes5ms = kChunk * sizeof(float);
  // A short buffer, so the latency is small and its report close.
  const pa_buffer_attr attr{std::uint32_t(-1), 4 * bytes5ms, std::uint32_t(-1), bytes5ms, std::uint32_t(-1)};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "flash_scene", PA_STREAM_PLAYBACK, argv[1], "burst", &spec, nullptr,
                                    &attr, &error);
  if (!stream) {
    std::fprintf(stderr, "flash_scene: cannot open %s: %s\n", argv[1], pa_strerror(error));
    return 1;
  }
  Sound sound;
  std::thread player(play, stream, std::ref(sound));
  while (!sound.playing && !sound.failed) usleep(1000);
  if (sound.failed) {
    player.join();
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  int status = 0;
  while (std::getline(std::cin, line)) {
    if (line == "flash") {
      sound.onset = 0;
      sound.wanted = true;
      while (sound.onset == 0 && !sound.failed) usleep(200);
      if (sound.failed) {
        status = 1;
        break;
      }
      sleepUntil(sound.onset);
      screen.fill(true);
      const std::int64_t white = nowNs();
      if (!flashFile.empty()) {
        // The cameras see white from the same instant on.
        const std::string partial = flashFile + ".partial";
        if (FILE* f = std::fopen(partial.c_str(), "w")) {
          std::fprintf(f, "%lld\n", static_cast<long long>(white));
          std::fclose(f);
          std::rename(partial.c_str(), flashFile.c_str());
        }
      }
      std::printf("flash %lld %lld %lld\n", static_cast<long long>(white), static_cast<long long>(sound.onset.load()),
                  static_cast<long long>(sound.latency.load()));
      std::fflush(stdout);
    } else if (line == "dark") {
      screen.fill(false);
      if (!flashFile.empty()) unlink(flashFile.c_str());
    }
  }
  sound.stop = true;
  player.join();
  pa_simple_free(stream);
  xcb_disconnect(c);
  return status;
}
