/*
 * Tests the appearance choice in two ways: appearanceFor against hand-built hints, and
 * systemAppearance against a small desktop made from a compiled schema in a temporary folder. Each
 * desktop case runs in a forked child through EXPECT_EXIT. The child's environment is narrowed to
 * that folder, and it reports its answer as an exit code: 10 for light, 11 for dark.
 */
#include "appearance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fv {
namespace {

namespace fs = std::filesystem;

// Dark is expected from the color-scheme value, from a single dark theme name among several, from
// a name with a ':dark' variant, or from preferDark alone; empty hints give light.
TEST(Appearance, AnyDarkHintWins) {
  struct Case {
    AppearanceHints hints;
    const char* want;
  } cases[] = {
      {{}, "light"},
      {{"default", {"Adwaita"}, false}, "light"},
      {{"prefer-light", {}, false}, "light"},
      {{"prefer-dark", {"Adwaita"}, false}, "dark"},
      {{"default", {"Adwaita", "Yaru-Dark"}, false}, "dark"},
      {{"", {"Adwaita:dark"}, false}, "dark"},
      {{"", {}, true}, "dark"},
  };
  for (const auto& c : cases) EXPECT_EQ(appearanceFor(c.hints), c.want);
}

// Each case reads the desktop in a child process of its own: GLib finds the
// schemas once per process, and a wrong lookup aborts.
TEST(Appearance, ReadsTheDesktopAndNeverAbortsOnMissingSchemas) {
  // The pid in the folder name keeps test processes running at the same time apart.
  const fs::path root = fs::temp_directory_path() / ("fv-appearance-" + std::to_string(::getpid()));
  struct Case {
    const char* what;
    const char* keys;  // the interface schema's keys; nullptr: no schema at all
    const char* gtkTheme;
    int want;  // 10 light, 11 dark
  } cases[] = {
      {"no schema", nullptr, nullptr, 10},
      {"no schema, GTK_THEME dark", nullptr, "Adwaita:dark", 11},
      {"schema without the keys", R"(<key name="clock-format" type="s"><default>'24h'</default></key>)", nullptr, 10},
      {"prefer-dark", R"(<key name="color-scheme" type="s"><default>'prefer-dark'</default></key>)", nullptr, 11},
      {"default scheme, dark theme",
       R"(<key name="color-scheme" type="s"><default>'default'</default></key>
          <key name="gtk-theme" type="s"><default>'Adwaita-dark'</default></key>)",
       nullptr, 11},
      {"default scheme, light theme",
       R"(<key name="color-scheme" type="s"><default>'default'</default></key>
          <key name="gtk-theme" type="s"><default>'Adwaita'</default></key>)",
       nullptr, 10},
      {"key of another type", R"(<key name="color-scheme" type="b"><default>true</default></key>)", nullptr, 10},
  };
  // Each case gets a numbered folder of its own, so a schema compiled for one case is never seen
  // by the next.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = root / std::to_string(index++);
    // schemas receives the compiled interface schema; empty stands in for the XDG data folders, so
    // neither system schemas nor user settings are found.
    const fs::path schemas = dir / "schemas", empty = dir / "empty";
    fs::create_directories(schemas);
    fs::create_directories(empty);
    if (c.keys) {
      std::ofstream(schemas / "org.gnome.desktop.interface.gschema.xml")
          << R"(<schemalist><schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">)"
          << c.keys << "</schema></schemalist>";
      // glib-compile-schemas writes gschemas.compiled next to the XML, and the child reads it
      // through GSETTINGS_SCHEMA_DIR.
      const std::string command = "glib-compile-schemas " + schemas.string();
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // The child's exit code carries the answer. An abort while reading a missing schema or key
    // ends the child by a signal, which ExitedWithCode rejects. The memory backend keeps the
    // schema defaults as the values read, and std::_Exit leaves without running the child's static
    // destructors.
    EXPECT_EXIT(
        {
          // Only our folder: no system schemas, no user settings.
          setenv("XDG_DATA_DIRS", empty.c_str(), 1);
          setenv("XDG_DATA_HOME", empty.c_str(), 1);
          setenv("GSETTINGS_BACKEND", "memory", 1);
          if (c.keys)
            setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
          else
            unsetenv("GSETTINGS_SCHEMA_DIR");
          if (c.gtkTheme)
            setenv("GTK_THEME", c.gtkTheme, 1);
          else
            unsetenv("GTK_THEME");
          std::_Exit(systemAppearance() == "dark" ? 11 : 10);
        },
        ::testing::ExitedWithCode(c.want), "");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace fv
