// Records until it is killed, for the test of a recording cut short:
//   recording_child OUTPUT_FOLDER X Y WIDTH HEIGHT [PAUSE_AFTER_SECONDS]
// Records the rectangle (points) of the first display of $DISPLAY at quality
// 720 with the first synthetic camera and the default microphone; prints the
// session folder, then "recording" once the timeline runs, and, when asked
// to pause, "paused SECONDS" with the time recorded before the pause.
#include <cmath>
#include <cstdio>
#include <string>

#include "native/capture/engine.hpp"
#include "native/capture/recording_quality.hpp"
#include "platform/media/media.hpp"
#include "platform/runtime/executor.hpp"

int main(int argc, char** argv) {
  using namespace fv;
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER X Y WIDTH HEIGHT [PAUSE_AFTER_SECONDS]\n", argv[0]);
    return 2;
  }
  markMainThread();
  initMedia();
  Engine engine;
  engine.quality = 720;
  engine.cameraID = "v4l2:usb-0000:00:14.0-1/Folvane Test Camera#folvane-test-video0";
  engine.outputFolder = argv[1];
  const Rect rect{std::stod(argv[2]), std::stod(argv[3]), std::stod(argv[4]), std::stod(argv[5])};
  try {
    const bool running = engine.setupQueue().sync([&] {
      engine.configureDevices();
      return engine.session().startRunning();
    });
    if (!running) throw std::runtime_error("the capture session did not start");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const auto display = shareableContent().displays.at(0);
  const auto [width, height] = RecordingQuality::dimensions(int(rect.width), int(rect.height), 720);
  std::optional<std::string> result;
  spawn([&]() -> Task<void> {
    try {
      co_await engine.start(display.displayNumber, rect, width, height);
      result = "";
    } catch (const std::exception& e) {
      result = e.what();
    }
  });
  runMainUntil([&] { return result.has_value(); }, std::chrono::seconds(30));
  if (result != "") {
    std::fprintf(stderr, "start: %s\n", result.value_or("timed out").c_str());
    return 1;
  }
  std::printf("%s\nrecording\n", engine.directory->c_str());
  std::fflush(stdout);
  if (argc == 7) {
    runMainUntil([] { return false; }, std::chrono::milliseconds(std::lround(std::stod(argv[6]) * 1000)));
    engine.setPaused(true);
    std::printf("paused %.6f\n", engine.elapsed());
    std::fflush(stdout);
  }
  for (;;) runMainUntil([] { return false; }, std::chrono::hours(1));
}
