#pragma once
// The recording controller: one object per process, on the main thread. Every
// native action goes through request(); every result but the update status
// is snapshot().
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native/capture/engine.hpp"
#include "native/controller/phases.hpp"
#include "native/controller/services.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/desktop/screens.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

struct BeautySettings {
  bool enabled = false;
  float smoothing = 0, slim = 0, front = 0, left = 0, right = 0;  // 0 to 1

  // Strengths above 100 count as 100; negative, non-finite or non-numeric as 0.
  static BeautySettings fromJson(const Json& percent);
  Json json() const;  // the percent form, 0 to 100
};

class Recorder {
 public:
  struct Services {
    std::unique_ptr<OverlayHost> overlays;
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
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Task<Json> request(Json request);
  Json snapshot();

  void persistLayout();
  void persistConfiguration();

  // Phases and locking.
  const std::string& phase() const { return phase_; }
  void setPhase(const std::string& phase);
  bool locked() const { return updateGate.reserved || isBusy(phase_); }
  bool reserveUpdateInstallation();
  void releaseUpdateInstallation() { updateGate.release(); }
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
  Task<void> prepareMonitoring(bool requestCamera, bool requestMicrophone);
  bool deviceReady(MediaType kind) const;
  void observeMonitoring(const std::shared_ptr<Engine>& engine);

  OverlayHost& overlays() { return *services_.overlays; }
  DeviceDirectory& devices() { return *services_.devices; }
  PreferenceStore& preferences() { return *services_.preferences; }
  Clock& clock() { return *services_.clock; }

  // Store and requests.
  std::function<void(const std::string&)> uiCallback;
  std::optional<Json> menuSelection;
  bool restoredSession = false;

  // Recording configuration.
  std::int64_t quality = 1080;
  std::int64_t width = 1080;
  std::int64_t height = 1920;
  bool camera = false;
  bool microphone = false;
  std::string cameraID;
  std::string microphoneID;
  std::uint32_t displayID = 0;
  std::filesystem::path artifacts;  // the output folder

  // Session. Engines are held and released on the main thread only.
  std::shared_ptr<Engine> engine;
  std::string error;
  std::int64_t remaining = 0;
  std::int64_t generation = 0;
  Json result = Json::object();
  std::optional<std::filesystem::path> savedDirectory;
  UpdateInstallationGate updateGate;

  // Monitoring and devices.
  std::string monitorError;
  Json deviceCatalog = Json::object();
  std::optional<Nanos> catalogDate;  // none: never built

  // Camera bubble.
  Rect previewRect;
  bool mirror = false;
  std::string previewShape = "square";
  std::string previewLayout = "small";
  std::string previewPosition = "bottom-right";
  BeautySettings beautySettings;

  // Capture region.
  bool overlaysVisible = false;
  Rect region;

  // Prompter.
  bool promptStarted = false;
  bool promptVisible = false;
  double promptOpacity = 1.0;
  std::optional<Rect> storedPromptFrame;
  bool playing = false;
  double speed = 24.0;
  double fontSize = 32.0;

  // Interface.
  std::string language = "zh-CN";
  std::string theme = "light";

 private:
  void readPreferences();
  Task<Json> dispatch(const Json& request);
  Task<void> deviceMenu(const std::string& kind, std::optional<std::vector<double>> anchor);
  std::vector<MenuItem> makeDeviceMenu(const std::string& kind);
  void refreshDevices();
  // The monitoring rebuild to run afterwards: (ask camera, ask microphone).
  std::optional<std::pair<bool, bool>> configure(const Json& request);
  void preview(const Json& request);
  void prompt(const Json& request);

  Task<bool> requestAccess(MediaType kind);
  void sessionFailed(const std::string& text);
  std::shared_ptr<Engine> makeEngine(bool cameraOn, bool microphoneOn) const;
  void watchForReturningDevices();

  Services services_;
  std::string phase_ = "idle";
  CaptureEvents::Subscription monitorSubscription_;
  CaptureEvents::Subscription deviceWatch_;
  // Lets callbacks that outlive a request find out whether the controller does.
  std::shared_ptr<Recorder*> self_ = std::make_shared<Recorder*>(this);
};

// The phase a stopped session ends in, from its summary's "saveResults".
std::string resultPhase(const Json& summary);

// The default output folder: "Folvane" in the user's videos folder.
std::filesystem::path defaultArtifacts();

}  // namespace fv
