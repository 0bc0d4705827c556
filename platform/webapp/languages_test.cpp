/*
 * Checks languageTags against name lists shaped as g_get_language_names() returns them, and
 * against a null list.
 */
#include "languages.hpp"

#include <gtest/gtest.h>

namespace fv::webapp {
namespace {

TEST(LanguageTags, FromTheLocalesNames) {
  struct Case {
    std::vector<const char*> names;  // as g_get_language_names() gives them
    std::vector<std::string> tags;
  } cases[] = {
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh-CN", "zh"}},
      {{"C"}, {"en-US"}},
      {{"C.UTF-8", "C"}, {"en-US"}},
      {{"POSIX"}, {"en-US"}},
      {{}, {"en-US"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr-RS", "sr"}},
      {{"de_DE", "de", "zh_TW.UTF-8", "zh_TW", "zh", "C"}, {"de-DE", "de", "zh-TW", "zh"}},
  };
  for (auto& c : cases) {
    // languageTags reads up to a null entry, so each case gets one appended; the empty case
    // becomes just that terminator.
    c.names.push_back(nullptr);
    EXPECT_EQ(languageTags(c.names.data()), c.tags) << c.names.front();
  }
  // A null array, and not only an empty list, falls back to en-US.
  EXPECT_EQ(languageTags(nullptr), std::vector<std::string>{"en-US"});
}

}  // namespace
}  // namespace fv::webapp
