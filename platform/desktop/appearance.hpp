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

// Keeps GTK's prefer-dark flag, which the web views' colour scheme follows,
// on the desktop's appearance: at once and on every change of the desktop's
// colour scheme or theme, while it lives. Main thread, with a display open.
class AppearanceFollower {
 public:
  AppearanceFollower();
  ~AppearanceFollower();
  AppearanceFollower(const AppearanceFollower&) = delete;
  AppearanceFollower& operator=(const AppearanceFollower&) = delete;

  // What was applied last: "light" or "dark".
  const std::string& applied() const { return applied_; }

 private:
  void update();

  void* settings_ = nullptr;  // the desktop's interface GSettings, when it has them
  unsigned long settingsHandler_ = 0;
  unsigned long themeHandler_ = 0;
  std::string applied_;
};

}  // namespace fv
