// Version precedence decides what counts as an update.
#include "semver.hpp"

#include <gtest/gtest.h>

namespace fv::selfupdate {
namespace {

TEST(SemVer, PrecedenceFollowsTheRules) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", 0},
      {"1.0.1", "1.0.0", 1},
      {"1.10.0", "1.9.9", 1},        // numbers, not text
      {"2.0.0", "1.99.99", 1},
      {"1.0.0", "1.0.0-rc.1", 1},    // a release outranks its pre-release
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"0.1.0-beta.2", "0.1.0-beta.10", -1},
      {"1.0.0+build.7", "1.0.0+build.8", 0},  // build metadata does not count
  };
  for (const auto& c : cases) {
    auto a = SemVer::parse(c.a), b = SemVer::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compare(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    const int back = compare(*b, *a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, TextsThatAreNoVersionAreRefused) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                           "v1.0.0", "1.0.0+", "1.0.0-a_b", "development", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
  // Nothing is newer than a version that cannot be read, and it is newer than nothing.
  EXPECT_FALSE(isNewer("2.0.0", "development"));
  EXPECT_FALSE(isNewer("development", "1.0.0"));
  EXPECT_TRUE(isNewer("0.1.0", "0.1.0-beta.2"));
  EXPECT_FALSE(isNewer("0.1.0-beta.2", "0.1.0-beta.2"));
}

}  // namespace
}  // namespace fv::selfupdate
