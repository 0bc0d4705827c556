// The recording session (prepare, countdown and start, stop) and the
// monitoring capture that keeps camera and microphone live between recordings.
#include <exception>

#include "native/controller/probe_error.hpp"
#include "native/controller/recorder.hpp"
#include "platform/json/json.hpp"

namespace fv {
namespace {

std::string textOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "internal_error";
  }
}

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

Task<void> Recorder::prepareMonitoring(bool requestCamera, bool requestMicrophone) {
  if (locked()) co_return;
  const std::string previous = phase_;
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
    monitorError = textOf(failure);
    error = monitorError;
    overlays().showCameraPreview(*this);
    setPhase(previous);
    std::rethrow_exception(failure);
  }
}

}  // namespace fv
