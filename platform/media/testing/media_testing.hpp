#pragma once
// Test helpers: synthetic frames and tones, scratch folders, and reading back
// what a file really holds (ffprobe, ffmpeg, the MP4 box layout).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/media/sample.hpp"

namespace fv::testing {

constexpr Nanos kFrameTime = kNanosPerSecond / 30;

// A BGRA frame whose picture moves with index, so the encoder has work.
Sample videoFrame(int width, int height, int index, MediaTime pts, SampleKind kind = SampleKind::screen);

// The first sample of a pipeline given as a launch line whose appsink is
// named "sink"; null (with a test failure where it does not parse) when
// none comes within five seconds.
GstSample* firstSample(const std::string& launch);

// A 440 Hz tone of F32LE interleaved audio.
Sample toneBuffer(MediaTime pts, Nanos length = 20 * kNanosPerMilli, int rate = 48000, int channels = 1);

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};
// Runs a program (no shell) and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv);

// ffprobe's view of a file, frames counted by decoding: {"streams": [...],
// "format": {...}}; nullopt when ffprobe refuses the file.
std::optional<Json> probe(const std::filesystem::path& file);
// The first stream of the type ("video", "audio"), or null.
Json streamOf(const Json& probed, const std::string& type);
// Every frame decodes without a single error message.
bool decodesCleanly(const std::filesystem::path& file);
// What the decoder complained of; empty when it decodes cleanly.
std::string decodeErrors(const std::filesystem::path& file);
// The times of a stream's packets in file order, in seconds ("v" or "a").
struct PacketTimes {
  double pts = 0, dts = 0, duration = 0;
};
std::vector<PacketTimes> packetTimes(const std::filesystem::path& file, const std::string& stream);
// Where the last video packet ends, in seconds; 0 without one.
double videoEnd(const std::filesystem::path& file);
// Types of the top-level MP4 boxes in file order ("ftyp", "moov", "moof", ...).
std::vector<std::string> topLevelBoxes(const std::filesystem::path& file);

}  // namespace fv::testing
