// Encodes 300 synthetic BGRA frames at 1080p and 2160p through the movie
// writer and prints frames per second per core (frames per CPU second of the
// whole process: conversion, encoding and muxing). 30 fps on two cores needs
// 15 per core. The x264 default preset (medium) of the same frames is the
// reference measured in the same run.
//
//   encode_bench [--cores N] [--presets a,b,...] [--sizes 1080,2160,...]
// --cores N pins the process to its first N allowed CPUs before anything
// starts, so the wall-clock rate is what N cores achieve.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "native/capture/video_file.hpp"
#include "platform/media/media.hpp"
#include "platform/media/movie_writer.hpp"

namespace {

using namespace fv;
// 300 frames are 10 s of video at 30 fps.
constexpr int kFrames = 300;

// Counts every thread of the process, so the encoder's worker threads are included in the per-core
// rate.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// A desktop-like picture twice the frame's height: lines of "text", window
// bars, a gradient and a photo-like noisy area. Frames scroll through it.
struct Texture {
  int width, height;
  std::vector<std::uint8_t> pixels;

  // The seed is fixed, so every preset encodes the same pixels. Pixels are stored B, G, R, A with
  // alpha always 255.
  Texture(int w, int h) : width(w), height(2 * h), pixels(size_t(w) * size_t(2 * h) * 4) {
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        std::uint8_t r = 245, g = 245, b = 245;
        // The right third holds the noise: since ^ binds looser than /, each channel's gradient
        // has its low five bits flipped at random, which makes it hard to compress.
        if (x > width * 2 / 3) {  // photo area
          r = std::uint8_t(x * 255 / width ^ (random() & 31));
          g = std::uint8_t(y * 255 / height ^ (random() & 31));
          b = std::uint8_t((x + y) & 0xff);
        } else if (y % 240 < 28) {  // window bar
          r = 60, g = 70, b = 90;
        } else if ((y % 24) < 14 && ((x / 9) % 7) != 0 && ((y / 24 * 31 + x / 60) % 5) != 0) {  // text
          bool ink = ((x * 7 + y * 13 + (y / 24) * 101) % 11) < 5;
          if (ink) r = g = b = 30;
        }
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
    }
  }
};

struct Result {
  double wall = 0, cpu = 0;
  bool ok = false;
};

// Only the frame loop and finishWriting are timed. The writer's scope closes before the temporary
// file is removed.
Result encode(const Texture& texture, int width, int height, const std::string& preset) {
  auto file = std::filesystem::temp_directory_path() / ("folvane-encode-bench-" + std::to_string(getpid()) + ".mp4");
  Result result;
  {
    MovieWriter writer(file);
    MovieWriter::VideoSettings video;
    video.width = width;
    video.height = height;
    video.bitRate = videoBitRate(width, height);
    video.speedPreset = preset;
    if (!writer.addVideoInput(video) || !writer.startWriting()) return result;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    const size_t frameBytes = size_t(width) * height * 4;
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kFrames; ++n) {
      // Scroll by 6 lines a frame, wrapping inside the doubled texture.
      size_t offset = size_t((n * 6) % height) * size_t(width) * 4;
      // Wraps the texture's memory read-only, with no copy and no free function. The texture
      // outlives every buffer.
      GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, (gpointer)texture.pixels.data(),
                                                      texture.pixels.size(), offset, frameBytes, nullptr, nullptr);
      // Each frame lasts 1/30 s and starts at n/30 s, so frame 30 starts at 1 s.
      Sample frame = Sample::adopt(SampleKind::screen, buffer, gst_caps_ref(caps),
                                   {{MediaTime::nanos(kNanosPerSecond / 30),
                                     MediaTime::nanos(n * kNanosPerSecond / 30), MediaTime::invalid()}});
      // Waits without spending CPU while the writer is not ready for more data.
      while (!writer.isReadyForMoreMediaData(MovieWriter::Track::video))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!writer.append(MovieWriter::Track::video, frame)) break;
    }
    writer.finishWriting(600 * kNanosPerSecond);
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    result.cpu = cpuSeconds() - cpu0;
    // ok depends only on a completed status. An append that failed and ended the loop early shows
    // up there.
    result.ok = writer.status() == MovieWriter::Status::completed;
    gst_caps_unref(caps);
  }
  std::filesystem::remove(file);
  return result;
}

// "a,,b" gives "a", "", "b". An empty list gives one empty item.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
    out.push_back(list.substr(start, comma - start));
  out.push_back(list.substr(start));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int cores = 0;
  std::vector<std::string> extra;
  std::vector<std::string> levels = {"1080", "2160"};
  // Each flag needs a value. Anything else prints the usage and exits with status 2.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cores") && i + 1 < argc) {
      cores = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--presets") && i + 1 < argc) {
      extra = split(argv[++i]);
    } else if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc) {
      levels = split(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--cores N] [--presets a,b,...] [--sizes 720,1080,1440,2160]\n", argv[0]);
      return 2;
    }
  }
  // Pins to the lowest-numbered allowed CPUs, at most cores of them, before initMedia starts any
  // threads. Threads started later inherit the mask.
  if (cores > 0) {
    cpu_set_t allowed, pinned;
    sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &pinned), ++taken;
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) std::perror("sched_setaffinity");
  }
  cpu_set_t mask;
  sched_getaffinity(0, sizeof mask, &mask);
  // Counted after pinning, so it shows the mask actually in force.
  const int usable = CPU_COUNT(&mask);
  initMedia();

  std::printf("encode_bench: %d frames BGRA -> H.264 per size, %d usable cores\n", kFrames, usable);
  std::printf("%-10s %-10s %8s %9s %9s %12s %12s %14s\n", "size", "preset", "wall s", "wall fps", "cpu s",
              "fps/core", "vs 15/core", "vs medium");
  struct Size {
    int width, height;
  };
  std::vector<Size> sizes;
  for (const auto& level : levels) {
    const int height = std::atoi(level.c_str());
    // Width is 16:9 rounded down to even: 1080 gives 1920, 1081 gives 1921 / 2 × 2 = 1920. Heights
    // that parse to zero or less are skipped.
    if (height > 0) sizes.push_back({height * 16 / 9 / 2 * 2, height});
  }
  for (Size size : sizes) {
    Texture texture(size.width, size.height);
    // The recorder's own preset comes first. Extra presets are deduplicated only against it, and
    // medium is always appended last as the reference.
    std::vector<std::string> presets = {videoSpeedPreset(size.width, size.height)};
    for (const auto& p : extra)
      if (p != presets.front()) presets.push_back(p);
    presets.push_back("medium");  // the reference
    std::vector<Result> results;
    for (const auto& preset : presets) results.push_back(encode(texture, size.width, size.height, preset));
    const Result& reference = results.back();
    // When the reference failed this is 0, and every "vs medium" column prints 0.
    const double referencePerCore = reference.ok ? kFrames / reference.cpu : 0;
    for (size_t i = 0; i < presets.size(); ++i) {
      const Result& r = results[i];
      std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
      std::string preset = presets[i] + (i == 0 ? "*" : "");
      if (!r.ok) {
        std::printf("%-10s %-10s failed\n", label.c_str(), preset.c_str());
        continue;
      }
      // 300 frames in 12 CPU s give 25 frames per core, 1.67 against 15.
      const double perCore = kFrames / r.cpu;
      std::printf("%-10s %-10s %8.2f %9.1f %9.2f %12.1f %12.2f %14.2f\n", label.c_str(), preset.c_str(), r.wall,
                  kFrames / r.wall, r.cpu, perCore, perCore / 15.0, referencePerCore > 0 ? perCore / referencePerCore : 0);
    }
  }
  std::printf("* the preset the recorder chooses for the size\n");
  return 0;
}
