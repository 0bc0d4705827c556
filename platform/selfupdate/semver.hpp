#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and build metadata after "+") and their precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fv::selfupdate {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers

  // None when the text is no semantic version.
  static std::optional<SemVer> parse(std::string_view text);
};

// Negative, zero or positive as a has lower, equal or higher precedence
// than b; build metadata does not count.
int compare(const SemVer& a, const SemVer& b);

// Both are semantic versions and candidate is the newer one.
bool isNewer(std::string_view candidate, std::string_view running);

}  // namespace fv::selfupdate
