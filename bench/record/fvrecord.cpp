// Records a rectangle of the first display of $DISPLAY with the engine, for
// the recording benchmark:
//   fvrecord --x X --y Y --width W --height H --quality Q --seconds S --out FOLDER
//            [--camera ID --camera-quality Q] [--microphone 1]
// The screen alone unless a camera (its unique ID, "default" for the
// system's) or the default microphone is asked for; --camera-quality picks
// the camera's format as that quality level would (default: --quality).
// Prints the session folder last, a failure on standard error; exits 0 only
// when every movie was saved.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "native/capture/engine.hpp"
#include "native/capture/recording_quality.hpp"
#include "platform/media/media.hpp"
#include "platform/runtime/executor.hpp"

int main(int argc, char** argv) {
  using namespace fv;
  std::map<std::string, std::string> options;
  const std::set<std::string> required = {"x", "y", "width", "height", "quality", "seconds", "out"};
  const std::set<std::string> optional = {"camera", "camera-quality", "microphone"};
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0 || (!required.count(argv[i] + 2) && !optional.count(argv[i] + 2)))
      usage = true;
    else
      options[argv[i] + 2] = argv[i + 1];
  }
  for (const std::string& key : required) usage |= !options.count(key);
  if (usage) {
    std::fprintf(stderr,
                 "usage: %s --x X --y Y --width W --height H --quality Q --seconds S --out FOLDER"
                 " [--camera ID --camera-quality Q] [--microphone 1]\n",
                 argv[0]);
    return 2;
  }
  markMainThread();
  initMedia();
  Engine engine;
  const int quality = std::stoi(options["quality"]);
  engine.cameraEnabled = options.count("camera") > 0;
  if (engine.cameraEnabled && options["camera"] != "default") engine.cameraID = options["camera"];
  engine.microphoneEnabled = options.count("microphone") && options["microphone"] != "0";
  // The engine reads its quality only to choose the camera's format.
  engine.quality = options.count("camera-quality") ? std::stoi(options["camera-quality"]) : quality;
  engine.outputFolder = options["out"];
  std::optional<std::string> failure;
  engine.onFailure = [&](const std::string& text) { failure = text; };
  const Rect rect{std::stod(options["x"]), std::stod(options["y"]), std::stod(options["width"]),
                  std::stod(options["height"])};
  const auto [width, height] = RecordingQuality::dimensions(int(rect.width), int(rect.height), quality);

  if (engine.cameraEnabled || engine.microphoneEnabled) {
    try {
      const bool running = engine.setupQueue().sync([&] {
        engine.configureDevices();
        return engine.session().startRunning();
      });
      if (!running) throw std::runtime_error("the capture session did not start");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "devices: %s\n", e.what());
      return 1;
    }
  }

  std::optional<std::string> started;
  spawn([&]() -> Task<void> {
    try {
      co_await engine.start(shareableContent().displays.at(0).displayNumber, rect, width, height);
      started = "";
    } catch (const std::exception& e) {
      started = e.what();
    }
  });
  runMainUntil([&] { return started.has_value(); }, std::chrono::seconds(30));
  if (started != "") {
    std::fprintf(stderr, "start: %s\n", started.value_or("timed out").c_str());
    return 1;
  }
  const auto seconds = std::chrono::duration<double>(std::stod(options["seconds"]));
  runMainUntil([&] { return failure.has_value(); },
               std::chrono::duration_cast<std::chrono::milliseconds>(seconds));
  std::optional<std::string> state;
  spawn([&]() -> Task<void> { state = co_await engine.stop(); });
  runMainUntil([&] { return state.has_value(); }, std::chrono::seconds(120));
  if (failure) std::fprintf(stderr, "recording failed: %s\n", failure->c_str());
  std::fprintf(stderr, "state: %s\n", state.value_or("the stop did not end").c_str());
  if (engine.directory) std::printf("%s\n", engine.directory->c_str());
  return state == "saved" ? 0 : 1;
}
