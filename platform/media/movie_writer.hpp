#pragma once
// The movie writer: one MP4 file with an H.264 video input and an optional AAC
// audio input, on a GStreamer pipeline:
//   appsrc → videoconvert → videoscale → I420 at the file's size → x264enc → h264parse → queue ┐
//   appsrc → audioconvert → audioresample → rate/channels → avenc_aac → aacparse → queue ──────┴→ mp4mux → filesink
// The muxer writes fragments of a tenth of a second, so a crash keeps all
// but the last fragment and what the encoder holds; when finished, they are
// copied into an ordinary indexed MP4.
//
// Appends come from one thread at a time; the pipeline's errors arrive on its
// own threads, so the status is guarded.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <gst/video/video.h>

#include "platform/runtime/kept_file.hpp"
#include "mp4_fragments.hpp"
#include "sample.hpp"

namespace fv {

class MovieWriter {
 public:
  enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };
  enum class Track { video, audio };
  // What made the writing fail, for words of the caller's own; error() has
  // the pipeline's text.
  enum class Failure { none, noSpace, fileTooLarge, write, other };

  struct VideoSettings {
    int width = 0;
    int height = 0;
    int bitRate = 0;            // bits per second, average
    int frameRate = 30;         // expected source rate
    int keyframeInterval = 60;  // frames
    std::string speedPreset = "veryfast";
    // Raw frames the input queues before it stops being ready.
    int queueBound = 10;
  };

  struct AudioSettings {
    int sampleRate = 48000;
    int channels = 1;
    int bitRate = 128000;
    int queueBound = 50;
  };

  // Builds the muxer and the file sink; the file is not touched until
  // startWriting. Throws std::runtime_error when an element is missing.
  explicit MovieWriter(std::filesystem::path file);
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;
  // Stops the pipeline without finishing: the file stays as a crash leaves it.
  ~MovieWriter();

  // Where the file is written (after a relocation and the writing's end,
  // where it was written again).
  const std::filesystem::path& file() const { return file_; }

  // False when the input cannot be added (not before start, one of each).
  bool addVideoInput(const VideoSettings& settings);
  bool addAudioInput(const AudioSettings& settings);
  bool hasInput(Track track) const;

  // Opens the file and starts the pipeline; false when that fails (status
  // failed, error() tells why).
  bool startWriting();

  Status status() const;
  std::optional<std::string> error() const;
  Failure failure() const;

  // Called once, on a streaming thread, when the writing fails (a full
  // disk, say) while nobody appends. Set before startWriting.
  std::function<void()> onFailed;

  // The file is to be finished at another path from now on: its folder is
  // gone and was made again elsewhere. The pipeline keeps writing where it
  // was; what it wrote comes over when the writing stops.
  void relocate(std::filesystem::path file);

  // The input's queue is under its bound.
  bool isReadyForMoreMediaData(Track track) const;

  // How long the muxer gathers a track before it writes it out.
  static constexpr Nanos kFragmentDuration = kNanosPerSecond / 10;
  // Video frames the encoder and the muxer hold back: the frames appended
  // last reach the file only once this many more have come after them,
  // the first of those a keyframe (which closes the muxer's fragment).
  int heldBackFrames() const;
  // The first video frame at `pts` or later is encoded as a keyframe.
  void forceKeyFrame(MediaTime pts);

  // Queues the sample on the input with its first timing entry; its caps
  // become the input's format. False when refused: not writing, no such
  // input, input finished, or a time that is not numeric or below zero.
  bool append(Track track, const Sample& sample);

  // Ends every input and waits, blocking, until the file is finished or the
  // time limit passes. Afterwards the status is completed or failed (a writer
  // that does not finish in time fails without an error of its own). Call it
  // off the main thread.
  void finishWriting(Nanos timeLimit);

  // Stops writing and removes the file (not one that took its place).
  void cancelWriting();

  // After a failure (a full disk, say): stops the pipeline and cuts the file
  // back to its last complete fragment, so that everything left plays. The
  // status stays failed.
  void keepCompleteFragments();

 private:
  struct Input {
    GstAppSrc* src = nullptr;
    GstCaps* lastCaps = nullptr;      // as the samples came
    GstCaps* adjustedCaps = nullptr;  // as the input takes them
    int queueBound = 0;
    bool finished = false;
    Nanos firstPts = -1;  // of the first sample taken, where the track starts
    Nanos lead = 0;       // samples are written this much earlier than stamped
    // Video given as BGRA/BGRx at the file's size is made 4:2:0 on append,
    // into buffers of this pool; null when the converter in the pipeline
    // does it.
    GstBufferPool* i420Pool = nullptr;
    GstVideoInfo from{};
    GstVideoInfo to{};
    // The last frame converted, held with its conversion: the paced screen
    // repeats a frame whenever nothing changed, and a repeat is not
    // converted again.
    GstBuffer* convertedFrom = nullptr;
    GstBuffer* converted = nullptr;
  };

  static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  GstElement* make(const char* factory);
  bool linkBranch(Input& input, GstElement* first, GstElement* last, const char* padTemplate);
  void fail(std::optional<std::string> error, Failure kind);
  // Once the pipeline has stopped: a file that is no longer at file_ (its
  // folder was removed, or it was relocated) is written there again from
  // the descriptor kept on it. 0, or the errno of the copy.
  int restoreFile();
  // Copies the finished fragments into an ordinary movie in place; the
  // failure's text, or nullopt.
  std::optional<std::string> rewriteAsPlainMovie(Nanos timeLimit);
  void stopPipeline();
  // The caps the video input takes for samples of these caps; sets up or
  // drops the direct 4:2:0 conversion.
  GstCaps* videoCapsFor(GstCaps* caps);
  // The sample's frame as I420 from the pool; null when that fails.
  GstBuffer* toI420(GstBuffer* frame);
  // Drops the 4:2:0 conversion's pool and its last frame.
  static void dropConversion(Input& input);

  std::filesystem::path file_;
  std::optional<std::filesystem::path> destination_;  // relocate's, until the writing stops
  GstElement* pipeline_ = nullptr;
  GstElement* mux_ = nullptr;
  Input video_;
  Input audio_;
  int frameRate_ = 30;
  int videoWidth_ = 0;
  int videoHeight_ = 0;

  // A descriptor of the file being written, taken when it is opened: the
  // data stays reachable when the file's folder is removed under it.
  KeptFile kept_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Status status_ = Status::unknown;
  std::optional<std::string> error_;
  Failure failure_ = Failure::none;
  bool ended_ = false;  // end of stream reached the file
};

}  // namespace fv
