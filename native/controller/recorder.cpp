// The controller object: its services, its phase and the update gate.
#include "recorder.hpp"

#include "native/common/probe_error.hpp"
#include "native/controller/overlay_port.hpp"
#include "native/overlays/geometry.hpp"
#include "platform/defaults/preferences.hpp"
#include "platform/desktop/appearance.hpp"

namespace fv {

Recorder& Recorder::shared() {
  // Lives as long as the process, over the user's stored preferences.
  static Recorder* recorder = [] {
    Services services;
    services.preferences = makeStoredPreferences(Preferences::standard());
    services.appearance = systemAppearance;
    services.workspace = makeDesktopWorkspace();
    services.devices = makeSystemDeviceDirectory();
    return new Recorder(std::move(services));
  }();
  return *recorder;
}

Recorder::Recorder() : Recorder(Services{}) {}

// port_ is built in the initializer list because the overlay factory in the body needs it.
Recorder::Recorder(Services services) : services_(std::move(services)), port_(std::make_unique<Port>(*this)) {
  overlays_ = services_.overlays ? services_.overlays(*port_) : makeHeadlessOverlays(*port_);
  if (!services_.updater) services_.updater = makeInertUpdater();
  if (!services_.menus) services_.menus = makeInertMenus();
  if (!services_.workspace) services_.workspace = makeInertWorkspace();
  if (!services_.devices) services_.devices = makeEmptyDeviceDirectory();
  if (!services_.clock) services_.clock = &hostClock();
  if (!services_.preferences) services_.preferences = makeMemoryPreferences();
  // Runs last, once every service is present, since it reads preferences, the appearance and the
  // screens.
  readPreferences();
}

Recorder::~Recorder() = default;

// Applies the lock, the shades and the prompt interaction again even when the phase is unchanged.
// This way a lock taken by the update gate reaches the panels on the next assignment.
void Recorder::setPhase(Phase phase) {
  phase_ = phase;
  overlays().applyLocked(locked());
  overlays().updateShades();
  overlays().updatePromptInteraction();
}

bool Recorder::reserveUpdateInstallation() { return updateGate_.reserve(phase_); }

bool Recorder::updateInstallationStillSafe() const {
  // Checks the phase again, since setPhase can move into a busy phase after the reservation.
  return updateGate_.reserved && phaseIn(phase::updateSafe, phase_);
}

void Recorder::sendUIWord(const std::string& word) const {
  if (uiCallback) uiCallback(word);
}

Screen Recorder::screen() const { return screenFor(screens(), configuration.displayID); }

Screen Recorder::bestScreenFor(const Rect& rect) const { return bestScreen(screens(), configuration.displayID, rect); }

UIRect Recorder::uiRect(const Rect& rect) const { return toUIRect(rect, screens()); }

Task<Json> Recorder::request(Json request) {
  // While an update is reserved, every action except status and update is refused with
  // session_busy, including a request with no action.
  if (updateGate_.reserved) {
    std::string action = param::text(request, "action").value_or("");
    if (action != "status" && action != "update") throw ProbeError("session_busy");
  }
  co_return co_await dispatch(request);
}

}  // namespace fv
