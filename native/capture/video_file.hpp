#pragma once
// One movie of a recording: H.264 video and, with the microphone, AAC audio,
// written to <name>.partial.mp4 and moved to <name>.mp4 when it is finished.
//
// append runs on the engine's sample queue; finish and summary run on the
// main thread once the sample path no longer appends. No lock of its own.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "platform/media/movie_writer.hpp"
#include "platform/media/sample.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

// Average video bit rate: 5 bits per pixel per second within 4 and 40 Mbit/s.
int videoBitRate(int width, int height);

// The encoder's speed preset for a frame size, chosen so that 30 frames per
// second hold on two cores.
const char* videoSpeedPreset(int width, int height);

class VideoFile {
 public:
  // How long finish waits for the writer before it gives the file up as
  // unfinished; only a stuck writer takes this long.
  static constexpr Nanos kFinishTimeLimit = 30 * kNanosPerSecond;
  // The microphone may fall this far behind the video before silence fills in.
  static constexpr Nanos kAudioLagLimit = kNanosPerSecond / 2;
  // A microphone buffer that starts later than this after the audio so far
  // has the time between filled with silence.
  static constexpr Nanos kAudioGapTolerance = 2 * kNanosPerMilli;
  // Raw screen frames may wait for the encoder up to a second's worth, or
  // this many bytes: a brief stall (the encoder starting, a busy moment)
  // must not end a take; a lasting one still does.
  static constexpr long kVideoQueueBytes = 256L << 20;

  // Sets up the writer; nothing is written before the first append.
  VideoFile(std::filesystem::path directory, std::string name, int width, int height, bool includeAudio);
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;
  ~VideoFile();

  // What an append does when the track's input is full.
  enum class WhenFull {
    drop,  // the sample is dropped, and counted
    fail,  // ProbeError "screen_encoder_overloaded"
  };

  // Appends a retimed sample to one track. Throws ProbeError.
  void append(const Sample& sample, MovieWriter::Track track, WhenFull whenFull);

  // The file summary, eleven keys.
  Json summary() const;

  // Finishes the movie and gives "saved" or the failure text. The writer's
  // end is awaited on a worker; the task resumes on the main thread.
  Task<std::string> finish(std::filesystem::path directory);

  const std::string& name() const { return name_; }
  std::filesystem::path partialPath() const;
  bool isReadyForMoreMediaData(MovieWriter::Track track) const;

 private:
  void primeAudio(const Sample& first, bool video);
  void fillSilence(MediaTime until);
  bool pushAudio(const Sample& sample);

  std::unique_ptr<MovieWriter> writer_;
  bool hasAudio_ = false;
  std::filesystem::path directory_;
  std::string name_;
  bool started_ = false;
  std::int64_t videoFrames_ = 0;
  std::int64_t audioBuffers_ = 0;
  std::int64_t backpressureDrops_ = 0;
  std::optional<double> firstVideo_, lastVideo_, firstAudio_, lastAudio_;
  std::optional<VideoSize> dimensions_;

  // What the audio track holds so far, microphone and filler alike.
  MediaTime audioEnd_ = MediaTime::zero();
  MediaTime silenceEnd_ = MediaTime::invalid();  // end of filler not yet followed by microphone audio
  GstCaps* silenceCaps_ = nullptr;               // the microphone's format once known
  std::uint32_t ditherSeed_ = 1;
};

}  // namespace fv
