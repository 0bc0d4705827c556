// Interim entry points: every request is answered, none is understood yet.
#include "entry.h"

#include <memory>
#include <string>

#include "platform/json/json.hpp"
#include "platform/runtime/executor.hpp"

extern "C" void fv_request(const char* json, void* context, fv_reply_fn reply) {
  auto text = std::make_shared<std::string>(fv::repairUtf8(json));
  fv::postMain([text, context, reply] { reply(context, "{\"ok\":false,\"error\":\"unknown_action\"}"); });
}

extern "C" void fv_install_ui_callback(fv_ui_callback_fn) {}
