// folvane over the fake native module, for whole-application tests of the
// shell: the status phase starts as FOLVANE_FAKE_PHASE ("idle" without it),
// "stop" saves a recording and "cancel" ends a countdown, and every request
// is appended to FOLVANE_FAKE_LOG, one line each.
#include <cstdlib>
#include <fstream>
#include <string>

#include "native/controller/phases.hpp"
#include "shell/app.hpp"
#include "shell/fake_native.hpp"

int main() {
  static std::string phase = std::getenv("FOLVANE_FAKE_PHASE") ? std::getenv("FOLVANE_FAKE_PHASE") : "idle";
  static std::ofstream log;
  if (const char* path = std::getenv("FOLVANE_FAKE_LOG")) log.open(path, std::ios::app);
  fv::shell::fake::setReplies([](const fv::Json& request) -> std::optional<std::string> {
    if (log.is_open()) log << request.dump() << std::endl;
    const std::string action = request.is_object() ? request.value("action", "") : "";
    if (action == "stop" && fv::phaseIn(fv::stoppablePhases, phase)) phase = "saved";
    if (action == "cancel" && phase == "countdown") phase = "ready";
    const fv::Json value = action == "update" ? fv::Json::object()
                                              : fv::Json{{"phase", phase}, {"overlaysVisible", false},
                                                         {"promptVisible", false}};
    return fv::Json{{"ok", true}, {"value", value}}.dump();
  });
  return fv::shell::run();
}
