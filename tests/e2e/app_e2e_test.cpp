// The real folvane executable on the test's X display: its windows, their
// roles and sizes, refused closes, and start-ups that cannot succeed.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/e2e/app_support.hpp"
#include "tests/support/processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fv::e2e::Folvane;
using fv::e2e::kStartTimeout;
using fv::e2e::waitFor;

// Fixture that gives each test its own home folder under the system temp directory, plus an X
// query helper; the folder is wiped before and after each test so no run sees another's files.
class App : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test's name keep folders apart across concurrent test processes and across
    // tests in one process, e.g. "fv-e2e-4211" followed by the test name.
    home = fs::temp_directory_path() /
           ("fv-e2e-" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a crashed earlier run with the same pid and test name left behind.
    fs::remove_all(home);
  }
  void TearDown() override { fs::remove_all(home); }

  // One request opens the quit section; the second, close behind it, ends
  // the program cleanly.
  static void quit(Folvane& app) {
    app.signal(SIGTERM);
    // The pause gives the first signal time to act; the process must still be alive afterwards,
    // which shows one signal alone does not end it.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(app.running()) << app.output();
    app.signal(SIGTERM);
    // The wait yields no value on timeout, so both a hang past 10 s and a nonzero status fail this
    // check.
    EXPECT_EQ(app.waitForExit(10s), 0) << app.output();
  }

  fs::path home;
  fv::e2e::XQueries x;
};

TEST_F(App, StartsWithHiddenWindowsShowsTheToolbarOnceSizedAndRefusesToClose) {
  ASSERT_NE(x.display(), nullptr);
  Folvane app(FOLVANE_EXECUTABLE, home);
  std::map<std::string, ::Window> windows;
  // The map is reassigned on every poll, so once the predicate holds it keeps the last result: the
  // four windows keyed by role, with "main" read below besides the three listed in wants.
  ASSERT_TRUE(waitFor([&] { return (windows = x.windowsOf(app.pid())).size() == 4; }, kStartTimeout))
      << app.output();

  // The strips and the settings stay hidden: nothing asks for them.
  struct Want {
    const char* role;
    int width, height;
  } wants[] = {{"settings", 360, 510}, {"prompter", 640, 40}, {"region", 520, 88}};
  for (const auto& want : wants) {
    ASSERT_TRUE(windows.count(want.role)) << want.role;
    XWindowAttributes a;
    // XGetWindowAttributes returns zero on failure, which would leave a unread.
    ASSERT_TRUE(XGetWindowAttributes(x.display(), windows[want.role], &a));
    EXPECT_EQ(a.map_state, IsUnmapped) << want.role;
    EXPECT_EQ(a.width, want.width) << want.role;
    EXPECT_EQ(a.height, want.height) << want.role;
    EXPECT_EQ(x.text(windows[want.role], "_NET_WM_NAME"), "Folvane") << want.role;
  }
  EXPECT_EQ(x.text(windows["main"], "_NET_WM_NAME"), "Folvane");

  // The toolbar appears once its page has reported its size: centred 105
  // above the bottom of the screen (no window manager, no panels), as wide
  // and high as its page within the toolbar's limits.
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["main"]) == IsViewable; }, kStartTimeout)) << app.output();
  // Screen size comes from the default screen, since the frame checks are relative to it.
  const int screenWidth = DisplayWidth(x.display(), DefaultScreen(x.display()));
  const int screenHeight = DisplayHeight(x.display(), DefaultScreen(x.display()));
  const auto toolbar = x.frame(windows["main"]);
  // Frame entries are read as x, y, width, height; e.g. on a 1920x1080 screen the toolbar must sit
  // at x = 535 and y = 975.
  EXPECT_EQ(toolbar[0], (screenWidth - 850) / 2);
  EXPECT_EQ(toolbar[1], screenHeight - 105);
  EXPECT_GE(toolbar[2], 320);
  EXPECT_LE(toolbar[2], screenWidth - 24);
  EXPECT_GE(toolbar[3], 68);
  EXPECT_LE(toolbar[3], 220);

  // Closing the toolbar opens the settings at the quit section instead.
  x.sendDelete(windows["main"]);
  // A delete request on the toolbar must leave the process running and must not destroy any of the
  // four windows.
  EXPECT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; })) << app.output();
  EXPECT_TRUE(app.running());
  EXPECT_EQ(x.windowsOf(app.pid()).size(), 4u);

  // Closing the settings only hides them.
  x.sendDelete(windows["settings"]);
  EXPECT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsUnmapped; }));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(x.windowsOf(app.pid()).size(), 4u);

  quit(app);
}

TEST_F(App, TheRegionStripFollowsTheRestoredCaptureRegion) {
  ASSERT_NE(x.display(), nullptr);
  // A region left shown in the last run comes back with its strip.
  fs::create_directories(home / "XDG_CONFIG_HOME" / "folvane");
  // A preferences file with only regionVisible set is enough to have the region come back at
  // start.
  std::ofstream(home / "XDG_CONFIG_HOME" / "folvane" / "preferences.json") << R"({"regionVisible":true})";
  Folvane app(FOLVANE_EXECUTABLE, home);
  std::map<std::string, ::Window> windows;
  ASSERT_TRUE(waitFor([&] { return (windows = x.windowsOf(app.pid())).size() == 4; }, kStartTimeout))
      << app.output();
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["region"]) == IsViewable; }, kStartTimeout)) << app.output();
  const auto strip = x.frame(windows["region"]);
  EXPECT_EQ(strip[2], 620);
  EXPECT_EQ(strip[3], 120);
  // The strip must lie wholly on the screen: its left and top edges at or past zero, its right and
  // bottom edges within the display.
  EXPECT_GE(strip[0], 0);
  EXPECT_GE(strip[1], 0);
  EXPECT_LE(strip[0] + strip[2], DisplayWidth(x.display(), DefaultScreen(x.display())));
  EXPECT_LE(strip[1] + strip[3], DisplayHeight(x.display(), DefaultScreen(x.display())));
  // Only the region strip is shown; the prompter strip stays hidden.
  EXPECT_EQ(x.mapState(windows["prompter"]), IsUnmapped);
  quit(app);
}

TEST_F(App, FilesOfStateThatAreNoFilesAreSetAsideAndTheStartGoesOn) {
  ASSERT_NE(x.display(), nullptr);
  const fs::path config = home / "XDG_CONFIG_HOME" / "folvane";
  // Each of the two files a FIFO once and a link to /dev/zero once.
  const std::pair<const char*, const char*> kinds[] = {{"fifo", "zero"}, {"zero", "fifo"}};
  for (const auto& [preferences, positions] : kinds) {
    // Each round starts from an empty folder so the first round's set-aside files do not count in
    // the second.
    fs::remove_all(home);
    fs::create_directories(config);
    auto make = [&](const char* kind, const char* name) {
      if (std::string(kind) == "fifo") {
        ASSERT_EQ(mkfifo((config / name).c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", config / name);
      }
    };
    make(preferences, "preferences.json");
    make(positions, "window-positions.json");
    Folvane app(FOLVANE_EXECUTABLE, home);
    std::map<std::string, ::Window> windows;
    ASSERT_TRUE(waitFor([&] { return (windows = x.windowsOf(app.pid())).size() == 4; }, kStartTimeout))
        << preferences << "/" << positions << "\n" << app.output();
    ASSERT_TRUE(waitFor([&] { return x.mapState(windows["main"]) == IsViewable; }, kStartTimeout)) << app.output();
    std::vector<std::string> kept;
    // Set-aside copies are recognised by the ".corrupt-" marker and reduced to the name before it,
    // e.g. "preferences.json.corrupt-X" becomes "preferences.json".
    for (const auto& e : fs::directory_iterator(config)) {
      const std::string name = e.path().filename().string();
      if (name.find(".corrupt-") != std::string::npos) kept.push_back(name.substr(0, name.find(".corrupt-")));
    }
    // Directory iteration order is unspecified, so the names are sorted before comparing.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"preferences.json", "window-positions.json"})) << app.output();
    for (const char* name : {"preferences.json", "window-positions.json"})
      EXPECT_NE(app.output().find((config / name).string() + ": a "), std::string::npos) << name << app.output();
    quit(app);
    // What the run kept went to new, regular files.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config / "preferences.json"))) << app.output();
  }
}

TEST_F(App, ASecondStartInTheSessionBringsTheFirstForwardAndEnds) {
  ASSERT_NE(x.display(), nullptr);
  // A session bus of the test's own.
  fs::create_directories(home);
  const fs::path socket = home / "bus";
  // A private dbus-daemon listening on a socket in the test home keeps the single-instance check
  // away from any real session bus; the child gets SIGTERM when it is torn down.
  fv::testsupport::Child bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()},
                             {.log = home / "bus.txt", .deathSignal = SIGTERM});
  // The app must not start before the bus socket exists, or it would find no bus.
  ASSERT_TRUE(waitFor([&] { return fs::exists(socket); })) << fv::e2e::readFile(home / "bus.txt");
  const std::string address = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string();
  const fs::path config = home / "XDG_CONFIG_HOME" / "folvane";
  fs::create_directories(config);
  std::ofstream(config / "preferences.json") << R"({"script":"The first one's script"})";

  Folvane first(FOLVANE_EXECUTABLE, home, {address});
  std::map<std::string, ::Window> windows;
  ASSERT_TRUE(waitFor([&] { return (windows = x.windowsOf(first.pid())).size() == 4; }, kStartTimeout))
      << first.output();
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["main"]) == IsViewable; }, kStartTimeout)) << first.output();
  // Its first writes are done once the file holds the configuration.
  ASSERT_TRUE(waitFor([&] { return fv::e2e::readFile(config / "preferences.json").find("recordingConfiguration") !=
                                   std::string::npos; }))
      << first.output();
  // An extra second lets any pending writes settle before the file's contents and inode are
  // recorded.
  std::this_thread::sleep_for(1s);
  const std::string stored = fv::e2e::readFile(config / "preferences.json");
  // Returns 0 when stat fails; a file replaced by a new one gets a new inode, so an unchanged
  // inode shows the second start left the file in place.
  const auto inode = [&] {
    struct stat st {};
    return ::stat((config / "preferences.json").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto written = inode();
  // Focus is moved away to the pointer root first, so focus later landing on the toolbar can only
  // come from the second start.
  XSetInputFocus(x.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(x.display(), False);

  // The same configuration folder, from a home of its own for its output.
  const fs::path other = home.string() + "-second";
  // The second start gets its own home for its output, while HOME and the XDG variables point it
  // at the first's configuration, data and cache folders.
  Folvane second(FOLVANE_EXECUTABLE, other,
                 {address, "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "XDG_CONFIG_HOME").string(),
                  "XDG_DATA_HOME=" + (home / "XDG_DATA_HOME").string(),
                  "XDG_CACHE_HOME=" + (home / "XDG_CACHE_HOME").string()});
  // The second process must end by itself with status 0 within 20 s and report that an instance
  // already runs.
  EXPECT_EQ(second.waitForExit(20s), 0) << second.output();
  EXPECT_NE(second.output().find("already runs"), std::string::npos) << second.output();
  auto focused = [&] {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(x.display(), &w, &revert);
    return w;
  };
  EXPECT_TRUE(waitFor([&] { return focused() == windows["main"]; })) << "the first's toolbar came forward";
  // Only the first keeps the stored state.
  EXPECT_EQ(inode(), written);
  EXPECT_EQ(fv::e2e::readFile(config / "preferences.json"), stored);
  EXPECT_TRUE(first.running());
  quit(first);
  // After a clean quit the first instance's stored script is still in the file.
  EXPECT_NE(fv::e2e::readFile(config / "preferences.json").find("The first one's script"), std::string::npos);
  fs::remove_all(other);
}

TEST_F(App, WithoutADisplayItSaysSoAndFails) {
  // Both DISPLAY and WAYLAND_DISPLAY are set empty, so no display is reachable.
  Folvane app(FOLVANE_EXECUTABLE, home, {"DISPLAY=", "WAYLAND_DISPLAY="});
  const auto status = app.waitForExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(app.output().find("Folvane initialization failed: no X display"), std::string::npos)
      << app.output();
}

TEST_F(App, WithoutAConfigurationFolderStartUpStops) {
  // Empty HOME and XDG_CONFIG_HOME leave no way to place the configuration folder; the start must
  // fail with exactly status 1.
  Folvane app(FOLVANE_EXECUTABLE, home, {"HOME=", "XDG_CONFIG_HOME="});
  const auto status = app.waitForExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(app.output().find("the configuration folder is unknown"), std::string::npos) << app.output();
}

}  // namespace
