// Until the updater exists, starting it does nothing: the update status
// stays "unavailable".
#include "native/controller/entry.h"

extern "C" void fv_start_updater(fv_update_exit_fn) {}
