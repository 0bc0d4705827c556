/*
 * Records each call the shell makes into the native module's C entry points, and answers
 * fv_request through the function that setReplies installs. fv_request copies that function and
 * logs the request text under the mutex, then posts the rest of the work to the main thread, so a
 * reply never arrives inside the call. A request the function declines, or every request when no
 * function is set, lands in held() so a test can answer it later by hand through its context and
 * reply pointer.
 */
#include "fake_native.hpp"

#include <memory>
#include <mutex>

#include "platform/runtime/executor.hpp"

namespace fv::shell::fake {
namespace {
// Guards repliesFn and the requests() log, which fv_request reads and appends to in one step.
std::mutex mutex;
std::function<std::optional<std::string>(const Json&)> repliesFn;
fv_ui_callback_fn ui = nullptr;
fv_update_exit_fn update = nullptr;
int flushes = 0;
}  // namespace

void setReplies(std::function<std::optional<std::string>(const Json&)> replies) {
  std::lock_guard lock(mutex);
  repliesFn = std::move(replies);
}

std::vector<std::string>& requests() {
  static std::vector<std::string> r;
  return r;
}
std::vector<Held>& held() {
  static std::vector<Held> h;
  return h;
}
std::vector<std::string>& installs() {
  static std::vector<std::string> i;
  return i;
}
fv_ui_callback_fn uiCallback() { return ui; }
fv_update_exit_fn updateCallback() { return update; }
int flushPreferencesCalls() { return flushes; }

}  // namespace fv::shell::fake

using namespace fv::shell::fake;

extern "C" void fv_request(const char* json, void* context, fv_reply_fn reply) {
  std::string text = json;
  std::function<std::optional<std::string>(const fv::Json&)> fn;
  {
    std::lock_guard lock(mutex);
    fn = repliesFn;
    requests().push_back(text);
  }
  fv::postMain([text, context, reply, fn] {
    std::optional<std::string> answer;
    // The reply function gets the parsed request; a nullopt answer, or having no function at all,
    // leaves the request held instead of answered.
    if (fn) answer = fn(fv::Json::parse(text));
    if (answer) {
      reply(context, answer->c_str());
    } else {
      held().push_back({text, context, reply});
    }
  });
}

extern "C" void fv_install_ui_callback(fv_ui_callback_fn callback) {
  installs().push_back("ui_callback");
  ui = callback;
}
extern "C" void fv_start_updater(fv_update_exit_fn authorize) {
  installs().push_back("updater");
  update = authorize;
}
extern "C" int fv_relaunch_after_update(void) { return 0; }
extern "C" void fv_flush_preferences(void) { ++flushes; }
extern "C" void fv_end_capture(void) {}
