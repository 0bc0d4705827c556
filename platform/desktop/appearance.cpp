#include "appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace fv {
namespace {

bool mentionsDark(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return name.find("dark") != std::string::npos;
}

// A text key of the schema, empty when the schema lacks it or it holds
// something else.
std::string textKey(GSettings* settings, GSettingsSchema* schema, const char* key) {
  if (!g_settings_schema_has_key(schema, key)) return {};
  GVariant* value = g_settings_get_value(settings, key);
  std::string text;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
  if (value) g_variant_unref(value);
  return text;
}

}  // namespace

std::string appearanceFor(const AppearanceHints& hints) {
  if (hints.colorScheme == "prefer-dark" || hints.preferDark) return "dark";
  for (const auto& name : hints.themeNames)
    if (mentionsDark(name)) return "dark";
  return "light";
}

AppearanceHints desktopAppearanceHints() {
  AppearanceHints hints;
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      hints.colorScheme = textKey(settings, schema, "color-scheme");
      if (auto theme = textKey(settings, schema, "gtk-theme"); !theme.empty()) hints.themeNames.push_back(theme);
      g_object_unref(settings);
      g_settings_schema_unref(schema);
    }
  }
  if (gdk_display_get_default()) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      gchar* theme = nullptr;
      gboolean preferDark = FALSE;
      g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
      if (theme) hints.themeNames.push_back(theme);
      g_free(theme);
      hints.preferDark = preferDark;
    }
  }
  // GTK_THEME overrides every other theme setting of GTK, e.g. "Adwaita:dark".
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) hints.themeNames.push_back(theme);
  return hints;
}

std::string systemAppearance() { return appearanceFor(desktopAppearanceHints()); }

}  // namespace fv
