#pragma once
// The capture engine: one object per preparation of a recording or per
// monitoring capture. It owns the capture session of camera and microphone,
// the movies and the timing state of one recording, and reports its first
// failure to the controller.
//
// Threads: the sample queue runs every sample callback, the observers'
// follow-ups and fail(); the set-up queue configures the devices and starts
// or stops the session; onFailure is read and called on the main thread.
// Fields marked "sample queue" are touched only there (the main thread goes
// through queue().sync). The movies, the folder and the summary are prepared
// and finished by the main thread while `recording` is false; the sample path
// touches the movies only while it is true.
//
// Destroy an engine on the main thread. Its destructor waits for the set-up
// queue, stops the session, drains the sample queue and joins both, so no
// callback of the engine runs after it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/capture/timeline.hpp"
#include "native/capture/video_file.hpp"
#include "platform/json/json.hpp"
#include "platform/media/capture_devices.hpp"
#include "platform/media/capture_events.hpp"
#include "platform/media/capture_session.hpp"
#include "platform/media/sample.hpp"
#include "platform/runtime/serial_queue.hpp"
#include "platform/runtime/task.hpp"
#include "platform/desktop/rect.hpp"

namespace fv {

// The longest camera edge a quality level asks for: 720 → 1280, 1080 → 1920,
// 1440 → 2560, 2160 → 3840; any other value → 1920.
int cameraLongEdgeLimit(int quality);

// The camera format for a quality: among the formats within the long-edge
// limit that can run at 30 fps, the one with the largest area, the first
// listed among equal areas. nullopt when none fits.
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

  // Sample queue.
  bool recording = false;
  std::optional<std::string> fatalError;
  RecordingPauseClock pauseClock;
  MediaTime epoch = MediaTime::zero();
  // Camera frames for the camera bubble, recording or not.
  FrameHandler onCameraFrame;

  // Main thread, while `recording` is false; the summary also gets the
  // devices' names from configureDevices.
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

  // STUB until the recording lands.
  std::filesystem::path outputFolder;
  Task<void> start(std::uint32_t displayID, Rect rectangle, int outputWidth, int outputHeight);
  Task<std::string> stop();
  void setPaused(bool paused);
  double elapsed();

 private:
  void cameraOutput(const Sample& frame);
  void microphoneOutput(const Sample& buffer);
  void installObservers();

  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<SerialQueue> setupQueue_;
  CaptureSession session_;
  bool configured_ = false;
  std::atomic<double> latestAudioLevel_{0.0};
  std::vector<CaptureEvents::Subscription> observers_;
  // Failure reports posted to the main thread check it there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fv
