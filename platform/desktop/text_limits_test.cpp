#include "platform/desktop/text_limits.hpp"

#include <gtest/gtest.h>

namespace fv {
namespace {

TEST(TextLimits, TheLongestFittingBeginningOfAText) {
  const TextLimits limits{.bytes = 20, .paragraphBytes = 8, .runBytes = 4};
  struct Case {
    std::string text;
    std::size_t fitting;
  } cases[] = {
      {"", 0},
      {"abcd efg", 8},
      {"abcde", 4},                          // a run of five
      {"ab cd ef gh", 8},                    // a paragraph of nine
      {"ab cd\nef gh\nij", 14},              // each paragraph within eight
      {"ab\ncd\ref\xE2\x80\xA9gh\nij kl mn", 20},  // every paragraph end counts; the whole text stops at 20
      {"\xE7\xA8\xBF\xE5\xAD\x90", 6},      // ideographs break anywhere: no run
      {"a\xC3\xA9\xC3\xA9z", 3},             // cut before the character that does not fit, never inside it
      {"ab-cd-ef", 8},                       // hyphens end runs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limits.fitting(c.text), c.fitting) << c.text;
    EXPECT_EQ(limits.admits(c.text), c.fitting == c.text.size()) << c.text;
    EXPECT_EQ(limits.cut(c.text), c.text.substr(0, c.fitting)) << c.text;
  }
}

}  // namespace
}  // namespace fv
