#include "quit.hpp"

#include "app.hpp"
#include "errors.hpp"
#include "native/controller/entry.h"
#include "native_bridge.hpp"
#include "settings.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

namespace {
// A missing phase, or one that is no text, counts as not busy.
bool sessionBusy(const Json& status) {
  const std::string phase = param::text(status, "phase").value_or("");
  for (const char* busy : {"preparing", "countdown", "starting", "recording", "paused", "saving"}) {
    if (phase == busy) return true;
  }
  return false;
}

// Built outside the coroutine: GCC 12 mishandles braced lists of string
// literals inside one.
Json statusRequest() { return Json{{"action", "status"}}; }
Json beforeQuitRequest() { return Json{{"action", "update"}, {"operation", "before-quit"}}; }
}  // namespace

Task<Json> request_exit(webapp::App& app) { co_return co_await show_settings(app, "quit", std::nullopt); }

Task<Json> quit_app(webapp::App& app) {
  const Json status = co_await native_request(statusRequest());
  if (sessionBusy(status)) throw CommandError("session_busy");
  co_await native_request(beforeQuitRequest());
  window_preferences::flush();
  EXIT_ALLOWED.store(true);
  // The quit guard opens before the exit request is handled.
  postMain([&app] {
    fv_allow_quit();
    app.requestExit(0);
  });
  co_return nullptr;
}

}  // namespace fv::shell
