/*
 * Sends the four severities to GLib structured logging. Each record carries the domain, the
 * message and a syslog-style priority. error() uses GLib's critical level rather than
 * G_LOG_LEVEL_ERROR, so it does not abort.
 */
#include "log.hpp"

#include <glib.h>

#include <string>

namespace fv::log {
namespace {

void write(GLogLevelFlags level, std::string_view message) {
  // The fields are given length -1, so each must be a NUL-terminated string, which a string_view
  // need not be; the copy supplies that ending.
  const std::string text(message);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", "folvane", -1},
      {"MESSAGE", text.c_str(), -1},
      {"PRIORITY", level == G_LOG_LEVEL_DEBUG     ? "7"
                   : level == G_LOG_LEVEL_INFO    ? "6"
                   : level == G_LOG_LEVEL_WARNING ? "4"
                                                  : "3",
       -1},
  };
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

}  // namespace

void debug(std::string_view message) { write(G_LOG_LEVEL_DEBUG, message); }
void info(std::string_view message) { write(G_LOG_LEVEL_INFO, message); }
void warning(std::string_view message) { write(G_LOG_LEVEL_WARNING, message); }
void error(std::string_view message) { write(G_LOG_LEVEL_CRITICAL, message); }

}  // namespace fv::log
