/*
 * Carries JSON requests from the shell to the native module, and routes the module's replies and
 * UI callbacks back. native_request writes the request as text, registers a Completion under a
 * fresh integer key, hands that key to fv_request as the context, and suspends. reply takes the
 * key's entry out of the registry, reads the text, and resolves the entry with either the JSON or
 * an error string; native_request then turns that into a value or a CommandError.
 * closePendingRequests empties the registry and resolves each waiter as Closed, and the other
 * callbacks reach the application through APP and return early when there is none.
 */
#include "native_bridge.hpp"

#include <mutex>
#include <unordered_map>
#include <variant>

#include "app.hpp"
#include "errors.hpp"
#include "native/controller/entry.h"
#include "quit.hpp"
#include "settings.hpp"
#include "window_preferences.hpp"

namespace fv::shell {
namespace {

// Outcome alternatives: Closed when closePendingRequests ended the wait, the parsed reply text, or
// the error text from reading it.
struct Closed {};
using Outcome = std::variant<Closed, Json, std::string>;

// The contexts handed to fv_request are keys of this registry, never
// pointers: a stray or repeated reply finds no entry and is ignored.
std::mutex registryMutex;
std::unordered_map<std::uintptr_t, Completion<Outcome>>& registry() {
  // Allocated once and never deleted, so the map is never destroyed during static destruction
  // while a late reply might still look it up.
  static auto* entries = new std::unordered_map<std::uintptr_t, Completion<Outcome>>();
  return *entries;
}
// Starts at 1 and only grows under registryMutex, so each request gets a distinct key and 0 is
// never handed out.
std::uintptr_t nextContext = 1;

// Erases the entry as it returns it, so a second reply with the same key gets nullopt and does
// nothing.
std::optional<Completion<Outcome>> take(std::uintptr_t key) {
  std::lock_guard lock(registryMutex);
  auto it = registry().find(key);
  if (it == registry().end()) return std::nullopt;
  auto done = std::move(it->second);
  registry().erase(it);
  return done;
}

std::string readerMessage(const Json::exception& e) {
  std::string message = e.what();
  // Drops a leading "[json.exception...] " tag: "[json.exception.x] parse error at ..." becomes
  // "parse error at ...". A message without that prefix and closing bracket is returned unchanged.
  if (auto close = message.find("] "); message.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
    message = message.substr(close + 2);
  }
  return message;
}

}  // namespace

Json readReply(const char* text) {
  if (!text) throw CommandError("native_empty_reply");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw CommandError(readerMessage(e));
  }
}

Json settleReply(const Json& v) {
  if (v.is_object()) {
    auto ok = v.find("ok");
    // Only the JSON boolean true counts here; the string "true" falls through to the error path.
    if (ok != v.end() && *ok == true) {
      auto value = v.find("value");
      // An ok envelope without "value" yields null, and any "error" beside it is ignored.
      return value == v.end() ? Json(nullptr) : *value;
    }
    auto error = v.find("error");
    // A non-string error such as 7, a missing error, an array or a bare scalar all end as
    // "native_error".
    if (error != v.end() && error->is_string()) throw CommandError(error->get<std::string>());
  }
  throw CommandError("native_error");
}

namespace {
// Built outside the coroutine: GCC 12 mishandles braced lists of string
// literals inside one.
Json statusAction() { return Json{{"action", "status"}}; }
}  // namespace

Task<Json> requestStatus() { return native_request(statusAction()); }

Task<Json> native_request(Json request) {
  const std::optional<std::string> text = writeJson(request);
  if (!text) throw CommandError("the request cannot be written as JSON");
  Completion<Outcome> done;
  std::uintptr_t key;
  {
    // The entry is registered before fv_request is called, so a reply that comes back at once
    // still finds it.
    std::lock_guard lock(registryMutex);
    key = nextContext++;
    registry().emplace(key, done);
  }
  fv_request(text->c_str(), reinterpret_cast<void*>(key), &reply);
  Outcome outcome = co_await done;
  if (std::holds_alternative<Closed>(outcome)) throw CommandError("channel closed");
  if (auto* error = std::get_if<std::string>(&outcome)) throw CommandError(*error);
  co_return settleReply(std::get<Json>(outcome));
}

void closePendingRequests() {
  std::unordered_map<std::uintptr_t, Completion<Outcome>> pending;
  {
    std::lock_guard lock(registryMutex);
    // The map is swapped under the lock and the waiters are resolved outside it, so resumed code
    // never runs while the lock is held; a reply that arrives after the swap finds no entry.
    pending.swap(registry());
  }
  for (auto& [key, done] : pending) done.resolve(Outcome(Closed{}));
}

std::size_t pendingRequests() {
  std::lock_guard lock(registryMutex);
  return registry().size();
}

void reply(void* context, const char* text) {
  auto done = take(reinterpret_cast<std::uintptr_t>(context));
  if (!done) return;
  try {
    // readReply may throw, so the entry, already taken, is resolved on both paths; in_place_index
    // picks the alternative because a string-like argument converts to both Json and std::string.
    done->resolve(Outcome(std::in_place_index<1>, readReply(text)));
  } catch (const CommandError& e) {
    done->resolve(Outcome(std::in_place_index<2>, e.what()));
  }
}

void request_native_settings(const char* section) {
  if (!section) return;
  std::string word = repairUtf8(section);
  if (webapp::App* app = APP.load()) openSettingsSection(*app, std::move(word));
}

void request_native_quit() {
  if (webapp::App* app = APP.load()) openQuitSection(*app);
}

void authorize_update_exit(std::int32_t flag) {
  // The window positions are flushed on every call, whether or not the exit is allowed; any
  // nonzero flag counts as allowed.
  window_preferences::flush();
  EXIT_ALLOWED.store(flag != 0);
}

void end_native_quit(std::int32_t insisting) {
  webapp::App* app = APP.load();
  if (!app) return;
  if (insisting) {
    endInsisted(*app);
  } else {
    endNow(*app);
  }
}

std::int32_t quit_section_showing() {
  webapp::App* app = APP.load();
  if (!app) return 0;
  webapp::Window* settings = app->window("settings");
  // True only when the settings window exists, is visible and the stored current section is
  // "quit"; the bool becomes 1 or 0.
  return settings && settings->isVisible() && window_preferences::store().currentSection() == "quit";
}

}  // namespace fv::shell
