#pragma once
// The capture engine: one object per preparation of a recording or per
// monitoring capture. It owns the capture session of camera and microphone,
// the movies and the timing state of one recording, and reports its first
// failure to the controller.
//
// A recording: start() streams a rectangle of one display without this
// process's windows into "screen.mp4", paced to 30 frames per second; camera
// frames go to "camera.mp4", microphone buffers to both; stop() finishes the
// movies and the session folder with "session.json" and "samples.jsonl".
//
// Threads: the sample queue runs every sample callback, the pacing timer,
// the observers' follow-ups and fail(); the set-up queue configures the
// devices and starts or stops the session; start, stop, setPaused, elapsed
// and onFailure belong to the main thread. Fields marked "sample queue" are
// touched only there (the main thread goes through queue().sync). The movies,
// the folder, the log and the summary are prepared and finished by the main
// thread while `recording` is false; the sample path touches them only while
// it is true.
//
// Destroy an engine on the main thread, with no start or stop pending. Its
// destructor stops the screen stream, waits for the set-up queue, stops the
// session, drains the sample queue and joins every queue, so no callback of
// the engine runs after it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/capture/enhancement/enhancement_stage.hpp"
#include "native/capture/sample_log.hpp"
#include "native/capture/screen_frame_pacer.hpp"
#include "native/capture/session_folder.hpp"
#include "native/capture/timeline.hpp"
#include "native/capture/video_file.hpp"
#include "platform/json/json.hpp"
#include "platform/media/capture_devices.hpp"
#include "platform/media/capture_events.hpp"
#include "platform/media/capture_session.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/media/sample.hpp"
#include "platform/media/screen_stream.hpp"
#include "platform/runtime/serial_queue.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

// The text of a start on a screen where this process's windows cannot be
// told from the others', so they could not be kept out of the recording.
inline constexpr const char* kOwnWindowsNotExcludable = "找不到当前应用，无法保证浮窗排除";

// A take whose session folder disappeared while it recorded: what was
// recorded is saved in the same folder made anew, in a new session folder
// of the fallback folder, or nowhere.
inline constexpr const char* kFolderGone = "output_folder_gone";
inline constexpr const char* kFolderGoneSavedInFallback = "output_folder_gone_default";
inline constexpr const char* kFolderGoneNothingSaved = "output_folder_gone_lost";

// The camera format for a quality: among the formats within the level's long
// edge (RecordingQuality::longEdge) that can run at 30 fps, the one with the
// largest area, the first listed among equal areas. nullopt when none fits.
std::optional<CaptureFormat> chooseCameraFormat(const std::vector<CaptureFormat>& formats, int quality);

// The level of a microphone buffer, 0 to 1: the RMS of its first channel,
// which is 10^(dB/20) of that channel's average power. 0 for what is not
// interleaved F32 audio or does not give a number.
double microphoneLevel(const Sample& buffer);

class Engine {
 public:
  using FailureHandler = std::function<void(const std::string&)>;
  using FrameHandler = std::function<void(const Sample&)>;

  static constexpr int kCameraFrameRate = 30;
  // The pacing timer fills each screen slot this long after its time, so a
  // frame that arrives a little late still takes its slot.
  static constexpr Nanos kPacingLag = kNanosPerSecond / 10;
  // What a start throws when a stop began while it waited: the stop has
  // taken over whatever the start had set up.
  static constexpr const char* kStartInterrupted = "start_interrupted";
  static constexpr const char* kFrameRatePolicy = "constant-30-repeat-latest";
  // Less room than this in the output folder, and a start refuses.
  static constexpr std::uintmax_t kMinimumRoom = 1 << 20;
  // A pause this long puts the movies on the disk up to its start.
  static constexpr Nanos kSealAfter = 2 * kNanosPerSecond;
  // How long a stop right after the start waits for the first pictures.
  static constexpr Nanos kFirstPictureWait = kNanosPerSecond;

  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // "folvane.capture.samples" and "folvane.capture.capture".
  SerialQueue& queue() { return *queue_; }
  SerialQueue& setupQueue() { return *setupQueue_; }
  // Started and stopped by the controller on the set-up queue.
  CaptureSession& session() { return session_; }

  // Set before configureDevices. An empty ID means the system's default.
  bool cameraEnabled = true;
  bool microphoneEnabled = true;
  int quality = 1080;
  std::string cameraID;
  std::string microphoneID;

  // Adds the enabled camera and microphone to the session, once per engine;
  // on the set-up queue, before the session starts. Throws ProbeError
  // ("device_missing", "device_unavailable", "camera_quality_unsupported") or
  // the device's own error. A throw keeps what was added before it.
  void configureDevices();
  bool configured() const { return configured_; }

  // Main thread: told the text of the engine's first failure.
  FailureHandler onFailure;

  // Main thread. Where start makes the session folder; read once, by start,
  // so a caller sets it just before.
  std::filesystem::path outputFolder = defaultOutputFolder();
  // Where a take goes whose folder is gone and cannot be made again.
  std::filesystem::path fallbackFolder = defaultOutputFolder();

  // Starts recording `rectangle` (points, relative to the display's top
  // left, y down) of the display `displayID` into a new session folder, the
  // screen movie at outputWidth × outputHeight. Returns once the screen is
  // captured and the timeline runs. Throws ProbeError: "device_missing",
  // "display_missing", kOwnWindowsNotExcludable, kStartInterrupted,
  // kDiskFull (no room for a take), the words of a summary that cannot be
  // written (then no folder is left), the system's text of a step that
  // failed, or the recording's first failure when one came while it
  // started. What it set up before a throw stays for stop(). Once per
  // engine, after configureDevices and, with a device enabled, after the
  // session started.
  Task<void> start(std::uint32_t displayID, Rect rectangle, int outputWidth, int outputHeight);

  // Ends the recording and completes the session folder; never throws.
  // Right after the start it first waits a little for each movie's first
  // picture; a folder that was removed is made again (else one in
  // fallbackFolder), and `directory` then names it. Gives the summary's
  // "state" ("saved" or "partial-or-failed"), or "" when no session folder
  // was made. May overlap a start; a later stop changes nothing and gives
  // the same text, once the first one is done.
  Task<std::string> stop();

  // Main thread; both run synchronously on the sample queue.
  void setPaused(bool paused);
  // Seconds recorded without the pauses.
  double elapsed();

  // Sample queue.
  bool recording = false;
  std::optional<std::string> fatalError;
  RecordingPauseClock pauseClock;
  MediaTime epoch = MediaTime::zero();
  // Camera frames for the camera bubble, recording or not: enhanced, or as
  // they came while beautyCompare is on. The camera file gets them enhanced.
  FrameHandler onCameraFrame;
  // What the enhancement does; each camera frame takes them to the
  // enhancement's own thread.
  BeautySettings beautySettings;
  bool beautyCompare = false;

  // Main thread; each queues its block on the sample queue without waiting.
  // New enhancement settings, blended with nothing that came before.
  void changeBeauty(const BeautySettings& settings);
  void setBeautyCompare(bool active);

  // Main thread, while `recording` is false; the summary (metadata) also
  // gets the devices' names from configureDevices.
  std::unique_ptr<VideoFile> screenFile;
  std::unique_ptr<VideoFile> cameraFile;
  std::optional<std::filesystem::path> directory;
  Json metadata = Json::object();

  // The last microphone level, 0 to 1; any thread, without waiting.
  double latestAudioLevel() const { return latestAudioLevel_.load(std::memory_order_relaxed); }

  // The engine's one failure report, on the sample queue (from elsewhere it
  // is handed there). Only the first failure is kept: it ends the recording
  // for the sample path and reaches onFailure once, on the main thread.
  void fail(const std::exception& error);
  void fail(const std::string& description);

 private:
  enum class StopState { none, running, done };

  void cameraOutput(const Sample& frame);
  // A camera frame as it came and as the enhancement made it.
  void cameraFrameReady(const Sample& raw, const Sample& processed);
  // Camera frames dropped since the capture began; sample queue.
  std::uint64_t cameraFramesDropped() const;
  void microphoneOutput(const Sample& buffer);
  void screenOutput(const Sample& frame);
  void acceptScreenFrame(const Sample& retimed);
  // A frame that was not retimed taken as the picture from `at` on; nothing
  // when `at` is not numeric.
  void acceptScreenFrameAt(const Sample& frame, MediaTime at);
  // The recording timeline's time now.
  MediaTime timelineNow() const;
  void emitScreenFrame(const Sample& paced);
  void installObservers();
  // Sets the movie's failure report and gives it back.
  std::unique_ptr<VideoFile> reportingFailures(std::unique_ptr<VideoFile> file);
  // Fails the take when its session folder no longer stands.
  void checkFolder();
  // The pause numbered `pause` still lasts: the movies go on the disk up to it.
  void sealPause(std::uint64_t pause);
  // A stop right after the start: waits (on the main thread) until every
  // movie has its first picture, or a while.
  Task<void> awaitFirstPictures();
  // The stop's, on the main thread: the folder what was recorded is saved
  // in, made anew when it is gone; the words of a folder that was gone.
  std::optional<std::string> keepSessionFolder();
  // The pacing timer, on the sample queue: a tick at once, then one at every
  // 1/30 s from the start, never more than one pending.
  void startPacing();
  void cancelPacing();
  void schedulePacing(std::int64_t tick);
  void pacingTick(std::uint64_t generation, std::int64_t tick);
  Task<std::string> stopOnce();

  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<SerialQueue> setupQueue_;
  CaptureSession session_;
  bool configured_ = false;
  std::atomic<double> latestAudioLevel_{0.0};
  std::vector<CaptureEvents::Subscription> observers_;

  // Sample queue.
  std::uint64_t beautyGeneration_ = 0;
  EnhancementStage enhancement_;
  ScreenFramePacer pacer_;
  struct Pacing {
    bool active = false;
    std::uint64_t generation = 0;
    Nanos origin = 0;
    SerialQueue::TimedId pending = 0;
  } pacing_;
  std::uint64_t pauses_ = 0;
  // How far the movies reach past the pause's instant once it was sealed:
  // the take goes on after that, so nothing recorded later is lost to it.
  MediaTime sealedSpan_ = MediaTime::zero();
  // Camera frames the capture session had dropped when the timeline began.
  std::uint64_t cameraDropsAtStart_ = 0;
  std::uint64_t cameraDrops_ = 0;
  // While the screen capture starts: its latest frame, which shows the
  // screen at the start when nothing changes afterwards.
  bool seeding_ = false;
  std::optional<Sample> seedFrame_;
  bool timelineStarted_ = false;

  // Main thread. Screen streams start and stop on their own queue, in order,
  // so a stop that overlaps a start follows it.
  std::unique_ptr<SerialQueue> streamQueue_;
  std::shared_ptr<ScreenStream> stream_;
  SampleLog log_;
  // The session folder as it was made; read by the sample queue while
  // recording (for a folder that vanishes), by the stop after it.
  std::optional<FolderIdentity> folder_;
  std::chrono::system_clock::time_point startedAt_;
  bool stopRequested_ = false;
  StopState stopState_ = StopState::none;
  std::string stopText_;
  std::vector<Completion<std::string>> stopWaiters_;
  // Failure reports posted to the main thread check it there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fv
