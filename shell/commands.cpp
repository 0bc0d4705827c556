/*
 * Maps each command name the pages call to its declared arguments and one handler, checks a call's
 * arguments against those declarations, then runs the handler. command_table finds the entry and
 * rejects the call with the first error check reports. Otherwise it either resolves the call at
 * once from the in-place handler or spawns a task that resolves or rejects it later. argumentError
 * runs the same lookup and check without running anything, so its messages are exactly the
 * rejections a page would get.
 */
#include "commands.hpp"

#include <functional>
#include <vector>

#include "errors.hpp"
#include "native_bridge.hpp"
#include "quit.hpp"
#include "settings.hpp"
#include "toolbar.hpp"

namespace fv::shell {
namespace {

// Only textOrNull and numbersOrNull may be left out of the arguments; every other kind is
// required. The kind any accepts every present value, null included.
enum class Kind { any, text, number, numbers, textOrNull, numbersOrNull };

struct Argument {
  const char* name;
  Kind kind;
};

// In place: runs on the main thread inside the page's call. Task: runs as a
// task; the call is answered when it ends.
struct Command {
  const char* name;
  std::vector<Argument> arguments;
  // Each table entry sets exactly one of inPlace and task; command_table tries inPlace first and
  // falls back to task.
  std::function<Json(webapp::App&, const Json&)> inPlace;
  // Takes the arguments by value, so the running task holds its own copy after the page's call has
  // returned.
  std::function<Task<Json>(webapp::App&, Json)> task;
};

// An empty array counts as a list of numbers; any item that is not a number, a nested array
// included, fails it.
bool isNumbers(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v) {
    if (!item.is_number()) return false;
  }
  return true;
}

// Absent and null both give none. The get relies on check having already confirmed that a present
// value is text, and it is only called after check.
std::optional<std::string> optionalText(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::vector<double>> optionalNumbers(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::vector<double>>();
}

// Built once, on first use. find scans it in order, so if a name appeared twice the first entry
// would win.
const std::vector<Command>& commands() {
  static const std::vector<Command> table{
      {"native_request", {{"request", Kind::any}}, nullptr,
       [](webapp::App&, Json args) { return native_request(args["request"]); }},
      {"show_settings", {{"section", Kind::text}, {"anchor", Kind::numbersOrNull}}, nullptr,
       [](webapp::App& app, Json args) {
         return show_settings(app, args["section"].get<std::string>(), optionalNumbers(args, "anchor"));
       }},
      {"close_settings", {{"source", Kind::textOrNull}},
       [](webapp::App& app, const Json& args) { return close_settings(app, optionalText(args, "source")); }, nullptr},
      {"resize_settings_content", {{"section", Kind::text}, {"height", Kind::number}},
       [](webapp::App& app, const Json& args) {
         return resize_settings_content(app, args["section"].get<std::string>(), args["height"].get<double>());
       },
       nullptr},
      {"sync_overlays", {}, nullptr, [](webapp::App& app, Json) { return sync_overlays(app); }},
      {"resize_toolbar", {{"width", Kind::number}, {"height", Kind::number}},
       [](webapp::App& app, const Json& args) {
         return resize_toolbar(app, args["width"].get<double>(), args["height"].get<double>());
       },
       nullptr},
      {"place_recording_toolbar", {{"region", Kind::numbers}},
       [](webapp::App& app, const Json& args) {
         return place_recording_toolbar(app, args["region"].get<std::vector<double>>());
       },
       nullptr},
      {"request_exit", {}, nullptr, [](webapp::App& app, Json) { return request_exit(app); }},
      {"quit_app", {}, nullptr, [](webapp::App& app, Json) { return quit_app(app); }},
  };
  return table;
}

const Command* find(std::string_view name) {
  for (const auto& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Walks the declared arguments in order and returns only the first problem; keys the command does
// not declare are ignored. For example, {"section":7} for show_settings fails on section before
// anchor is looked at.
std::optional<std::string> check(const Command& command, const Json& args) {
  for (const auto& a : command.arguments) {
    auto it = args.find(a.name);
    const bool optional = a.kind == Kind::textOrNull || a.kind == Kind::numbersOrNull;
    if (it == args.end()) {
      if (optional) continue;
      return std::string("command ") + command.name + " missing required key " + a.name;
    }
    const Json& v = *it;
    const char* expected = nullptr;
    switch (a.kind) {
      case Kind::any:
        break;
      case Kind::text:
        if (!v.is_string()) expected = "a text";
        break;
      case Kind::number:
        if (!v.is_number()) expected = "a number";
        break;
      case Kind::numbers:
        if (!isNumbers(v)) expected = "a list of numbers";
        break;
      case Kind::textOrNull:
        if (!v.is_null() && !v.is_string()) expected = "a text or null";
        break;
      case Kind::numbersOrNull:
        if (!v.is_null() && !isNumbers(v)) expected = "a list of numbers or null";
        break;
    }
    if (expected) {
      return std::string("invalid args `") + a.name + "` for command `" + command.name + "`: expected " + expected;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> argumentError(std::string_view name, const Json& args) {
  const Command* command = find(name);
  if (!command) return "command " + std::string(name) + " not found";
  return check(*command, args);
}

bool command_table(webapp::App& app, webapp::Invocation& invocation) {
  const Command* command = find(invocation.command);
  if (!command) return false;
  // A rejected call still returns true, because the shell has answered it and nothing else should
  // take it.
  if (auto error = check(*command, invocation.args)) {
    invocation.responder.reject(*error);
    return true;
  }
  if (command->inPlace) {
    // An exception from an in-place handler becomes the call's rejection, carrying the exception's
    // message.
    try {
      invocation.responder.resolve(command->inPlace(app, invocation.args));
    } catch (const std::exception& e) {
      invocation.responder.reject(e.what());
    }
    return true;
  }
  // The task outlives this call, so the handler, arguments and responder are captured by value.
  // Only app is held by reference and must outlive the task.
  spawn([&app, run = command->task, args = invocation.args, responder = invocation.responder]() -> Task<void> {
    try {
      responder.resolve(co_await run(app, args));
    } catch (const std::exception& e) {
      responder.reject(e.what());
    }
  });
  return true;
}

}  // namespace fv::shell
