#pragma once
// Start-up and the run loop: the application built from the manifest, the
// set-up step, and the handlers that keep windows and the application from
// closing behind the user's back.
#include <atomic>
#include <optional>
#include <string>

#include "platform/webapp/webapp.hpp"

namespace fv::shell {

// The running application, set once by the set-up step.
extern std::atomic<webapp::App*> APP;
// While false, every exit request of the framework is refused.
extern std::atomic<bool> EXIT_ALLOWED;

// The process entry's only call: builds and runs the application; the exit status.
int run();

// The handlers the shell gives the framework.
webapp::Handlers handlers();

std::optional<std::string> setup_app(webapp::App& app);
void handle_window_event(webapp::Window& window, webapp::WindowEvent& event);
void handle_run_event(webapp::App& app, webapp::RunEvent& event);

}  // namespace fv::shell
