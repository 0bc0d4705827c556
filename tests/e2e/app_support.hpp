#pragma once
// Whole-application tests: the executable in a home of its own, and the X
// queries that find and check its windows by their WM_WINDOW_ROLE.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"

namespace fv::e2e {

namespace fs = std::filesystem;

// The program with its own HOME, XDG folders and runtime folder, and no
// session bus unless env names one; killed by its PID when it is dropped.
class Folvane {
 public:
  // env: NAME=value on top of those.
  Folvane(const std::string& program, const fs::path& home, const std::vector<std::string>& env = {});
  ~Folvane();
  Folvane(const Folvane&) = delete;
  Folvane& operator=(const Folvane&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int signal);
  // The exit status (128 + N for signal N), or none when it is still
  // running after the timeout (it is then killed).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Its standard output and error.
  std::string output() const;
  fs::path configFolder() const { return home_ / "XDG_CONFIG_HOME" / "folvane"; }

 private:
  fs::path home_;
  testsupport::Child child_;
  pid_t pid_ = -1;
};

// One Xlib connection to the test's display.
class XQueries {
 public:
  XQueries();
  ~XQueries();
  XQueries(const XQueries&) = delete;
  XQueries& operator=(const XQueries&) = delete;

  Display* display() const { return display_; }
  // The process's top-level windows by their WM_WINDOW_ROLE.
  std::map<std::string, ::Window> windowsOf(pid_t pid);
  int mapState(::Window w);
  // Where the X server has the window: x, y, width, height on the root.
  std::array<int, 4> frame(::Window w);
  // A real WM_DELETE_WINDOW message, as a window manager sends it.
  void sendDelete(::Window w);
  // The window manager's _NET_ACTIVE_WINDOW; 0 for none.
  ::Window activeWindow();
  long cardinal(::Window w, const char* name);
  std::string text(::Window w, const char* name);
  // An atom list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE) as names.
  std::vector<std::string> atoms(::Window w, const char* name);
  // The window manager's frame around a client: its child of the root.
  ::Window topLevel(::Window w);
  // The root's child that a press at this point reaches (shapes included).
  ::Window at(int x, int y);

 private:
  Display* display_ = nullptr;
};

// How long a start may take on a loaded machine: WebKit starts five
// processes for the four windows.
constexpr std::chrono::seconds kStartTimeout{40};

// Polls pred every 20 ms, iterating the GLib default context in between.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(15));

std::string readFile(const fs::path& path);

}  // namespace fv::e2e
