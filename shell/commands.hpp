#pragma once
// The shell's command table: the nine commands the pages call, with their
// argument rules.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

// Runs the command if it is one of the shell's; false for any other name.
bool command_table(webapp::App& app, webapp::Invocation& invocation);

// The framework's argument error for these arguments, or none.
std::optional<std::string> argumentError(std::string_view command, const Json& args);

}  // namespace fv::shell
