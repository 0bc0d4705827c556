#include "engine.hpp"

#include <gst/audio/audio.h>

#include <algorithm>
#include <cmath>

#include "native/controller/probe_error.hpp"
#include "platform/runtime/executor.hpp"

namespace fv {

int cameraLongEdgeLimit(int quality) {
  switch (quality) {
    case 720:
      return 1280;
    case 1080:
      return 1920;
    case 1440:
      return 2560;
    case 2160:
      return 3840;
    default:
      return 1920;
  }
}

std::optional<CaptureFormat> chooseCameraFormat(const std::vector<CaptureFormat>& formats, int quality) {
  const int limit = cameraLongEdgeLimit(quality);
  std::optional<CaptureFormat> best;
  std::int64_t bestArea = 0;
  for (const CaptureFormat& format : formats) {
    if (std::max(format.width(), format.height()) > limit) continue;
    const auto& rates = format.frameRates();
    if (std::none_of(rates.begin(), rates.end(), [](const FrameRateRange& r) { return r.admits(Engine::kCameraFrameRate); }))
      continue;
    const std::int64_t area = std::int64_t(format.width()) * format.height();
    // Only a strictly larger area replaces the choice: the first of equals wins.
    if (!best || area > bestArea) {
      best = format;
      bestArea = area;
    }
  }
  return best;
}

double microphoneLevel(const Sample& buffer) {
  GstAudioInfo info;
  if (!buffer.buffer() || !buffer.caps() || !gst_audio_info_from_caps(&info, buffer.caps())) return 0;
  if (GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_F32LE || GST_AUDIO_INFO_LAYOUT(&info) != GST_AUDIO_LAYOUT_INTERLEAVED)
    return 0;
  const int channels = GST_AUDIO_INFO_CHANNELS(&info);
  if (channels <= 0) return 0;
  GstMapInfo map;
  if (!gst_buffer_map(buffer.buffer(), &map, GST_MAP_READ)) return 0;
  const auto* samples = reinterpret_cast<const float*>(map.data);
  const gsize frames = map.size / (sizeof(float) * gsize(channels));
  double sum = 0;
  for (gsize i = 0; i < frames; ++i) {
    const double v = samples[i * gsize(channels)];
    sum += v * v;
  }
  gst_buffer_unmap(buffer.buffer(), &map);
  if (frames == 0) return 0;
  const double level = std::sqrt(sum / double(frames));
  if (std::isnan(level)) return 0;
  return std::clamp(level, 0.0, 1.0);
}

Engine::Engine()
    : queue_(std::make_unique<SerialQueue>("folvane.capture.samples")),
      setupQueue_(std::make_unique<SerialQueue>("folvane.capture.capture")) {}

Engine::~Engine() {
  // In this order: no observer hands over any more; set-up work already
  // queued (a session start, say) is done; the session delivers nothing new;
  // what it delivered runs; then the queues' threads are gone.
  observers_.clear();
  setupQueue_.reset();
  session_.stopRunning();
  queue_.reset();
}

void Engine::configureDevices() {
  if (configured_) return;
  struct Wanted {
    bool enabled;
    MediaType type;
    const std::string& id;
  };
  for (const Wanted& wanted : {Wanted{cameraEnabled, MediaType::video, cameraID},
                               Wanted{microphoneEnabled, MediaType::audio, microphoneID}}) {
    if (!wanted.enabled) continue;
    std::optional<CaptureDevice> device;
    if (!wanted.id.empty()) {
      for (auto& candidate : captureDevices(wanted.type)) {
        if (candidate.uniqueID() == wanted.id) {
          device = candidate;
          break;
        }
      }
    } else {
      device = defaultCaptureDevice(wanted.type);
    }
    if (!device || !device->connected()) throw ProbeError("device_missing");

    auto input = std::make_shared<CaptureDeviceInput>(*device);
    if (!session_.canAddInput(*input)) throw ProbeError("device_unavailable");
    session_.addInput(input);

    if (wanted.type == MediaType::audio) {
      metadata["microphone"] = device->localizedName();
    } else {
      auto format = chooseCameraFormat(device->formats(), quality);
      if (!format) throw ProbeError("camera_quality_unsupported");
      input->setActiveFormat(std::move(*format), kCameraFrameRate);
      metadata["cameraDevice"] = device->localizedName();
    }
    if (!session_.canAddOutput(wanted.type)) throw ProbeError("device_unavailable");
    if (wanted.type == MediaType::video) {
      session_.addOutput(MediaType::video, *queue_, [this](const Sample& frame) { cameraOutput(frame); });
    } else {
      session_.addOutput(MediaType::audio, *queue_, [this](const Sample& buffer) { microphoneOutput(buffer); });
    }
  }
  configured_ = true;
  installObservers();
}

void Engine::installObservers() {
  // A runtime error of this engine's session.
  observers_.push_back(CaptureEvents::subscribe([this](const CaptureEvent& event) {
    if (event.type != CaptureEvent::Type::sessionError || event.session != session_.id()) return;
    std::string text = event.error.empty() ? "device_unavailable" : event.error;
    queue_->async([this, text] {
      if (recording) fail(text);
    });
  }));
  // Any device gone; it matters when it is one of the session's.
  observers_.push_back(CaptureEvents::subscribe([this](const CaptureEvent& event) {
    if (event.type != CaptureEvent::Type::deviceRemoved || !event.device) return;
    queue_->async([this, id = event.device->uniqueID()] {
      if (!recording) return;
      for (auto& input : session_.inputs()) {
        if (input->device().uniqueID() == id) {
          fail("device_missing");
          return;
        }
      }
    });
  }));
}

void Engine::fail(const std::exception& error) { fail(std::string(error.what())); }

void Engine::fail(const std::string& description) {
  if (!queue_->isCurrent()) {
    queue_->async([this, description] { fail(description); });
    return;
  }
  if (fatalError) return;
  fatalError = description;
  recording = false;
  postMain([this, alive = std::weak_ptr<bool>(alive_), description] {
    if (alive.expired()) return;
    if (onFailure) onFailure(description);
  });
}

void Engine::cameraOutput(const Sample& frame) {
  if (onCameraFrame) onCameraFrame(frame);
}

void Engine::microphoneOutput(const Sample& buffer) {
  latestAudioLevel_.store(microphoneLevel(buffer), std::memory_order_relaxed);
}

}  // namespace fv

namespace fv {
Task<void> Engine::start(std::uint32_t, Rect, int, int) { co_return; }
Task<std::string> Engine::stop() { co_return std::string(); }
void Engine::setPaused(bool) {}
double Engine::elapsed() { return 0; }
}
