// Records a rectangle of the first display of $DISPLAY with the engine, the
// screen only, for the recording benchmark:
//   fvrecord --x X --y Y --width W --height H --quality Q --seconds S --out FOLDER
// Prints the session folder last; exits 0 only when the screen movie was saved.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "native/capture/engine.hpp"
#include "native/capture/recording_quality.hpp"
#include "platform/media/media.hpp"
#include "platform/runtime/executor.hpp"

int main(int argc, char** argv) {
  using namespace fv;
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0) break;
    options[argv[i] + 2] = argv[i + 1];
  }
  for (const char* key : {"x", "y", "width", "height", "quality", "seconds", "out"})
    if (!options.count(key) || argc != 15) {
      std::fprintf(stderr, "usage: %s --x X --y Y --width W --height H --quality Q --seconds S --out FOLDER\n", argv[0]);
      return 2;
    }
  markMainThread();
  initMedia();
  Engine engine;
  engine.cameraEnabled = false;
  engine.microphoneEnabled = false;
  engine.quality = std::stoi(options["quality"]);
  engine.outputFolder = options["out"];
  std::optional<std::string> failure;
  engine.onFailure = [&](const std::string& text) { failure = text; };
  const Rect rect{std::stod(options["x"]), std::stod(options["y"]), std::stod(options["width"]),
                  std::stod(options["height"])};
  const auto [width, height] = RecordingQuality::dimensions(int(rect.width), int(rect.height), engine.quality);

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
  return state == "saved" && engine.metadata.value("saveResults", Json::object()).value("screen", "") == "saved" ? 0 : 1;
}
