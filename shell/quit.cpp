#include "quit.hpp"

#include <string>

#include "app.hpp"
#include "errors.hpp"
#include "native/controller/entry.h"
#include "native/controller/phases.hpp"
#include "native_bridge.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/log.hpp"
#include "settings.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

namespace {

// How long the insisting end tries to settle a busy session, and how often
// it looks again. A kill follows soon anyway; this bounds a session that
// never settles.
constexpr Nanos kSettleLimit = 60 * kNanosPerSecond;
constexpr Nanos kSettlePoll = 100 * kNanosPerMilli;

// A missing phase, or one that is no text, counts as not busy.
std::string phaseOf(const Json& status) { return param::text(status, "phase").value_or(""); }

// Built outside the coroutines: GCC 12 mishandles braced lists of string
// literals inside one.
Json action(const char* name) { return Json{{"action", name}}; }
Json beforeQuitRequest() { return Json{{"action", "update"}, {"operation", "before-quit"}}; }

// Both stores written, both guards opened, the exit asked for. The quit
// guard opens before the exit request is handled: both go through the main
// queue in this order.
void letGo(webapp::App& app) {
  window_preferences::flush();
  fv_flush_preferences();
  EXIT_ALLOWED.store(true);
  postMain([&app] {
    fv_allow_quit();
    app.requestExit(0);
  });
}

// Until no session is busy: "stop" while it records, "cancel" in the
// countdown, waiting while it prepares or saves. Gives up at the deadline.
Task<void> settleSession(Nanos deadline) {
  Clock& clock = hostClock();
  while (clock.now() < deadline) {
    std::string phase;
    try {
      const Json status = co_await requestStatus();
      phase = phaseOf(status);
    } catch (const std::exception& e) {
      log::warning(std::string("the status is unknown; ending without stopping the session: ") + e.what());
      co_return;
    }
    if (!isBusy(phase)) co_return;
    try {
      if (phaseIn(stoppablePhases, phase)) {
        co_await native_request(action("stop"));
      } else if (phase == "countdown") {
        co_await native_request(action("cancel"));
      }
    } catch (const std::exception& e) {
      log::warning("ending the " + phase + " session failed: " + e.what());
    }
    co_await sleepFor(clock, kSettlePoll);
  }
  log::warning("a session was still busy when the insisting end gave up waiting for it");
}

}  // namespace

Task<Json> request_exit(webapp::App& app) { co_return co_await show_settings(app, "quit", std::nullopt); }

void openQuitSection(webapp::App& app) { openSettingsSection(app, "quit"); }

Task<Json> quit_app(webapp::App& app) {
  const Json status = co_await requestStatus();
  if (isBusy(phaseOf(status))) throw CommandError("session_busy");
  co_await native_request(beforeQuitRequest());
  // A session started from another window meanwhile is not cut off.
  const Json again = co_await requestStatus();
  if (isBusy(phaseOf(again))) throw CommandError("session_busy");
  letGo(app);
  co_return nullptr;
}

void endNow(webapp::App& app) {
  EXIT_ALLOWED.store(true);
  app.requestExit(0);
}

void endInsisted(webapp::App& app) {
  log::info("the system insists on ending folvane");
  spawn([&app]() -> Task<void> {
    const Nanos deadline = hostClock().now() + kSettleLimit;
    co_await settleSession(deadline);
    try {
      co_await native_request(beforeQuitRequest());
    } catch (const std::exception& e) {
      log::warning(std::string("the updater did not settle before the end: ") + e.what());
    }
    // A "start" from another window may have come in the meantime.
    co_await settleSession(deadline);
    letGo(app);
  });
}

}  // namespace fv::shell
