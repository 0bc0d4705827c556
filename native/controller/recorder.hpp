#pragma once
// The recording controller: one object per process, on the main thread. Every
// native action goes through request(); every result but the update status
// is snapshot().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/capture/camera_preview_mailbox.hpp"
#include "native/controller/menus.hpp"
#include "native/overlays/overlay_host.hpp"
#include "native/controller/phases.hpp"
#include "native/controller/services.hpp"
#include "native/controller/state.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/desktop/screens.hpp"
#include "platform/json/json.hpp"
#include "platform/media/capture_events.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

class Arguments;

// The camera and the microphone, each on or off: the devices an engine
// opens, or the devices whose access may be asked for.
struct DeviceChoice {
  bool camera = false;
  bool microphone = false;
};

class Recorder {
 public:
  struct Services {
    OverlayFactory overlays;  // headless when empty
    std::unique_ptr<UpdateService> updater;
    std::unique_ptr<MenuHost> menus;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<DeviceDirectory> devices;
    std::unique_ptr<PreferenceStore> preferences;  // in memory when null
    std::function<std::string()> appearance;       // "light" or "dark"; light when null
    Clock* clock = nullptr;  // countdown and catalog timing; the host clock when null
  };

  static Recorder& shared();
  Recorder();
  explicit Recorder(Services services);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Task<Json> request(Json request);
  Json snapshot();
  // The updater answering the action "update".
  void setUpdater(std::unique_ptr<UpdateService> updater) { services_.updater = std::move(updater); }

  void persistLayout();
  void persistConfiguration();
  // The process is about to exit: the engine goes, its threads joined.
  void endCapture();

  // Phases and locking. Every assignment re-applies the lock to the panels.
  Phase phase() const { return phase_; }
  void setPhase(Phase phase);
  bool locked() const { return updateGate_.reserved || isBusy(phase_); }
  bool reserveUpdateInstallation();
  void releaseUpdateInstallation() { updateGate_.release(); }
  bool updateInstallationStillSafe() const;

  void sendUIWord(const std::string& word) const;

  // The screens now, and the choices over them.
  ScreenList screens() const { return systemScreens(); }
  Screen screen() const;
  Screen bestScreenFor(const Rect& rect) const;
  UIRect uiRect(const Rect& rect) const;

  // An engine exists and its capture session runs.
  bool monitoringActive() const;

  // The recording session and the monitoring capture between recordings.
  Task<void> prepare();
  Task<void> start();
  Task<void> stop();
  // Keeps, rebuilds or drops the monitoring capture; access is asked for
  // only for the devices in `ask`.
  Task<void> prepareMonitoring(DeviceChoice ask = {});
  bool deviceReady(MediaType kind) const;

  PreferenceStore& preferences() { return *services_.preferences; }

  std::function<void(const std::string&)> uiCallback;
  bool restoredSession = false;

  RecordingConfiguration configuration;
  SessionState session;
  MonitoringState monitoring;
  PreviewSettings preview;
  CaptureRegion capture;
  PrompterSettings prompter;
  InterfaceSettings interface;

 private:
  struct Action;
  class Port;
  enum class EngineUse { recording, monitoring };

  OverlayHost& overlays() { return *overlays_; }
  DeviceDirectory& devices() { return *services_.devices; }
  Clock& clock() { return *services_.clock; }

  static const std::vector<Action>& actions();
  // Stored preferences beyond the layout and the configuration.
  void readPreferences();
  void persistPreview();
  void setOutputSize(std::int64_t width, std::int64_t height);
  std::string script() const;
  void storeScript(const std::string& text);

  Task<Json> dispatch(const Json& request);

  // Actions with more than a few steps.
  Task<void> restoreSession();
  Task<void> showArea();
  void moveOverlay(const Arguments& args);
  void setRegion(const Arguments& args);
  Task<void> configure(const Arguments& args);
  void setPreview(const Arguments& args);
  void setPrompt(const Arguments& args);

  // The device and preview menus.
  std::vector<MenuItem> makeDeviceMenu(MenuKind kind);
  Task<void> deviceMenu(MenuKind kind, std::optional<std::vector<double>> anchor);
  void cameraSettings(std::optional<UIRect> anchor);

  void refreshDevices();
  bool readyAndListed(MediaType kind);

  Task<bool> requestAccess(MediaType kind);
  // A new engine for the configuration with these devices, configured and,
  // with a device, running.
  Task<std::shared_ptr<Engine>> startEngine(DeviceChoice devices);
  // Makes it the current engine, observed, its failures routed by its use.
  void useEngine(std::shared_ptr<Engine> engine, EngineUse use);
  void observeMonitoring(const std::shared_ptr<Engine>& engine);
  void watchForReturningDevices();
  // Hands a new engine the enhancement settings and routes its camera
  // frames to the bubble (waiting for its sample queue).
  void connectBeauty(const std::shared_ptr<Engine>& engine);
  // While the bubble alone takes the current engine's camera frames (no
  // recording prepared, the enhancement off), they are made only as large
  // as the bubble shows them; otherwise whole.
  void fitCameraFrames();
  void sessionFailed(const std::string& text);

  Services services_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<OverlayHost> overlays_;
  Phase phase_ = Phase::idle;
  UpdateInstallationGate updateGate_;
  CaptureEvents::Subscription monitorSubscription_;
  CaptureEvents::Subscription deviceWatch_;
  CameraPreviewMailbox previewMailbox_;
  EngineUse engineUse_ = EngineUse::monitoring;  // of session.engine
  Size bubblePixels_;                             // the bubble's picture on the screen; empty before it shows
  // Lets callbacks that outlive a request find out whether the controller does.
  std::shared_ptr<Recorder*> self_ = std::make_shared<Recorder*>(this);
};

// The phase a stopped session ends in, from its summary's "saveResults".
Phase resultPhase(const Json& summary);

// The failure that ended a stopped take, from its summary; "" when none did.
std::string takeFailure(const Json& summary);

}  // namespace fv
