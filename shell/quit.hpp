#pragma once
// The ways out: the settings section quit, the confirmed quit, and the ends
// that the quit guard lets through.
#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

// Opens the settings at the section quit.
Task<Json> request_exit(webapp::App& app);
// The same, started in the background; a failure is only logged.
void openQuitSection(webapp::App& app);
// The confirmed quit: refused with "session_busy" while a session is busy.
Task<Json> quit_app(webapp::App& app);

// Ends the process through the main loop's end.
void endNow(webapp::App& app);
// The system will not wait: a busy session is stopped so that its movies are
// finished, then the process ends as a confirmed quit does, busy or not.
void endInsisted(webapp::App& app);

}  // namespace fv::shell
