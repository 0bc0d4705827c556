/*
 * Checks a manifest before an app is built from it. Each broken rule throws std::invalid_argument
 * naming the offending value, so the first failure ends the check. Window labels are collected in
 * table order and passed with the capabilities to Acl::compile.
 */
#include <cmath>
#include <regex>
#include <set>
#include <stdexcept>

#include "acl.hpp"
#include "webapp.hpp"

namespace fv::webapp {
namespace {

// regex_match needs the whole text to match, and the pattern is compiled anew on each call.
bool matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

void validateManifest(const Manifest& m) {
  require(!m.productName.empty(), "the product name is empty");
  require(matches(m.name, "[a-z][a-z0-9-]*"), "the package name \"" + m.name + "\" is not a lower-case word");
  require(matches(m.scheme, "[a-z][a-z0-9+.-]*"), "the scheme \"" + m.scheme + "\" is not a URL scheme");
  const char* semver =
      "(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"
      "(-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?"
      "(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?";
  require(matches(m.version, semver), "the version \"" + m.version + "\" is not a semantic version");
  require(!m.contentSecurityPolicy.empty(), "the content security policy is empty");

  // An empty pixel vector means no icon; otherwise it must hold exactly width × height × 4 bytes,
  // so 16 × 16 needs 1024.
  require(m.iconRgba.empty() || (m.iconWidth > 0 && m.iconHeight > 0 &&
                                  m.iconRgba.size() == std::size_t(m.iconWidth) * std::size_t(m.iconHeight) * 4),
          "the window icon's pixels do not match its size");

  std::set<std::string> labels;
  std::vector<std::string> order;
  for (const auto& w : m.windows) {
    require(matches(w.label, "[a-z][a-z0-9]*"), "the window label \"" + w.label + "\" is not a lower-case word");
    require(labels.insert(w.label).second, "the window label \"" + w.label + "\" is used twice");
    // The page must stay under the origin: no leading slash, no colon anywhere (also in a query),
    // and no '..' at all, so even 'a..b.html' is refused.
    require(!w.url.empty() && w.url.front() != '/' && w.url.find(':') == std::string::npos &&
                w.url.find("..") == std::string::npos,
            "the page of window \"" + w.label + "\" is not a path under the page origin");
    // isfinite refuses infinities; NaN already fails the >= 1 tests.
    require(std::isfinite(w.width) && std::isfinite(w.height) && w.width >= 1 && w.height >= 1,
            "the size of window \"" + w.label + "\" is not positive");
    order.push_back(w.label);
  }
  Acl::compile(m.capabilities, order);
}

}  // namespace fv::webapp
