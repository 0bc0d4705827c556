#pragma once
// Whether the desktop asks for a light or a dark look.
#include <string>
#include <vector>

namespace fv {

// What the desktop says; every part may be missing.
struct AppearanceHints {
  std::string colorScheme;              // org.gnome.desktop.interface color-scheme
  std::vector<std::string> themeNames;  // GTK theme names from GSettings, GtkSettings and GTK_THEME
  bool preferDark = false;              // gtk-application-prefer-dark-theme
};

// "dark" when any hint asks for dark, else "light".
std::string appearanceFor(const AppearanceHints& hints);

// Reads the hints. GSettings schemas and keys are looked up before they are
// read (reading a missing one aborts the process); GtkSettings only while a
// GDK display is open (main thread).
AppearanceHints desktopAppearanceHints();

// "light" or "dark".
std::string systemAppearance();

}  // namespace fv
