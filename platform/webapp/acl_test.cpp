/*
 * Checks that compiled grants follow the capabilities exactly and that manifests with one bad
 * field are refused. sample builds two windows: alpha gets core:default and window:allow-hide, and
 * beta gets core:default only.
 */
#include "acl.hpp"

#include <gtest/gtest.h>

namespace fv::webapp {
namespace {

Manifest sample() {
  Manifest m;
  m.productName = "Test";
  m.name = "test";
  m.version = "0.1.0-beta.2";
  m.scheme = "test";
  m.contentSecurityPolicy = "default-src 'self'";
  m.windows = {{"alpha", "index.html", 300, 200}, {"beta", "index.html?view=beta", 200, 100}};
  m.capabilities = {{"alpha-grant", {"alpha"}, {"core:default", "window:allow-hide"}},
                    {"all-grant", {"alpha", "beta"}, {"core:default"}}};
  return m;
}

TEST(Acl, GrantsOnlyWhatTheCapabilitiesOfAWindowName) {
  const auto m = sample();
  const Acl acl = Acl::compile(m.capabilities, {"alpha", "beta"});
  // alpha has window:hide from alpha-grant. beta is named only by all-grant, so it gets just
  // core:default's four commands.
  EXPECT_TRUE(acl.allows("alpha", "window:hide"));
  EXPECT_FALSE(acl.allows("beta", "window:hide"));
  EXPECT_TRUE(acl.allows("beta", "window:scale_factor"));
  EXPECT_TRUE(acl.allows("beta", "event:listen"));
  EXPECT_FALSE(acl.allows("beta", "dialog:open"));
  // An unknown window allows nothing, not even core:default.
  EXPECT_FALSE(acl.allows("gamma", "window:scale_factor"));
  EXPECT_EQ(acl.commandsOf("beta"),
            (std::set<std::string>{"event:listen", "event:unlisten", "window:outer_position", "window:scale_factor"}));
}

TEST(Acl, ManifestsThatCannotDescribeAnApplicationAreRefused) {
  struct Case {
    const char* what;
    void (*change)(Manifest&);
  } cases[] = {
      {"unknown permission", [](Manifest& m) { m.capabilities[0].permissions.push_back("window:allow-close"); }},
      {"unknown window", [](Manifest& m) { m.capabilities[1].windows.push_back("gamma"); }},
      {"duplicate label", [](Manifest& m) { m.windows[1].label = "alpha"; }},
      {"label with capitals", [](Manifest& m) { m.windows[0].label = "Alpha"; }},
      {"version without patch", [](Manifest& m) { m.version = "0.1-beta"; }},
      {"version with leading zero", [](Manifest& m) { m.version = "0.01.0"; }},
      {"page outside the origin", [](Manifest& m) { m.windows[0].url = "file:///etc/passwd"; }},
      {"page above the origin", [](Manifest& m) { m.windows[0].url = "../index.html"; }},
      {"empty size", [](Manifest& m) { m.windows[0].width = 0; }},
      {"no policy", [](Manifest& m) { m.contentSecurityPolicy.clear(); }},
  };
  // The unchanged sample must pass, so each later throw comes from that case's single change.
  EXPECT_NO_THROW(validateManifest(sample()));
  for (const auto& c : cases) {
    // Each case starts from a fresh sample, so no change carries over to the next case.
    Manifest m = sample();
    c.change(m);
    EXPECT_THROW(validateManifest(m), std::invalid_argument) << c.what;
  }
}

}  // namespace
}  // namespace fv::webapp
