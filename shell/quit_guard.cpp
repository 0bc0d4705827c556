// Until the quit guard exists, installing it keeps nothing and allowing the
// quit has nothing to open: the operating system's termination requests end
// the process as they always do.
#include "native/controller/entry.h"

extern "C" void fv_install_quit_guard(fv_quit_request_fn) {}

extern "C" void fv_allow_quit(void) {}
