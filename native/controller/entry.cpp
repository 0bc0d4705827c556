// The C entry points of the native module.
#include "entry.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "native/controller/entry_internal.hpp"
#include "native/common/probe_error.hpp"
#include "native/controller/recorder.hpp"
#include "platform/defaults/preferences.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/task.hpp"

namespace fv {
namespace {

// Parses the text, requires a JSON object, awaits the recorder's answer and wraps it as
// {"ok":true,"value":...}. Any exception from reading or from the request becomes
// {"ok":false,"error":text}, with the text passed through repairUtf8 so the envelope can still be
// written. reply is called once, after the try block, whichever way it ended.
Task<void> handle(Recorder* recorder, std::string text, void* context, fv_reply_fn reply) {
  Json envelope;
  try {
    Json request = readJson(text);
    if (!request.is_object()) throw ProbeError("invalid_request");
    Json value = co_await recorder->request(std::move(request));
    envelope = {{"ok", true}, {"value", std::move(value)}};
  } catch (...) {
    envelope = {{"ok", false}, {"error", repairUtf8(errorText(std::current_exception()))}};
  }
  // If the envelope cannot be written (a NaN value does this, as the tests show), the literal "{}"
  // is sent, so the caller still gets exactly one reply.
  const std::string written = writeJson(envelope).value_or("{}");
  reply(context, written.c_str());
}

// The function-local static is built on first use and starts out returning Recorder::shared().
RecorderProvider& provider() {
  static RecorderProvider p = [] { return &Recorder::shared(); };
  return p;
}

}  // namespace

// An empty provider puts the default back, which is how a test's TearDown that passes nullptr
// restores the shared recorder.
void setRecorderProvider(RecorderProvider p) { provider() = p ? std::move(p) : [] { return &Recorder::shared(); }; }

void fvRequest(const char* json, void* context, fv_reply_fn reply) {
  // A byte beyond what the reader takes is enough for it to refuse the text;
  // the rest is never copied.
  const std::size_t length = json ? strnlen(json, kMaxJsonTextBytes + 1) : 0;
  // Repairing and copying happen on the caller's thread, so the caller may free json as soon as
  // this returns. The provider is read and the coroutine spawned only inside the posted task, so
  // every reply is made on the main thread.
  std::string text = repairUtf8(std::string_view(json ? json : "", length));
  postMain([text = std::move(text), context, reply]() mutable {
    spawn(handle(provider()(), std::move(text), context, reply));
  });
}

void installUICallback(fv_ui_callback_fn callback) {
  // Unlike fvRequest, this reads the provider on the calling thread. The lambda hands the word
  // over as c_str(), valid only for the length of the call.
  Recorder& recorder = *provider()();
  if (!callback) {
    recorder.uiCallback = nullptr;
    return;
  }
  recorder.uiCallback = [callback](const std::string& word) { callback(word.c_str()); };
}

}  // namespace fv

extern "C" void fv_request(const char* json, void* context, fv_reply_fn reply) { fv::fvRequest(json, context, reply); }

extern "C" void fv_install_ui_callback(fv_ui_callback_fn callback) { fv::installUICallback(callback); }

extern "C" void fv_end_capture(void) { fv::provider()()->endCapture(); }

extern "C" void fv_flush_preferences(void) {
  fv::Preferences& preferences = fv::Preferences::standard();
  // A failed flush is only logged; the caller gets no result.
  if (!preferences.flush()) fv::log::warning("the preferences were not written: " + preferences.lastError());
}
