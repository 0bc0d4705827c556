#pragma once
// The capture session of one engine: a camera and a microphone on one
// GStreamer pipeline that runs on the monotonic system clock.
//   camera → caps of the active format → [jpegdec] → videoconvert → BGRA → appsink
//   microphone → audioconvert → F32 → appsink (20 ms buffers)
// Samples are stamped on the host clock and handed to a serial queue. The
// camera's sink keeps only the newest frame and at most one delivery of it
// waits on the queue, so a busy queue loses camera frames instead of building
// up delay; microphone buffers are all delivered.
//
// Inputs and outputs are set up before the first start; starting and stopping
// block (the engine does both on its set-up queue). A runtime error of the
// pipeline stops the session's running state and is posted through
// CaptureEvents with the session's id; a microphone's resource error also has
// the device monitor recheck its provider.
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bgra_converter.hpp"
#include "capture_devices.hpp"
#include "platform/runtime/serial_queue.hpp"
#include "sample.hpp"

namespace fv {

// A device as a source of the session.
class CaptureDeviceInput {
 public:
  // Makes the device's source element; throws std::runtime_error with the
  // reason when the device cannot give one.
  explicit CaptureDeviceInput(CaptureDevice device);
  CaptureDeviceInput(const CaptureDeviceInput&) = delete;
  CaptureDeviceInput& operator=(const CaptureDeviceInput&) = delete;
  ~CaptureDeviceInput();

  const CaptureDevice& device() const { return device_; }
  MediaType mediaType() const { return device_.mediaType(); }

  // Cameras: the format and the fixed frame rate to capture at; before the
  // session first starts.
  void setActiveFormat(CaptureFormat format, int framesPerSecond);
  const std::optional<CaptureFormat>& activeFormat() const { return format_; }
  int framesPerSecond() const { return fps_; }

  GstElement* element() const { return element_; }

 private:
  CaptureDevice device_;
  GstElement* element_ = nullptr;  // owned until the session takes it
  bool taken_ = false;
  std::optional<CaptureFormat> format_;
  int fps_ = 0;
  friend class CaptureSession;
};

class CaptureSession {
 public:
  using Delivery = std::function<void(const Sample&)>;

  CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Stops the pipeline; afterwards no delivery is posted any more.
  ~CaptureSession();

  // Tells this session's errors apart from other sessions' in CaptureEvents.
  std::uint64_t id() const { return id_; }

  // One camera and one microphone at most, added before the first start.
  bool canAddInput(const CaptureDeviceInput& input) const;
  void addInput(std::shared_ptr<CaptureDeviceInput> input);
  std::vector<std::shared_ptr<const CaptureDeviceInput>> inputs() const;
  // Whether one of the inputs is the device with this unique ID.
  bool hasDevice(const std::string& uniqueID) const;
  // The active format of the first camera input that has one.
  std::optional<CaptureFormat> cameraFormat() const;

  // The data outputs: deliver runs on queue, which must outlive the running
  // session. Camera frames arrive as BGRA, microphone buffers as interleaved
  // F32 of about 20 ms, both stamped on the host clock (duration, pts; no dts).
  bool canAddOutput(MediaType type) const;
  void addOutput(MediaType type, SerialQueue& queue, Delivery deliver);

  // Camera frames made BGRA just large enough to cover `size` (pixels,
  // keeping their aspect: coveringSize), or whole without one, which is how
  // a session starts. Any thread; it holds from the next frame on.
  void setCameraFrameCover(std::optional<VideoSize> size);

  // Starts the pipeline and waits until it plays or fails to. False on
  // failure, which is also posted as an error.
  bool startRunning();
  // Stops the pipeline and waits for its threads; no new delivery is posted
  // after it returns (those already queued still run).
  void stopRunning();
  // The pipeline plays and has not failed since it started.
  bool isRunning() const { return running_.load(); }
  // Camera frames that a newer one replaced before the queue took them (the
  // queue was busy), since the session was made; any thread.
  std::uint64_t droppedCameraFrames() const;

  // How long startRunning waits for the pipeline to play.
  static constexpr Nanos kStartTimeLimit = 10 * kNanosPerSecond;

  struct Output;  // shared with deliveries in flight

 private:
  static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  void build();
  void reportError(const std::string& text);
  // Bus thread: the provider of the microphone behind an error is rechecked.
  void recheckAudioInputOf(GstObject* source);

  const std::uint64_t id_;
  GstElement* pipeline_ = nullptr;
  GstClock* clock_ = nullptr;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  std::shared_ptr<Output> video_, audio_;
  bool built_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> failed_{false};
  std::optional<VideoSize> cover_;  // lock_; the video output keeps its own copy
};

}  // namespace fv
