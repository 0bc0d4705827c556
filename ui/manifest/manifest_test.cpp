/*
 * Checks the compiled-in manifest end to end. It covers the package values and window table from
 * application(), the release and development security policies, and the commands each window may
 * call under the compiled ACL. It also checks the embedded page and its assets, and the errors
 * fromJson raises for a refused value, for a policy that cannot take the development sources, and
 * for a missing key.
 */
#include "manifest.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/webapp/acl.hpp"

namespace fv::manifest {
namespace {

TEST(Manifest, WindowTableInCreationOrder) {
  const auto m = application();
  EXPECT_EQ(m.productName, "Folvane");
  EXPECT_EQ(m.version, "0.1.0-beta.2");
  EXPECT_EQ(m.iconWidth, 32);
  EXPECT_EQ(m.iconHeight, 32);
  // 32 × 32 pixels × 4 bytes of RGBA.
  EXPECT_EQ(m.iconRgba.size(), 4096u);
  struct Want {
    const char* label;
    const char* url;
    double width, height;
    bool firstMouse;
  } wants[] = {{"main", "index.html", 850, 84, false},
               {"settings", "index.html?view=settings", 360, 510, false},
               {"prompter", "index.html?view=prompter", 640, 40, true},
               {"region", "index.html?view=region", 520, 88, false}};
  ASSERT_EQ(m.windows.size(), 4u);
  // Index i must match wants[i], so a reordered window array fails even with the same entries.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.windows[i].label, wants[i].label);
    EXPECT_EQ(m.windows[i].url, wants[i].url);
    EXPECT_EQ(m.windows[i].width, wants[i].width);
    EXPECT_EQ(m.windows[i].height, wants[i].height);
    EXPECT_EQ(m.windows[i].acceptFirstMouse, wants[i].firstMouse);
  }
}

TEST(Manifest, OnlyADevelopmentBuildAdmitsTheDevelopmentServer) {
  const std::string release = application(Build::release).contentSecurityPolicy;
  EXPECT_EQ(release, "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc:");
  // 1420 is the development server's port, so no trace of it may appear in a release policy.
  EXPECT_EQ(release.find("1420"), std::string::npos);
  // The development policy is the release one with both the http and the ws origin added to its
  // closing connect-src.
  EXPECT_EQ(application(Build::development).contentSecurityPolicy,
            release + " http://localhost:1420 ws://localhost:1420");
}

TEST(Manifest, EveryWindowMayCallTheFrameworkCommandsThePagesUse) {
  const auto m = application();
  // All four labels go to compile, and each window must get exactly the set below, no more and no
  // fewer commands.
  const auto acl = webapp::Acl::compile(m.capabilities, {"main", "settings", "prompter", "region"});
  const std::set<std::string> used{"window:scale_factor", "window:outer_position", "window:start_dragging",
                                   "window:hide", "event:listen", "event:unlisten", "dialog:open"};
  for (const char* label : {"main", "settings", "prompter", "region"}) EXPECT_EQ(acl.commandsOf(label), used) << label;
}

TEST(Manifest, TheEmbeddedPageReferencesTheFilesThatAreEmbedded) {
  const auto m = application();
  auto read = [&](const std::string& path) -> std::string {
    // Paths are looked up under pagesPrefix; a missing resource reads as an empty string, which
    // the checks below treat as absent.
    GBytes* bytes = g_resource_lookup_data(m.pages, (m.pagesPrefix + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
  };
  const std::string index = read("/index.html");
  ASSERT_FALSE(index.empty());
  EXPECT_NE(index.find("<title>Folvane</title>"), std::string::npos);
  EXPECT_NE(index.find("id=\"root\""), std::string::npos);
  // Each asset must be named in quotes in index.html and also be present in the resource.
  for (const char* asset : {"/assets/index.js", "/assets/index.css"}) {
    EXPECT_NE(index.find(std::string("\"") + asset + "\""), std::string::npos) << asset;
    EXPECT_FALSE(read(asset).empty()) << asset;
  }
  // The page has no inline script: the policy would refuse it.
  EXPECT_EQ(index.find("<script>"), std::string::npos);
}

TEST(Manifest, AValueThatDoesNotParseStopsTheConstruction) {
  Json j = Json::parse(R"({"productName":"Folvane","name":"folvane","version":"0.1","identifier":"x","scheme":"folvane",
      "windows":[],"security":{"csp":"default-src 'self'","devServer":"http://localhost:1420"},"capabilities":[]})");
  // Only the version is refused here: "0.1" throws while "0.1.0" below passes.
  EXPECT_THROW(fromJson(j.dump(), Build::release), std::invalid_argument);
  j["version"] = "0.1.0";
  EXPECT_NO_THROW(fromJson(j.dump(), Build::release));
  // The development sources can only join a connect-src at the end.
  EXPECT_THROW(fromJson(j.dump(), Build::development), std::invalid_argument);
  j.erase("scheme");
  // A missing key raises Json::exception from at(), not std::invalid_argument.
  EXPECT_THROW(fromJson(j.dump(), Build::release), Json::exception);
}

}  // namespace
}  // namespace fv::manifest
