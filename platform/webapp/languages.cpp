/*
 * Turns locale names into web language tags in their given order, dropping the codeset, the
 * modifier, C, POSIX and any duplicates.
 */
#include "languages.hpp"

#include <algorithm>

namespace fv::webapp {

std::vector<std::string> languageTags(const char* const* localeNames) {
  std::vector<std::string> tags;
  // A null array counts as empty; the list ends at its first null entry.
  for (const char* const* name = localeNames; name && *name; ++name) {
    std::string tag(*name);
    // language[_territory][.codeset][@modifier]
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) tags.push_back("en-US");
  return tags;
}

}  // namespace fv::webapp
