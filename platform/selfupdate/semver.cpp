/*
 * Parses semantic-version text into a SemVer and ranks two of them. parse checks and drops the
 * build metadata after the first "+", takes the pre-release after the first "-", and then requires
 * exactly three numeric core parts. compare ranks the core numbers first and the pre-release
 * identifiers after them. isNewer combines the two and is false whenever either text fails to
 * parse.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>

namespace fv::selfupdate {
namespace {

// True only for a non-empty run of ASCII digits, so "" gives false.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> number(std::string_view s) {
  if (!isDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars fails with result_out_of_range above 2^64−1, so "99999999999999999999" gives none
  // rather than a wrapped value.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool isIdentifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and "" gives one empty part, which the
// callers' identifier checks then refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  // Metadata is checked but never stored, so versions that differ only after "+" compare equal.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!isIdentifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first "-" that remains begins the pre-release, so "1.0.0-rc-1" has the single identifier
  // "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      // A numeric identifier with a leading zero, such as "01", is refused.
      if (!isIdentifier(id) || (isDigits(id) && !number(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto three = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // A pre-release ranks below its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // Both empty gives 0. Otherwise the side without a pre-release ranks higher: "1.0.0" against
    // "1.0.0-rc.1" gives 1.
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : a.prerelease.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool nx = isDigits(x), ny = isDigits(y);
    if (nx && ny) {
      // parse accepted these identifiers, so number cannot be empty here; "2" against "11"
      // compares 2 < 11, not as text.
      if (int c = three(*number(x), *number(y))) return c;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" < "alpha.1".
  return three(a.prerelease.size(), b.prerelease.size());
}

bool isNewer(std::string_view candidate, std::string_view running) {
  auto c = SemVer::parse(candidate), r = SemVer::parse(running);
  return c && r && compare(*c, *r) > 0;
}

}  // namespace fv::selfupdate
