#pragma once
// X servers of a test's own, on the first free display number, stopped by
// their PID like any other child.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"

namespace fv::testsupport {

// A server that takes -displayfd (Xvfb, Xorg): args[0] and its options.
// Returns ":N", or an empty string when it named no display within the
// timeout.
std::string startXServer(Child& server, std::vector<std::string> args, ChildOptions options = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A mode of the dummy video driver: its name ("1440x900") and the rest of its
// modeline.
struct DummyMode {
  std::string name;
  std::string timings;
};

// Xorg with the dummy video driver (Xvfb has one monitor only), offering
// these modes on a virtual screen of the given size; its configuration,
// configuration folder and log go into dir. Returns as startXServer does.
std::string startDummyXorg(Child& server, const std::filesystem::path& dir, const std::vector<DummyMode>& modes,
                           int virtualWidth, int virtualHeight, ChildOptions options = {});

// Openbox on the display with its own home in dir; true once it manages
// windows (it runs its start-up command then; _NET_SUPPORTING_WM_CHECK comes
// earlier).
bool startOpenbox(Child& wm, const std::string& display, const std::filesystem::path& dir,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace fv::testsupport
