#pragma once
// The settings window: opened at one section, sized for it and placed beside
// what opened it, closed with the focus given back, and its height set by
// the sections whose content varies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::shell {

bool isSettingsSection(std::string_view section);

Task<Json> show_settings(webapp::App& app, std::string section, std::optional<std::vector<double>> anchor);
// show_settings started in the background; a failure is only logged.
void openSettingsSection(webapp::App& app, std::string section);
Json close_settings(webapp::App& app, std::optional<std::string> source);
Json resize_settings_content(webapp::App& app, std::string section, double height);

}  // namespace fv::shell
