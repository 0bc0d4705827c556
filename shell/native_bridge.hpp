#pragma once
// The shell's side of the native module's C entry points: requests out
// through fv_request, replies back through reply, and the callbacks the
// native module calls.
#include <cstddef>
#include <cstdint>

#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"

namespace fv::shell {

// Sends a request to the native module and waits for its reply: the reply's
// "value" when "ok" is true, otherwise a CommandError with its "error" text,
// "native_error", "native_empty_reply", the JSON reader's message or
// "channel closed". Main thread; requests reach fv_request in call order.
Task<Json> native_request(Json request);

// The status record: native_request({"action": "status"}).
Task<Json> requestStatus();

// The reply text's outcome: the JSON value it holds, or a CommandError.
Json readReply(const char* text);
// The envelope's value, or a CommandError.
Json settleReply(const Json& reply);

// Ends every request still waiting with "channel closed".
void closePendingRequests();
std::size_t pendingRequests();

// The C callbacks given to the native module; each may be called from any
// thread and returns without waiting.
void reply(void* context, const char* text);
void request_native_settings(const char* section);
void request_native_quit();
void authorize_update_exit(std::int32_t flag);
// How a termination request that passes the quit guard ends the process:
// at once (0) or, when the system insists (1), after a busy session stopped.
void end_native_quit(std::int32_t insisting);
// Nonzero while the settings window shows the quit section.
std::int32_t quit_section_showing();

}  // namespace fv::shell
