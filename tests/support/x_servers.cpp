/*
 * Starts X servers for tests and learns their display numbers through -displayfd: the server gets
 * a pipe's write end and writes its number there once it accepts connections. startDummyXorg
 * writes a configuration for the dummy video driver with the given modes and virtual size, then
 * starts Xorg the same way. startOpenbox starts a window manager on a display and waits until its
 * startup command creates a marker file.
 */
#include "tests/support/x_servers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <stdexcept>

namespace fv::testsupport {

std::string startXServer(Child& server, std::vector<std::string> args, ChildOptions options,
                         std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The flag goes right after the program name, so with a write end of 7, {"Xorg", "-config", ...}
  // becomes {"Xorg", "-displayfd", "7", "-config", ...}.
  args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1])});
  // keepFd clears close-on-exec on the write end only in the child, so the server inherits it.
  options.keepFd = fds[1];
  server = Child(args, options);
  // The parent's copy closes, so read sees end of file rather than blocking once the server exits.
  close(fds[1]);
  // The server writes the number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Bytes are read one at a time until a newline, end of file or a poll that times out; "1\n"
  // gives ":1", and nothing read gives an empty string.
  while (poll(&p, 1, int(timeout.count())) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

namespace {

std::string dummyConfig(const std::vector<DummyMode>& modes, int virtualWidth, int virtualHeight) {
  std::string config = R"(Section "ServerFlags"
  Option "DontVTSwitch" "true"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
)";
  // Each mode adds a Modeline to the Monitor section and its name to the Modes list below, in the
  // same order.
  for (const DummyMode& m : modes) config += "  Modeline \"" + m.name + "\" " + m.timings + "\n";
  config += R"(EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes)";
  for (const DummyMode& m : modes) config += " \"" + m.name + "\"";
  // Virtual sets the size of the whole screen, which may exceed any single mode.
  config += "\n    Virtual " + std::to_string(virtualWidth) + " " + std::to_string(virtualHeight) + "\n";
  config += "  EndSubSection\nEndSection\n";
  return config;
}

}  // namespace

std::string startDummyXorg(Child& server, const std::filesystem::path& dir, const std::vector<DummyMode>& modes,
                           int virtualWidth, int virtualHeight, ChildOptions options) {
  // conf.d is passed as -configdir, so Xorg reads configuration snippets only from there.
  std::filesystem::create_directories(dir / "conf.d");
  std::ofstream(dir / "xorg.conf") << dummyConfig(modes, virtualWidth, virtualHeight);
  return startXServer(server,
                      {"Xorg", "-config", (dir / "xorg.conf").string(), "-configdir", (dir / "conf.d").string(),
                       "-logfile", (dir / "Xorg.log").string(), "-noreset", "-nolisten", "tcp", "-novtswitch",
                       "-sharevts"},
                      std::move(options));
}

bool startOpenbox(Child& wm, const std::string& display, const std::filesystem::path& dir,
                  std::chrono::milliseconds timeout) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "home");
  const fs::path ready = dir / "openbox-ready";
  // openbox runs its --startup command once it is up, so the marker file signals readiness. HOME
  // and XDG_CONFIG_HOME point into dir so it reads no user configuration, and it gets SIGTERM
  // rather than SIGKILL when the test dies.
  wm = Child({"openbox", "--sm-disable", "--startup", "touch " + ready.string()},
             {.env = {"DISPLAY=" + display, "HOME=" + (dir / "home").string(),
                      "XDG_CONFIG_HOME=" + (dir / "home").string()},
              .log = dir / "openbox.log",
              .deathSignal = SIGTERM});
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(ready)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace fv::testsupport
