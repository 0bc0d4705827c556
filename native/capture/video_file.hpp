#pragma once
// One movie of a recording: H.264 video and, with the microphone, AAC audio,
// written to <name>.partial.mp4 and moved to <name>.mp4 when it is finished.
//
// append runs on the engine's sample queue; finish and summary run on the
// main thread once the sample path no longer appends. No lock of its own.
#include <filesystem>
#include <functional>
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

// The words of a movie that could not be written; the writer's own text goes
// to the log and to the movie's summary.
inline constexpr const char* kDiskFull = "disk_full";
inline constexpr const char* kFileTooLarge = "file_too_large";
inline constexpr const char* kWriteFailed = "write_failed";
// Those words for a write that failed with this errno.
const char* writeFailureText(int error);
// A movie that got no video at all.
inline constexpr const char* kNoVideoSamples = "没有收到视频采样";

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

  // The recording resumed: a video frame that would fall within one frame
  // of the last one before the pause is left out. Two frames in one 1/30 s
  // slot would share their decode time for a player that counts 30 a
  // second.
  void resumed() { resumed_ = true; }

  // Told, once and on a streaming thread, the words for a writer that
  // failed while nothing was appended (a disk filling up during a pause).
  // Set before the first append.
  std::function<void(const std::string&)> onFailure;

  std::int64_t videoFrames() const { return videoFrames_; }

  // Puts everything appended so far on the disk, as a pause that lasts
  // does, so that a crash during it loses nothing from before it: the last
  // frame goes on for as many frames as the encoder and the muxer hold back,
  // the sound with silence for as long as the muxer gathers it. A take that
  // resumes goes on after that tail: the engine counts it as recorded time.
  // The number of video frames added.
  int seal();
  // Where the movie's picture or sound ends now, whichever is later.
  MediaTime end() const;
  // How long seal() lets the sound go on in silence: a fragment, and what
  // the encoder holds.
  static constexpr Nanos kSealedSilence = 2 * MovieWriter::kFragmentDuration;

  // The file summary, eleven keys, and "keptSeconds" for a movie cut back
  // after a failure.
  Json summary() const;

  // Finishes the movie in `directory` and gives "saved" or the failure
  // text. A directory other than the one it was made in is the same folder
  // made anew elsewhere: what was written comes over. A movie that failed
  // is cut back to its last complete fragment, so what is kept plays. The
  // writer's end is awaited on a worker; the task resumes on the main
  // thread.
  Task<std::string> finish(std::filesystem::path directory);

  const std::string& name() const { return name_; }
  std::filesystem::path partialPath() const;
  bool isReadyForMoreMediaData(MovieWriter::Track track) const;

 private:
  // The words for the writer's failure, else `otherwise`.
  std::string failureText(const char* otherwise) const;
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
  MediaTime lastVideoPts_ = MediaTime::invalid();
  std::optional<Sample> lastFrame_;
  MediaTime videoEnd_ = MediaTime::invalid();  // the end of the last video frame
  bool resumed_ = false;
  std::optional<double> keptSeconds_;

  // What the audio track holds so far, microphone and filler alike.
  MediaTime audioEnd_ = MediaTime::zero();
  MediaTime silenceEnd_ = MediaTime::invalid();  // end of filler not yet followed by microphone audio
  GstCaps* silenceCaps_ = nullptr;               // the microphone's format once known
  std::uint32_t ditherSeed_ = 1;
};

}  // namespace fv
