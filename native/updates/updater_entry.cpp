// The updater's entry points and its wiring to the controller, the quit
// guard, the running program and the engine.
#include <cstdio>

#include "native/controller/entry.h"
#include "native/controller/recorder.hpp"
#include "native/updates/folvane_updater.hpp"
#include "native/updates/updater_entry.hpp"
#include "platform/defaults/preferences.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/quit_guard.hpp"

namespace fv {
namespace {

// The controller's "update" action, answered by the shared updater.
class SharedUpdater final : public UpdateService {
 public:
  Task<Json> request(std::string operation) override { return updateRequest(std::move(operation)); }
};

}  // namespace

UpdateQuitHooks processQuitGuard() { return {allowQuit, revokeUpdateQuit}; }

FolvaneUpdater& FolvaneUpdater::shared() {
  static FolvaneUpdater* updater = [] {
    Services s;
    s.host = makeRecorderUpdateHost(Recorder::shared());
    s.info = runningAppInfo();
    s.quit = processQuitGuard();
    UpdateHost& host = *s.host;
    AppInfo info = s.info;
    s.engine = [info, &host](selfupdate::Driver& driver) {
      return selfupdate::makeEngine(updateEngineSettings(info, [&host] { return host.language(); }), driver);
    };
    return new FolvaneUpdater(std::move(s));
  }();
  return *updater;
}

Task<Json> updateRequest(std::string operation) { return FolvaneUpdater::shared().action(std::move(operation)); }

void startUpdater(fv_update_exit_fn authorize) {
  Recorder::shared().setUpdater(std::make_unique<SharedUpdater>());
  std::function<void(std::int32_t)> exit;
  if (authorize) exit = [authorize](std::int32_t allow) { authorize(allow); };
  FolvaneUpdater::shared().start(std::move(exit));
}

int relaunchAfterUpdate() {
  // exec runs no exit handlers: the preferences are written first.
  if (selfupdate::relaunchPending()) Preferences::standard().flush();
  if (auto failure = selfupdate::relaunchIfInstalled()) {
    log::error(*failure);
    std::fprintf(stderr, "folvane: %s\n", failure->c_str());
    return 1;
  }
  return 0;
}

}  // namespace fv

extern "C" void fv_start_updater(fv_update_exit_fn authorize) { fv::startUpdater(authorize); }

extern "C" int fv_relaunch_after_update(void) { return fv::relaunchAfterUpdate(); }
