// The recording session (prepare, countdown and start, stop) and the
// monitoring capture that keeps camera and microphone live between recordings.
#include <algorithm>
#include <exception>
#include <vector>

#include "native/common/probe_error.hpp"
#include "native/controller/recorder.hpp"
#include "native/capture/recording_quality.hpp"
#include "native/overlays/geometry.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

bool sessionHasDevice(Engine& engine, const std::string& uniqueID) {
  for (const auto& input : engine.session().inputs()) {
    if (input->device().uniqueID() == uniqueID) return true;
  }
  return false;
}

}  // namespace

bool Recorder::monitoringActive() const { return engine && engine->session().isRunning(); }

std::shared_ptr<Engine> Recorder::makeEngine(bool cameraOn, bool microphoneOn) const {
  auto e = std::make_shared<Engine>();
  e->quality = int(quality);
  e->cameraEnabled = cameraOn;
  e->microphoneEnabled = microphoneOn;
  e->cameraID = cameraID;
  e->microphoneID = microphoneID;
  e->outputFolder = artifacts;
  return e;
}

// Nothing prompts on this desktop: asking again is looking again.
Task<bool> Recorder::requestAccess(MediaType kind) {
  co_return devices().authorized(kind, kind == MediaType::video ? cameraID : microphoneID);
}

bool Recorder::deviceReady(MediaType kind) const {
  if (!monitoringActive()) return false;
  const bool video = kind == MediaType::video;
  const bool wanted = video ? camera : microphone;
  const bool enabled = video ? engine->cameraEnabled : engine->microphoneEnabled;
  const std::string& id = video ? cameraID : microphoneID;
  const std::string& engineID = video ? engine->cameraID : engine->microphoneID;
  if (!wanted || !enabled || id != engineID) return false;
  for (const auto& input : engine->session().inputs()) {
    if (input->mediaType() == kind && input->device().connected()) return true;
  }
  return false;
}

void Recorder::observeMonitoring(const std::shared_ptr<Engine>& observed) {
  std::weak_ptr<Engine> weakEngine = observed;
  std::weak_ptr<Recorder*> weakSelf = self_;
  const std::uint64_t sessionID = observed->session().id();
  // The handler runs on the posting thread; every test and write happens on the main thread.
  monitorSubscription_ = CaptureEvents::subscribe([weakEngine, weakSelf, sessionID](const CaptureEvent& event) {
    if (event.type == CaptureEvent::Type::deviceAdded) return;
    if (event.type == CaptureEvent::Type::sessionError && event.session != sessionID) return;
    postMain([weakEngine, weakSelf, event] {
      auto self = weakSelf.lock();
      auto observed = weakEngine.lock();
      if (!self || !observed) return;
      Recorder& r = **self;
      if (r.engine != observed || r.locked()) return;
      if (event.type == CaptureEvent::Type::sessionError) {
        r.monitorError = event.error.empty() ? "device_unavailable" : event.error;
        return;
      }
      if (!event.device || !sessionHasDevice(*observed, event.device->uniqueID())) return;
      r.monitorError = "device_missing";
      if (event.device->mediaType() == MediaType::video) r.overlays().hideCameraPreview(r);
    });
  });
}

// A wanted device that comes back (a sound server started again, a camera
// plugged in) rebuilds a monitoring capture that had lost it.
void Recorder::watchForReturningDevices() {
  if (deviceWatch_.active()) return;
  std::weak_ptr<Recorder*> weakSelf = self_;
  deviceWatch_ = CaptureEvents::subscribe([weakSelf](const CaptureEvent& event) {
    if (event.type != CaptureEvent::Type::deviceAdded || !event.device) return;
    postMain([weakSelf, kind = event.device->mediaType(), id = event.device->uniqueID()] {
      auto self = weakSelf.lock();
      if (!self) return;
      Recorder& r = **self;
      const bool video = kind == MediaType::video;
      const bool wanted = video ? r.camera : r.microphone;
      const std::string& chosen = video ? r.cameraID : r.microphoneID;
      if (r.locked() || r.monitorError.empty() || !wanted || (!chosen.empty() && chosen != id) || r.deviceReady(kind))
        return;
      spawn([weakSelf]() -> Task<void> {
        auto again = weakSelf.lock();
        if (!again) co_return;
        try {
          co_await (*again)->prepareMonitoring(false, false);
        } catch (const std::exception& e) {
          log::info(std::string("the monitoring capture is still unavailable: ") + e.what());
        }
      });
    });
  });
}

Task<void> Recorder::prepareMonitoring(bool requestCamera, bool requestMicrophone) {
  if (locked()) co_return;
  if (camera || microphone) watchForReturningDevices();
  std::string previous = phase_;
  setPhase("preparing");
  std::exception_ptr failure;
  try {
    if (camera && requestCamera && !devices().authorized(MediaType::video, cameraID) &&
        !co_await requestAccess(MediaType::video)) {
      throw ProbeError("camera_permission");
    }
    if (microphone && requestMicrophone && !devices().authorized(MediaType::audio, microphoneID) &&
        !co_await requestAccess(MediaType::audio)) {
      throw ProbeError("microphone_permission");
    }
    const bool cameraAllowed = camera && devices().authorized(MediaType::video, cameraID);
    const bool microphoneAllowed = microphone && devices().authorized(MediaType::audio, microphoneID);
    const std::string problem = camera && !cameraAllowed           ? "camera_permission"
                                : microphone && !microphoneAllowed ? "microphone_permission"
                                                                   : "";
    monitorError = problem;
    error = problem;

    if (engine && engine->quality == quality && engine->cameraEnabled == cameraAllowed &&
        engine->microphoneEnabled == microphoneAllowed && engine->cameraID == cameraID &&
        engine->microphoneID == microphoneID && engine->session().isRunning()) {
      overlays().showCameraPreview(*this);
      setPhase(previous);
      co_return;
    }
    if (engine) {
      std::shared_ptr<Engine> old = engine;
      co_await old->setupQueue().run([e = old.get()] { e->session().stopRunning(); });
      if (engine == old) engine.reset();
    }
    // A prepared recording engine is gone: the next start prepares a new one
    // with the session's failure handler instead of recording on this one.
    if (previous == "ready") previous = "idle";
    if (cameraAllowed || microphoneAllowed) {
      std::shared_ptr<Engine> fresh = makeEngine(cameraAllowed, microphoneAllowed);
      co_await fresh->setupQueue().run([e = fresh.get()] {
        e->configureDevices();
        e->session().startRunning();
      });
      engine = fresh;
      observeMonitoring(fresh);
      std::weak_ptr<Recorder*> weakSelf = self_;
      fresh->onFailure = [weakSelf](const std::string& text) {
        if (auto self = weakSelf.lock()) (*self)->monitorError = text;
      };
    }
    overlays().showCameraPreview(*this);
    setPhase(previous);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    monitorError = errorText(failure);
    error = monitorError;
    overlays().showCameraPreview(*this);
    setPhase(previous);
    std::rethrow_exception(failure);
  }
}

std::string resultPhase(const Json& summary) {
  const Json results = summary.is_object() && summary.contains("saveResults") ? summary["saveResults"] : Json();
  if (!results.is_object()) return "failed";
  std::vector<std::string> kept;
  for (const auto& [key, value] : results.items()) {
    if (!value.is_string()) return "failed";
    if (value != "not-requested") kept.push_back(value.get<std::string>());
  }
  if (kept.empty()) return "failed";
  const auto saved = std::count(kept.begin(), kept.end(), "saved");
  if (std::size_t(saved) == kept.size()) return "saved";
  return saved > 0 ? "partial" : "failed";
}

Task<void> Recorder::prepare() {
  if (locked()) throw ProbeError("session_busy");
  setPhase("preparing");
  error.clear();
  std::exception_ptr failure;
  bool stoppedOld = false;
  try {
    // Screen capture needs no permission on X11; the stream itself refuses
    // where it cannot keep our windows out.
    if (camera && !co_await requestAccess(MediaType::video)) throw ProbeError("camera_permission");
    if (microphone && !co_await requestAccess(MediaType::audio)) throw ProbeError("microphone_permission");
    // Checked before the live preview is stopped, so a missing display leaves it running.
    if (!hasScreen(screens(), displayID)) throw ProbeError("display_missing");
    if (engine) {
      std::shared_ptr<Engine> old = engine;
      co_await old->setupQueue().run([e = old.get()] { e->session().stopRunning(); });
      stoppedOld = true;
    }
    std::shared_ptr<Engine> fresh = makeEngine(camera, microphone);
    const bool run = camera || microphone;
    co_await fresh->setupQueue().run([e = fresh.get(), run] {
      e->configureDevices();
      if (run) e->session().startRunning();
    });
    engine = fresh;
    monitorError.clear();
    observeMonitoring(fresh);
    std::weak_ptr<Recorder*> weakSelf = self_;
    fresh->onFailure = [weakSelf](const std::string& text) {
      if (auto self = weakSelf.lock()) (*self)->sessionFailed(text);
    };
    overlays().showOverlays(*this, true);
    setPhase("ready");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  setPhase("idle");
  error = errorText(failure);
  if (stoppedOld) {
    // The old engine's preview was stopped for a preparation that failed: bring it back.
    const std::string kept = error;
    try {
      co_await prepareMonitoring(false, false);
    } catch (...) {
    }
    error = kept;
  }
  std::rethrow_exception(failure);
}

void Recorder::sessionFailed(const std::string& text) {
  std::weak_ptr<Recorder*> weakSelf = self_;
  spawn([weakSelf, text]() -> Task<void> {
    auto self = weakSelf.lock();
    if (!self) co_return;
    Recorder& r = **self;
    r.error = text;
    if (r.phase_ == "recording" || r.phase_ == "paused" || r.phase_ == "starting") {
      co_await r.stop();
    } else {
      r.monitorError = text;
    }
  });
}

Task<void> Recorder::start() {
  if (locked()) throw ProbeError("session_busy");
  if (phase_ != "ready" || !engine) {
    co_await prepare();
    if (phase_ != "ready" || !engine) throw ProbeError("not_ready");
  }
  std::shared_ptr<Engine> recordingEngine = engine;
  const std::int64_t g = ++generation;
  result = Json::object();
  error.clear();
  setPhase("countdown");
  remaining = 3;
  for (int left = 2; left >= 0; --left) {
    co_await sleepFor(clock(), kNanosPerSecond);
    if (generation != g) co_return;
    remaining = left;
  }
  setPhase("starting");
  const Screen s = screen();
  const Rect rect{region.minX() - s.frame.minX(), s.frame.maxY() - region.maxY(), region.width, region.height};
  const auto [outputWidth, outputHeight] = RecordingQuality::dimensions(int(width), int(height), int(quality));
  std::exception_ptr failure;
  try {
    co_await recordingEngine->start(displayID, rect, outputWidth, outputHeight);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // A stop or a failure during the start has already moved on.
    if (phase_ == "starting" && engine == recordingEngine) setPhase("recording");
    co_return;
  }
  error = errorText(failure);
  co_await stop();
  std::rethrow_exception(failure);
}

Task<void> Recorder::stop() {
  if (!phaseIn(stoppablePhases, phase_) || !engine) co_return;
  std::shared_ptr<Engine> stopped = engine;
  setPhase("saving");
  playing = false;
  co_await stopped->stop();
  result = stopped->metadata;
  savedDirectory = stopped->directory;
  setPhase(resultPhase(result));
  observeMonitoring(stopped);
  const bool cameraLost = camera && !deviceReady(MediaType::video);
  const bool microphoneLost = microphone && !deviceReady(MediaType::audio);
  if (cameraLost || microphoneLost) {
    auto fatal = stopped->queue().sync([e = stopped.get()] { return e->fatalError; });
    monitorError = fatal.value_or("device_unavailable");
  } else {
    monitorError.clear();
  }
}

}  // namespace fv
