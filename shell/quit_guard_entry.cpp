// The quit guard's C entry points, over the process's guard.
#include "native/controller/entry.h"
#include "platform/runtime/quit_guard.hpp"

// Adapts the C callbacks to the process's quit guard: a null request callback does nothing, and
// the end callback gets 1 for an insisting end and 0 otherwise.
extern "C" void fv_install_quit_guard(fv_quit_request_fn request_quit) {
  fv::installQuitGuard([request_quit] {
    if (request_quit) request_quit();
  });
}

extern "C" void fv_install_quit_end(fv_quit_end_fn end, fv_quit_showing_fn showing) {
  // Without an end callback nothing is installed; a null showing callback reads as the quit
  // section not showing.
  if (!end) return;
  fv::installQuitEnding({[end](fv::QuitEnd how) { end(how == fv::QuitEnd::insisting ? 1 : 0); },
                         [showing] { return showing && showing() != 0; }});
}

extern "C" void fv_allow_quit(void) { fv::allowQuit(); }
