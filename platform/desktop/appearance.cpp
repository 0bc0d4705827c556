#include "appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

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

// The desktop's interface schema, or null. Missing schemas are looked up
// first: opening one that is not installed aborts the process.
GSettingsSchema* interfaceSchema() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
}

// GTK's prefer-dark flag as the desktop set it, kept from before this
// process first set the flag itself, so that reading the desktop never
// reads back our own choice.
std::optional<bool>& desktopPreferDark() {
  static std::optional<bool> value;
  return value;
}

void setToolkitPrefersDark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!desktopPreferDark()) {
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    desktopPreferDark() = preferDark;
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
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
  if (GSettingsSchema* schema = interfaceSchema()) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    hints.colorScheme = textKey(settings, schema, "color-scheme");
    if (auto theme = textKey(settings, schema, "gtk-theme"); !theme.empty()) hints.themeNames.push_back(theme);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
  }
  if (gdk_display_get_default()) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      gchar* theme = nullptr;
      gboolean preferDark = FALSE;
      g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
      if (theme) hints.themeNames.push_back(theme);
      g_free(theme);
      hints.preferDark = desktopPreferDark().value_or(preferDark);
    }
  }
  // GTK_THEME overrides every other theme setting of GTK, e.g. "Adwaita:dark".
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) hints.themeNames.push_back(theme);
  return hints;
}

std::string systemAppearance() { return appearanceFor(desktopAppearanceHints()); }

AppearanceFollower::AppearanceFollower() {
  auto changed = +[](gpointer, gpointer, gpointer self) { static_cast<AppearanceFollower*>(self)->update(); };
  if (GSettingsSchema* schema = interfaceSchema()) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    settings_ = settings;
    settingsHandler_ = g_signal_connect(settings, "changed", G_CALLBACK(changed), this);
    // GSettings reports changes only of keys read once with a handler connected.
    textKey(settings, schema, "color-scheme");
    textKey(settings, schema, "gtk-theme");
    g_settings_schema_unref(schema);
  }
  if (GtkSettings* gtk = gtk_settings_get_default()) {
    themeHandler_ = g_signal_connect(gtk, "notify::gtk-theme-name", G_CALLBACK(changed), this);
  }
  update();
}

AppearanceFollower::~AppearanceFollower() {
  if (settings_) {
    g_signal_handler_disconnect(settings_, settingsHandler_);
    g_object_unref(settings_);
  }
  if (GtkSettings* gtk = gtk_settings_get_default(); gtk && themeHandler_) g_signal_handler_disconnect(gtk, themeHandler_);
}

void AppearanceFollower::update() {
  const std::string now = systemAppearance();
  if (now == applied_) return;
  applied_ = now;
  setToolkitPrefersDark(now == "dark");
}

}  // namespace fv
