// The recording session (prepare, countdown and start, stop) and the
// monitoring capture that keeps camera and microphone live between recordings.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "native/capture/engine.hpp"
#include "native/capture/recording_quality.hpp"
#include "native/capture/session_folder.hpp"
#include "native/common/probe_error.hpp"
#include "native/controller/recorder.hpp"
#include "native/overlays/geometry.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

// Stops the engine's capture session on its set-up queue; the engine stays.
Task<void> stopCapture(std::shared_ptr<Engine> engine) {
  co_await engine->setupQueue().run([e = engine.get()] { e->session().stopRunning(); });
}

}  // namespace

bool Recorder::monitoringActive() const { return session.engine && session.engine->session().isRunning(); }

Task<std::shared_ptr<Engine>> Recorder::startEngine(DeviceChoice devices) {
  auto fresh = std::make_shared<Engine>();
  fresh->quality = int(configuration.quality);
  fresh->cameraEnabled = devices.camera;
  fresh->microphoneEnabled = devices.microphone;
  fresh->cameraID = configuration.cameraID;
  fresh->microphoneID = configuration.microphoneID;
  const bool run = devices.camera || devices.microphone;
  co_await fresh->setupQueue().run([e = fresh.get(), run] {
    e->configureDevices();
    if (run) e->session().startRunning();
  });
  co_return fresh;
}

void Recorder::connectBeauty(const std::shared_ptr<Engine>& engine) {
  std::weak_ptr<Recorder*> weakSelf = self_;
  std::weak_ptr<Engine> weakEngine = engine;
  // A copy of the mailbox shares its frame slot.
  CameraPreviewMailbox mailbox = previewMailbox_;
  // One block that the main thread waits for: the engine's first enhanced
  // frame already has the settings, and the callback is never replaced
  // while the sample queue runs it.
  engine->queue().sync([&, settings = preview.beautySettings] {
    engine->beautySettings = settings;
    engine->onCameraFrame = [mailbox, weakSelf, weakEngine](const Sample& frame) mutable {
      mailbox.submit(frame, [weakSelf, weakEngine](const Sample& newest) {
        auto self = weakSelf.lock();
        auto shown = weakEngine.lock();
        if (!self || !shown || (*self)->session.engine != shown) return;
        (*self)->overlays().presentCameraFrame(newest);
      });
    };
  });
}

void Recorder::fitCameraFrames() {
  Engine* engine = session.engine.get();
  if (!engine) return;
  const bool bubbleOnly = engineUse_ == EngineUse::monitoring && !preview.beautySettings.enabled &&
                          bubblePixels_.width >= 1 && bubblePixels_.height >= 1;
  std::optional<VideoSize> cover;
  if (bubbleOnly) cover = VideoSize{int(std::ceil(bubblePixels_.width)), int(std::ceil(bubblePixels_.height))};
  engine->session().setCameraFrameCover(cover);
}

void Recorder::useEngine(std::shared_ptr<Engine> fresh, EngineUse use) {
  session.engine = fresh;
  engineUse_ = use;
  fitCameraFrames();
  connectBeauty(fresh);
  observeMonitoring(fresh);
  std::weak_ptr<Recorder*> weakSelf = self_;
  fresh->onFailure = [weakSelf, use](const std::string& text) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (use == EngineUse::recording) {
      (*self)->sessionFailed(text);
    } else {
      (*self)->monitoring.monitorError = text;
    }
  };
}

// Nothing prompts on this desktop: asking again is looking again.
Task<bool> Recorder::requestAccess(MediaType kind) {
  co_return devices().authorized(kind, kind == MediaType::video ? configuration.cameraID : configuration.microphoneID);
}

bool Recorder::deviceReady(MediaType kind) const {
  if (!monitoringActive()) return false;
  const Engine& engine = *session.engine;
  const bool video = kind == MediaType::video;
  const bool wanted = video ? configuration.camera : configuration.microphone;
  const bool enabled = video ? engine.cameraEnabled : engine.microphoneEnabled;
  const std::string& id = video ? configuration.cameraID : configuration.microphoneID;
  const std::string& engineID = video ? engine.cameraID : engine.microphoneID;
  if (!wanted || !enabled || id != engineID) return false;
  for (const auto& input : session.engine->session().inputs()) {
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
      if (r.session.engine != observed || r.locked()) return;
      if (event.type == CaptureEvent::Type::sessionError) {
        r.monitoring.monitorError = event.error.empty() ? "device_unavailable" : event.error;
        return;
      }
      if (!event.device || !observed->session().hasDevice(event.device->uniqueID())) return;
      r.monitoring.monitorError = "device_missing";
      if (event.device->mediaType() == MediaType::video) r.overlays().hideCameraPreview();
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
      const RecordingConfiguration& c = r.configuration;
      const bool video = kind == MediaType::video;
      const bool wanted = video ? c.camera : c.microphone;
      const std::string& chosen = video ? c.cameraID : c.microphoneID;
      if (r.locked() || r.monitoring.monitorError.empty() || !wanted || (!chosen.empty() && chosen != id) ||
          r.deviceReady(kind))
        return;
      spawn([weakSelf]() -> Task<void> {
        auto again = weakSelf.lock();
        if (!again) co_return;
        try {
          co_await (*again)->prepareMonitoring();
        } catch (const std::exception& e) {
          log::info(std::string("the monitoring capture is still unavailable: ") + e.what());
        }
      });
    });
  });
}

Task<void> Recorder::prepareMonitoring(DeviceChoice ask) {
  if (locked()) co_return;
  const RecordingConfiguration& c = configuration;
  if (c.camera || c.microphone) watchForReturningDevices();
  Phase previous = phase_;
  setPhase(Phase::preparing);
  std::exception_ptr failure;
  try {
    if (c.camera && ask.camera && !devices().authorized(MediaType::video, c.cameraID) &&
        !co_await requestAccess(MediaType::video)) {
      throw ProbeError("camera_permission");
    }
    if (c.microphone && ask.microphone && !devices().authorized(MediaType::audio, c.microphoneID) &&
        !co_await requestAccess(MediaType::audio)) {
      throw ProbeError("microphone_permission");
    }
    const DeviceChoice allowed{.camera = c.camera && devices().authorized(MediaType::video, c.cameraID),
                               .microphone = c.microphone && devices().authorized(MediaType::audio, c.microphoneID)};
    const std::string problem = c.camera && !allowed.camera           ? "camera_permission"
                                : c.microphone && !allowed.microphone ? "microphone_permission"
                                                                      : "";
    monitoring.monitorError = problem;
    session.error = problem;

    const std::shared_ptr<Engine>& engine = session.engine;
    if (engine && engine->quality == c.quality && engine->cameraEnabled == allowed.camera &&
        engine->microphoneEnabled == allowed.microphone && engine->cameraID == c.cameraID &&
        engine->microphoneID == c.microphoneID && engine->session().isRunning()) {
      overlays().showCameraPreview();
      setPhase(previous);
      co_return;
    }
    if (engine) {
      std::shared_ptr<Engine> old = engine;
      co_await stopCapture(old);
      if (session.engine == old) session.engine.reset();
    }
    // A prepared recording engine is gone: the next start prepares a new one
    // with the session's failure handler instead of recording on this one.
    if (previous == Phase::ready) previous = Phase::idle;
    if (allowed.camera || allowed.microphone) {
      std::shared_ptr<Engine> fresh = co_await startEngine(allowed);
      useEngine(std::move(fresh), EngineUse::monitoring);
    }
    overlays().showCameraPreview();
    setPhase(previous);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    monitoring.monitorError = errorText(failure);
    session.error = monitoring.monitorError;
    overlays().showCameraPreview();
    setPhase(previous);
    std::rethrow_exception(failure);
  }
}

void Recorder::endCapture() {
  if (!session.engine) return;
  // A start or a stop under way still needs its engine.
  if (isBusy(phase_)) {
    log::warning("exiting while a session is busy: its capture is left running");
    return;
  }
  // A frame being enhanced while the libraries under it were torn down
  // crashed the exit.
  session.engine.reset();
}

std::string takeFailure(const Json& summary) {
  const Json fatal = summary.is_object() ? summary.value("fatalError", Json()) : Json();
  return fatal.is_string() ? fatal.get<std::string>() : std::string();
}

Phase resultPhase(const Json& summary) {
  const Json results = summary.is_object() && summary.contains("saveResults") ? summary["saveResults"] : Json();
  if (!results.is_object()) return Phase::failed;
  std::vector<std::string> kept;
  for (const auto& [key, value] : results.items()) {
    if (!value.is_string()) return Phase::failed;
    if (value != "not-requested") kept.push_back(value.get<std::string>());
  }
  if (kept.empty()) return Phase::failed;
  const auto saved = std::count(kept.begin(), kept.end(), "saved");
  if (std::size_t(saved) == kept.size()) return Phase::saved;
  return saved > 0 ? Phase::partial : Phase::failed;
}

Task<void> Recorder::prepare() {
  if (locked()) throw ProbeError("session_busy");
  setPhase(Phase::preparing);
  session.error.clear();
  std::exception_ptr failure;
  bool stoppedOld = false;
  try {
    const RecordingConfiguration& c = configuration;
    // Screen capture needs no permission on X11; the stream itself refuses
    // where it cannot keep our windows out.
    if (c.camera && !co_await requestAccess(MediaType::video)) throw ProbeError("camera_permission");
    if (c.microphone && !co_await requestAccess(MediaType::audio)) throw ProbeError("microphone_permission");
    // Checked before the live preview is stopped, so a missing display leaves it running.
    if (!hasScreen(screens(), c.displayID)) throw ProbeError("display_missing");
    if (session.engine) {
      co_await stopCapture(session.engine);
      stoppedOld = true;
    }
    std::shared_ptr<Engine> fresh = co_await startEngine({.camera = c.camera, .microphone = c.microphone});
    monitoring.monitorError.clear();
    useEngine(std::move(fresh), EngineUse::recording);
    overlays().showOverlays(true);
    setPhase(Phase::ready);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  setPhase(Phase::idle);
  session.error = errorText(failure);
  if (stoppedOld) {
    // The old engine's preview was stopped for a preparation that failed: bring it back.
    const std::string kept = session.error;
    try {
      co_await prepareMonitoring();
    } catch (...) {
      log::warning("the live preview did not come back after a failed preparation: " +
                   errorText(std::current_exception()));
    }
    session.error = kept;
  }
  std::rethrow_exception(failure);
}

void Recorder::sessionFailed(const std::string& text) {
  std::weak_ptr<Recorder*> weakSelf = self_;
  spawn([weakSelf, text]() -> Task<void> {
    auto self = weakSelf.lock();
    if (!self) co_return;
    Recorder& r = **self;
    r.session.error = text;
    if (phaseIn(phase::stoppable, r.phase_)) {
      co_await r.stop();
    } else {
      r.monitoring.monitorError = text;
    }
  });
}

Task<void> Recorder::start() {
  if (locked()) throw ProbeError("session_busy");
  if (phase_ != Phase::ready || !session.engine) {
    co_await prepare();
    if (phase_ != Phase::ready || !session.engine) throw ProbeError("not_ready");
  }
  std::shared_ptr<Engine> recordingEngine = session.engine;
  // Resolved again now, not only when it was chosen: refused before the
  // countdown rather than after it.
  checkOutputFolder(configuration.artifacts);
  const std::int64_t g = ++session.generation;
  session.result = Json::object();
  session.error.clear();
  setPhase(Phase::countdown);
  session.remaining = 3;
  for (int left = 2; left >= 0; --left) {
    co_await sleepFor(clock(), kNanosPerSecond);
    if (session.generation != g) co_return;
    session.remaining = left;
  }
  setPhase(Phase::starting);
  const RecordingConfiguration& c = configuration;
  const Screen s = screen();
  const Rect& region = capture.region;
  const Rect rect{region.minX() - s.frame.minX(), s.frame.maxY() - region.maxY(), region.width, region.height};
  const auto [outputWidth, outputHeight] = RecordingQuality::dimensions(int(c.width), int(c.height), int(c.quality));
  // The folder as it stands now: it may have changed since the preparation.
  recordingEngine->outputFolder = c.artifacts;
  std::exception_ptr failure;
  try {
    co_await recordingEngine->start(c.displayID, rect, outputWidth, outputHeight);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // A stop or a failure during the start has already moved on.
    if (phase_ == Phase::starting && session.engine == recordingEngine) setPhase(Phase::recording);
    co_return;
  }
  // A stop that came during the start has ended the session: it ends as
  // that stop, not as a failure of the start.
  if (errorText(failure) == Engine::kStartInterrupted) co_return;
  session.error = errorText(failure);
  co_await stop();
  std::rethrow_exception(failure);
}

Task<void> Recorder::stop() {
  if (!phaseIn(phase::stoppable, phase_) || !session.engine) co_return;
  std::shared_ptr<Engine> stopped = session.engine;
  setPhase(Phase::saving);
  prompter.playing = false;
  co_await stopped->stop();
  session.result = stopped->metadata;
  session.savedDirectory = stopped->directory;
  // Only a failure of the take sets the error, and its own last word on it
  // wins (where a vanished folder's recording went, say); a file that was
  // not saved says why in the results alone.
  const Phase ended = resultPhase(session.result);
  if (const std::string failure = takeFailure(session.result); !failure.empty()) session.error = failure;
  setPhase(ended);
  observeMonitoring(stopped);
  // The engine goes on as the monitoring capture.
  if (session.engine == stopped) {
    engineUse_ = EngineUse::monitoring;
    fitCameraFrames();
  }
  const bool cameraLost = configuration.camera && !deviceReady(MediaType::video);
  const bool microphoneLost = configuration.microphone && !deviceReady(MediaType::audio);
  if (cameraLost || microphoneLost) {
    auto fatal = stopped->queue().sync([e = stopped.get()] { return e->fatalError; });
    monitoring.monitorError = fatal.value_or("device_unavailable");
  } else {
    monitoring.monitorError.clear();
  }
}

}  // namespace fv
