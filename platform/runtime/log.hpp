#pragma once
// The diagnostic log: GLib structured logging under the domain "folvane",
// shown with G_MESSAGES_DEBUG=folvane (or =all). User-facing texts stay in
// replies and the status record; the detail behind them comes here.
#include <string_view>

namespace fv::log {

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
// Not fatal: GLib's "critical" level, for faults that should not happen.
void error(std::string_view message);

}  // namespace fv::log
