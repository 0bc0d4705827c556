#pragma once
// The languages the web views prefer, from the locale.
#include <string>
#include <vector>

namespace fv::webapp {

// Language tags from the locale's names, most wanted first (as
// g_get_language_names() lists them): "zh_CN.UTF-8" gives "zh-CN"; "C" and
// "POSIX" name no language, so a locale of nothing else gives "en-US".
std::vector<std::string> languageTags(const char* const* localeNames);

}  // namespace fv::webapp
