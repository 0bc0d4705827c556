#pragma once
// The module functions behind the updater's C entry points.
#include <string>

#include "native/controller/entry.h"
#include "native/updates/folvane_updater.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

// The process's quit guard (the shell's); both hooks do nothing where none
// is installed, as in fvreq.
UpdateQuitHooks processQuitGuard();
// The update operation of the controller's action "update".
Task<Json> updateRequest(std::string operation);
// Gives the controller the shared updater and starts it.
void startUpdater(fv_update_exit_fn authorize);
// After the main loop: 0 when nothing was installed, 1 when the updated
// program could not be started (said on standard error); else it runs in
// place of this one.
int relaunchAfterUpdate();

}  // namespace fv
