/*
 * Checks argumentError against a table of calls. Each case names a command, gives its arguments as
 * JSON text, and gives either the exact error message expected or nullptr for acceptance. The
 * cases cover missing required keys, optional keys left out or given as null, wrong types for each
 * argument kind, undeclared extra keys, and an unknown command name.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

namespace fv::shell {
namespace {

TEST(CommandTable, ArgumentsAreCheckedBeforeACommandRuns) {
  // Only the shape of the arguments is tested here; a case may be accepted by this check yet
  // refused when the command itself runs.
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"native_request", R"({"request":{"action":"status"}})", nullptr},
      {"native_request", R"({"request":null})", nullptr},
      {"native_request", R"({"request":"status"})", nullptr},
      {"native_request", R"({})", "command native_request missing required key request"},
      {"show_settings", R"({"section":"quit"})", nullptr},
      {"show_settings", R"({"section":"quit","anchor":null})", nullptr},
      {"show_settings", R"({"section":"Quit","anchor":[1,2,3]})", nullptr},  // refused by the command itself
      {"show_settings", R"({"section":7})", "invalid args `section` for command `show_settings`: expected a text"},
      {"show_settings", R"({"section":"quit","anchor":[1,"2"]})",
       "invalid args `anchor` for command `show_settings`: expected a list of numbers or null"},
      {"show_settings", R"({"anchor":[1,2,3,4]})", "command show_settings missing required key section"},
      {"close_settings", R"({})", nullptr},
      {"close_settings", R"({"source":null})", nullptr},
      {"close_settings", R"({"source":3})", "invalid args `source` for command `close_settings`: expected a text or null"},
      {"resize_settings_content", R"({"section":"appearance","height":300.5})", nullptr},
      {"resize_settings_content", R"({"section":"appearance","height":"300"})",
       "invalid args `height` for command `resize_settings_content`: expected a number"},
      {"resize_settings_content", R"({"height":300})", "command resize_settings_content missing required key section"},
      {"sync_overlays", R"({"unused":true})", nullptr},
      {"resize_toolbar", R"({"width":850,"height":84})", nullptr},
      {"resize_toolbar", R"({"width":850})", "command resize_toolbar missing required key height"},
      {"resize_toolbar", R"({"width":true,"height":84})",
       "invalid args `width` for command `resize_toolbar`: expected a number"},
      {"place_recording_toolbar", R"({"region":[1,2,3]})", nullptr},
      {"place_recording_toolbar", R"({"region":null})",
       "invalid args `region` for command `place_recording_toolbar`: expected a list of numbers"},
      {"place_recording_toolbar", R"({"region":{"x":1}})",
       "invalid args `region` for command `place_recording_toolbar`: expected a list of numbers"},
      {"request_exit", R"({})", nullptr},
      {"quit_app", R"({})", nullptr},
      {"quit", R"({})", "command quit not found"},
  };
  // Each failed expectation prints the command and its arguments, so one failing case can be told
  // from the others within this single test.
  for (const auto& c : cases) {
    const auto error = argumentError(c.command, Json::parse(c.args));
    if (c.error) {
      // Comparing optionals makes both a missing error and a different message fail the
      // expectation.
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.command << " " << c.args;
    } else {
      // An accepted call must give no error at all, not an empty message.
      EXPECT_EQ(error, std::nullopt) << c.command << " " << c.args;
    }
  }
}

}  // namespace
}  // namespace fv::shell
