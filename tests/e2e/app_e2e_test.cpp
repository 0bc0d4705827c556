// The real folvane executable on the test's X display: its windows, their
// roles and sizes, refused closes, and start-ups that cannot succeed.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The executable with its own home and XDG folders; stopped by its PID.
class Folvane {
 public:
  explicit Folvane(const fs::path& home, std::map<std::string, std::string> overrides = {}) : home_(home) {
    fs::create_directories(home);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["HOME"] = home.string();
    for (const char* d : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env[d] = (home / d).string();
      fs::create_directories(home / d);
    }
    env["NO_AT_BRIDGE"] = "1";
    for (const auto& [k, v] : overrides) {
      if (v.empty()) env.erase(k); else env[k] = v;
    }
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(FOLVANE_EXECUTABLE), nullptr};
    if (posix_spawn(&pid_, FOLVANE_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Folvane() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended by itself, within the timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  bool running() {
    int status = 0;
    return !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
  }

  std::string stderrText() const {
    std::ifstream in(home_ / "stderr.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path home_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() /
           ("fv-e2e-" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    fs::remove_all(home);
  }

  bool openDisplay() {
    // Other tests share the display: a window may vanish between listing it
    // and reading its properties, which is no error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay(nullptr);
    return display != nullptr;
  }

  long cardinal(::Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1) {
      value = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return value;
  }

  std::string text(::Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 256, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 8) {
      value.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return value;
  }

  // The process's top-level windows by their WM_WINDOW_ROLE.
  std::map<std::string, ::Window> windowsOf(pid_t pid) {
    std::map<std::string, ::Window> out;
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
      if (cardinal(children[i], "_NET_WM_PID") != pid) continue;
      const std::string role = text(children[i], "WM_WINDOW_ROLE");
      if (!role.empty()) out[role] = children[i];
    }
    if (children) XFree(children);
    return out;
  }

  int mapState(::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a)) return -1;
    return a.map_state;
  }

  void sendDelete(::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &e);
    XFlush(display);
  }

  template <class F>
  bool waitFor(F pred, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred();
  }

  // Where the X server has the window: its frame on the root.
  std::array<int, 4> frame(::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a)) return {};
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  fs::path home;
  Display* display = nullptr;
};

TEST_F(App, StartsWithHiddenWindowsShowsTheToolbarOnceSizedAndRefusesToClose) {
  ASSERT_TRUE(openDisplay());
  Folvane app(home);
  std::map<std::string, ::Window> windows;
  ASSERT_TRUE(waitFor([&] { return (windows = windowsOf(app.pid())).size() == 4; })) << app.stderrText();

  // The strips and the settings stay hidden: nothing asks for them.
  struct Want {
    const char* role;
    int width, height;
  } wants[] = {{"settings", 360, 510}, {"prompter", 640, 40}, {"region", 520, 88}};
  for (const auto& want : wants) {
    ASSERT_TRUE(windows.count(want.role)) << want.role;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, windows[want.role], &a));
    EXPECT_EQ(a.map_state, IsUnmapped) << want.role;
    EXPECT_EQ(a.width, want.width) << want.role;
    EXPECT_EQ(a.height, want.height) << want.role;
    EXPECT_EQ(text(windows[want.role], "_NET_WM_NAME"), "Folvane") << want.role;
  }
  EXPECT_EQ(text(windows["main"], "_NET_WM_NAME"), "Folvane");

  // The toolbar appears once its page has reported its size: centred 105
  // above the bottom of the screen (no window manager, no panels), as wide
  // and high as its page within the toolbar's limits.
  ASSERT_TRUE(waitFor([&] { return mapState(windows["main"]) == IsViewable; })) << app.stderrText();
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  const auto toolbar = frame(windows["main"]);
  EXPECT_EQ(toolbar[0], (screenWidth - 850) / 2);
  EXPECT_EQ(toolbar[1], screenHeight - 105);
  EXPECT_GE(toolbar[2], 320);
  EXPECT_LE(toolbar[2], screenWidth - 24);
  EXPECT_GE(toolbar[3], 68);
  EXPECT_LE(toolbar[3], 220);

  // Closing the toolbar opens the settings at the quit section instead.
  sendDelete(windows["main"]);
  EXPECT_TRUE(waitFor([&] { return mapState(windows["settings"]) == IsViewable; })) << app.stderrText();
  EXPECT_TRUE(app.running());
  EXPECT_EQ(windowsOf(app.pid()).size(), 4u);

  // Closing the settings only hides them.
  sendDelete(windows["settings"]);
  EXPECT_TRUE(waitFor([&] { return mapState(windows["settings"]) == IsUnmapped; }));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(windowsOf(app.pid()).size(), 4u);

  kill(app.pid(), SIGTERM);
  EXPECT_TRUE(app.waitForExit(10s).has_value());
}

TEST_F(App, TheRegionStripFollowsTheRestoredCaptureRegion) {
  ASSERT_TRUE(openDisplay());
  // A region left shown in the last run comes back with its strip.
  fs::create_directories(home / "XDG_CONFIG_HOME" / "folvane");
  std::ofstream(home / "XDG_CONFIG_HOME" / "folvane" / "preferences.json") << R"({"regionVisible":true})";
  Folvane app(home);
  std::map<std::string, ::Window> windows;
  ASSERT_TRUE(waitFor([&] { return (windows = windowsOf(app.pid())).size() == 4; })) << app.stderrText();
  ASSERT_TRUE(waitFor([&] { return mapState(windows["region"]) == IsViewable; })) << app.stderrText();
  const auto strip = frame(windows["region"]);
  EXPECT_EQ(strip[2], 620);
  EXPECT_EQ(strip[3], 120);
  EXPECT_GE(strip[0], 0);
  EXPECT_GE(strip[1], 0);
  EXPECT_LE(strip[0] + strip[2], DisplayWidth(display, DefaultScreen(display)));
  EXPECT_LE(strip[1] + strip[3], DisplayHeight(display, DefaultScreen(display)));
  EXPECT_EQ(mapState(windows["prompter"]), IsUnmapped);
  kill(app.pid(), SIGTERM);
  EXPECT_TRUE(app.waitForExit(10s).has_value());
}

TEST_F(App, WithoutADisplayItSaysSoAndFails) {
  Folvane app(home, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  const auto status = app.waitForExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(app.stderrText().find("Folvane initialization failed: no X display"), std::string::npos)
      << app.stderrText();
}

TEST_F(App, WithoutAConfigurationFolderStartUpStops) {
  Folvane app(home, {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
  const auto status = app.waitForExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(app.stderrText().find("the configuration folder is unknown"), std::string::npos) << app.stderrText();
}

}  // namespace
