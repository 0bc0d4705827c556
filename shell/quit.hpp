#pragma once
// The ways out: the settings section quit, and the confirmed quit.
#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

Task<Json> request_exit(webapp::App& app);
Task<Json> quit_app(webapp::App& app);

}  // namespace fv::shell
