// The real executable under a window manager with a top margin: the settings
// window at its place and active, and every way out of the program: closes,
// termination signals, the desktop session's end, and a kill.
#include <gtest/gtest.h>
// X11 and GIO after GoogleTest: their macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_support.hpp"
#include "tests/support/x_servers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fv::e2e::Folvane;
using fv::e2e::readFile;
using fv::e2e::waitFor;
using fv::testsupport::Child;
using Json = nlohmann::json;

// Xvfb and openbox with a 25-pixel top margin: the work area is
// (0, 25, 1440, 875), so the toolbar starts at (295, 795).
class Managed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/fv-quit-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string display =
        fv::testsupport::startXServer(xvfb_, {"Xvfb", "-screen", "0", "1440x900x24", "-nolisten", "tcp", "-noreset"},
                                      {.log = dir_ / "xvfb.log", .deathSignal = SIGTERM});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    // Openbox's own configuration (click to focus, focus for new windows),
    // with a top margin.
    std::string rc = readFile("/etc/xdg/openbox/rc.xml");
    const auto margins = rc.find("<margins>");
    ASSERT_NE(margins, std::string::npos) << "openbox's rc.xml has no margins";
    rc.replace(rc.find("<top>0</top>", margins), 12, "<top>25</top>");
    std::ofstream(dir_ / "rc.xml") << rc;
    // Openbox runs its start-up command once it manages windows.
    const fs::path ready = dir_ / "openbox-ready";
    fs::create_directories(dir_ / "wm");
    wm_ = Child({"openbox", "--sm-disable", "--config-file", (dir_ / "rc.xml").string(), "--startup",
                 "touch " + ready.string()},
                {.env = {"HOME=" + (dir_ / "wm").string(), "XDG_CONFIG_HOME=" + (dir_ / "wm").string()},
                 .log = dir_ / "openbox.log",
                 .deathSignal = SIGTERM});
    ASSERT_TRUE(waitFor([&] { return fs::exists(ready); })) << readFile(dir_ / "openbox.log");
  }

  static void TearDownTestSuite() {
    wm_.stop();
    xvfb_.stop();
    fs::remove_all(dir_);
  }

  void SetUp() override {
    home = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_NE(x.display(), nullptr);
  }

  // The four windows, once the toolbar shows.
  std::map<std::string, ::Window> started(Folvane& app) {
    std::map<std::string, ::Window> windows;
    EXPECT_TRUE(waitFor([&] { return (windows = x.windowsOf(app.pid())).size() == 4; }, fv::e2e::kStartTimeout))
        << app.output();
    EXPECT_TRUE(waitFor([&] { return x.mapState(windows["main"]) == IsViewable; }, fv::e2e::kStartTimeout))
        << app.output();
    return windows;
  }

  std::array<int, 4> settingsAt(int x0, int y0) { return {x0, y0, 340, 285}; }

  // A window of another program, which the window manager gives the focus.
  ::Window foreignWindow() {
    Display* d = x.display();
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 200, 150, 0, 0, 0xffffff);
    XMapWindow(d, w);
    XFlush(d);
    return w;
  }

  // The activation requests sent for a window (_NET_ACTIVE_WINDOW client
  // messages to the root), with their X timestamps.
  class Activations {
   public:
    Activations() : display_(XOpenDisplay(nullptr)) {
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
      XSync(display_, False);
    }
    ~Activations() { XCloseDisplay(display_); }
    std::vector<long> timesFor(::Window w) {
      const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == active) seen_.push_back({e.xclient.window, e.xclient.data.l[1]});
      }
      std::vector<long> out;
      for (const auto& [window, time] : seen_) {
        if (window == w) out.push_back(time);
      }
      return out;
    }

   private:
    Display* display_;
    std::vector<std::pair<::Window, long>> seen_;
  };

  Json readJson(const fs::path& path) {
    try {
      return Json::parse(readFile(path));
    } catch (const Json::exception& e) {
      ADD_FAILURE() << path << ": " << e.what();
      return nullptr;
    }
  }

  static inline fs::path dir_;
  static inline Child xvfb_, wm_;
  fv::e2e::XQueries x;
  fs::path home;
};

TEST_F(Managed, TheQuitSectionOpensBesideTheToolbarActiveAndOneSignalNeverEndsIt) {
  Folvane app(FOLVANE_EXECUTABLE, home);
  auto windows = started(app);
  ASSERT_EQ(x.frame(windows["main"])[0], 295);
  ASSERT_EQ(x.frame(windows["main"])[1], 795);

  // Another program has the keyboard; closing the toolbar still activates
  // the quit section, 12 above a square 350 into the toolbar.
  const ::Window other = foreignWindow();
  ASSERT_TRUE(waitFor([&] { return x.activeWindow() == other; }));
  x.sendDelete(windows["main"]);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; })) << app.output();
  EXPECT_TRUE(waitFor([&] { return x.frame(windows["settings"]) == settingsAt(491, 498); }))
      << ::testing::PrintToString(x.frame(windows["settings"]));
  EXPECT_TRUE(waitFor([&] { return x.activeWindow() == windows["settings"]; }))
      << std::hex << x.activeWindow() << " is active, not " << windows["settings"];
  // Back in the other program, with the quit section still open: asked
  // again, the quit section takes the keyboard again.
  const auto at = x.frame(other);
  Child({"xdotool", "mousemove", "--sync", std::to_string(at[0] + 20), std::to_string(at[1] + 20), "click", "1"})
      .wait(5s);
  ASSERT_TRUE(waitFor([&] { return x.activeWindow() == other; }));
  Activations activations;
  x.sendDelete(windows["region"]);
  EXPECT_TRUE(waitFor([&] { return x.activeWindow() == windows["settings"]; }))
      << std::hex << x.activeWindow() << " is active, not " << windows["settings"];
  // Asked for with a real X time: a window manager that refuses to let an
  // activation at time 0 steal the focus still gives it.
  ASSERT_TRUE(waitFor([&] { return !activations.timesFor(windows["settings"]).empty(); }));
  for (long time : activations.timesFor(windows["settings"])) EXPECT_NE(time, 0);
  XDestroyWindow(x.display(), other);
  x.sendDelete(windows["settings"]);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsUnmapped; }));

  // The user moves the toolbar: the next quit section follows it.
  XMoveWindow(x.display(), windows["main"], 300, 400);
  XFlush(x.display());
  ASSERT_TRUE(waitFor([&] { return x.frame(windows["main"])[0] == 300 && x.frame(windows["main"])[1] == 400; }));
  x.sendDelete(windows["main"]);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; }));
  EXPECT_TRUE(waitFor([&] { return x.frame(windows["settings"]) == settingsAt(496, 103); }))
      << ::testing::PrintToString(x.frame(windows["settings"]));
  x.sendDelete(windows["settings"]);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsUnmapped; }));

  // A termination signal while idle opens the quit section and ends nothing.
  app.signal(SIGTERM);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; })) << app.output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app.running());

  // A second one soon after insists: the program ends cleanly.
  app.signal(SIGHUP);
  EXPECT_EQ(app.waitForExit(15s), 0) << app.output();
  const Json positions = readJson(app.configFolder() / "window-positions.json");
  EXPECT_EQ(positions, Json::parse(R"({"main":{"x":300.0,"y":400.0}})"));  // the user's move alone
  const Json preferences = readJson(app.configFolder() / "preferences.json");
  EXPECT_TRUE(preferences.is_object() && preferences.contains("regionVisible")) << preferences;
}

// The application menu's Quit is a termination request like a signal: it
// asks, and a signal soon after counts as the second request.
TEST_F(Managed, TheApplicationMenusQuitAsksEveryTime) {
  Folvane app(FOLVANE_EXECUTABLE, home);
  auto windows = started(app);
  const auto at = x.frame(windows["main"]);
  auto chooseQuit = [&] {
    // Once it shows there, a press reaches it.
    ASSERT_TRUE(waitFor([&] { return x.at(at[0] + 60, at[1] + 40) == x.topLevel(windows["main"]); }));
    Child({"xdotool", "mousemove", "--sync", std::to_string(at[0] + 60), std::to_string(at[1] + 40), "mousedown", "3"})
        .wait(5s);
    // A right click as a user gives it: held past half a second, a menu
    // opened by the press closes at a release away from its items.
    std::this_thread::sleep_for(100ms);
    Child({"xdotool", "mouseup", "3"}).wait(5s);
    // The menu holds the keyboard; its last item is "退出 / Quit".
    std::this_thread::sleep_for(1s);
    Child({"xdotool", "key", "Up", "Return"}).wait(5s);
  };
  // Chosen twice within seconds, it asks twice: it is no termination request.
  for (int time = 0; time < 2; ++time) {
    chooseQuit();
    ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; })) << app.output();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(app.running()) << "choice " << time + 1;
    x.sendDelete(windows["settings"]);
    ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsUnmapped; }));
  }

  // Only requests from outside insist: the first asks, the second ends it.
  app.signal(SIGTERM);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; })) << app.output();
  ASSERT_TRUE(app.running());
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(15s), 0) << app.output();
  EXPECT_TRUE(fs::exists(app.configFolder() / "preferences.json"));
}

TEST_F(Managed, WhileRecordingTheFirstSignalAsksAndTheSecondStopsBeforeTheEnd) {
  const fs::path log = home / "requests.jsonl";
  Folvane app(FOLVANE_FAKE_EXECUTABLE, home, {"FOLVANE_FAKE_PHASE=recording", "FOLVANE_FAKE_LOG=" + log.string()});
  auto windows = started(app);
  const auto requests = [&] {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const auto stops = [&] {
    int n = 0;
    for (const auto& r : requests()) n += r == R"({"action":"stop"})";
    return n;
  };

  app.signal(SIGTERM);
  ASSERT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; })) << app.output();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app.running());
  EXPECT_EQ(stops(), 0);

  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(15s), 0) << app.output();
  const auto all = requests();
  const auto stop = std::find(all.begin(), all.end(), R"({"action":"stop"})");
  ASSERT_NE(stop, all.end());
  EXPECT_EQ(stops(), 1);
  // The updater settles after the session stopped, before the end.
  EXPECT_NE(std::find(stop, all.end(), R"({"action":"update","operation":"before-quit"})"), all.end());
  EXPECT_TRUE(fs::exists(app.configFolder() / "window-positions.json"));
}

// org.gnome.SessionManager on a private bus, as far as a client sees it:
// each client registers under a path of its own and answers there.
class FakeSessionManager {
 public:
  explicit FakeSessionManager(const fs::path& dir) {
    fs::create_directories(dir);
    // No service activation: nothing starts on this bus but what the test starts.
    std::ofstream(dir / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    daemon_ = Child({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--nopidfile",
                     "--print-address"},
                    {.pipes = true, .deathSignal = SIGTERM});
    address_ = daemon_.readLine();
    if (address_.empty()) return;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.SessionManager", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    node_ = g_dbus_node_info_new_for_xml(R"(<node>
      <interface name="org.gnome.SessionManager">
        <method name="RegisterClient">
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
        </method>
      </interface>
      <interface name="org.gnome.SessionManager.ClientPrivate">
        <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
      </interface>
    </node>)",
                                         nullptr);
    g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", node_->interfaces[0], &kVtable, this,
                                      nullptr, nullptr);
    ready_ = true;
  }

  ~FakeSessionManager() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    daemon_.stop();
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

  // A signal to the client registered under this application id.
  void send(const std::string& app, const char* member) {
    const bool flags = std::string(member) == "QueryEndSession" || std::string(member) == "EndSession";
    g_dbus_connection_emit_signal(bus_, nullptr, clients.at(app).c_str(), "org.gnome.SessionManager.ClientPrivate",
                                  member, flags ? g_variant_new("(u)", 0u) : nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  struct Response {
    std::string app;
    bool ok;
    std::string reason;
  };
  std::map<std::string, std::string> clients;  // application id → client path
  std::vector<Response> responses;
  std::function<void()> onResponse;

 private:
  static void call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeSessionManager*>(data);
    if (std::string(method) == "RegisterClient") {
      const char* app = nullptr;
      const char* startup = nullptr;
      g_variant_get(parameters, "(&s&s)", &app, &startup);
      const std::string client = "/org/gnome/SessionManager/Client" + std::to_string(self->clients.size() + 1);
      self->clients[app] = client;
      g_dbus_connection_register_object(self->bus_, client.c_str(), self->node_->interfaces[1], &kVtable, self,
                                        nullptr, nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client.c_str()));
      return;
    }
    gboolean ok = FALSE;
    const char* reason = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &reason);
    std::string app;
    for (const auto& [id, client] : self->clients) {
      if (client == path) app = id;
    }
    self->responses.push_back({app, bool(ok), reason});
    if (self->onResponse) self->onResponse();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static constexpr GDBusInterfaceVTable kVtable{&FakeSessionManager::call, nullptr, nullptr, {}};

  Child daemon_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool ready_ = false;
};

TEST_F(Managed, TheSessionManagersQuestionIsRefusedAndItsEndWaitsForTheFiles) {
  FakeSessionManager manager(home / "bus");
  ASSERT_TRUE(manager.ready());
  Folvane app(FOLVANE_EXECUTABLE, home, {"DBUS_SESSION_BUS_ADDRESS=" + manager.address()});
  auto windows = started(app);
  ASSERT_TRUE(waitFor([&] { return manager.clients.count("folvane") == 1; })) << app.output();

  manager.send("folvane", "QueryEndSession");
  ASSERT_TRUE(waitFor([&] { return manager.responses.size() == 1; })) << app.output();
  EXPECT_EQ(manager.responses[0].app, "folvane");
  EXPECT_FALSE(manager.responses[0].ok);
  EXPECT_FALSE(manager.responses[0].reason.empty());
  EXPECT_TRUE(waitFor([&] { return x.mapState(windows["settings"]) == IsViewable; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.running());

  // The session ends: answered once both stores are on disk.
  bool written = false;
  manager.onResponse = [&] {
    written = fs::exists(app.configFolder() / "window-positions.json") &&
              fs::exists(app.configFolder() / "preferences.json");
  };
  manager.send("folvane", "EndSession");
  ASSERT_TRUE(waitFor([&] { return manager.responses.size() == 2; })) << app.output();
  EXPECT_TRUE(manager.responses[1].ok);
  EXPECT_TRUE(written);
  EXPECT_EQ(app.waitForExit(15s), 0) << app.output();
}

TEST_F(Managed, AKillAfterAPreferenceWasWrittenLeavesTheFileWhole) {
  Folvane app(FOLVANE_EXECUTABLE, home);
  started(app);
  const fs::path file = app.configFolder() / "preferences.json";
  // The layout is stored after the first requests of the pages.
  ASSERT_TRUE(waitFor([&] { return fs::exists(file); })) << app.output();
  const Json before = readJson(file);
  ASSERT_TRUE(before.is_object() && before.contains("regionVisible")) << before;
  app.signal(SIGKILL);
  EXPECT_EQ(app.waitForExit(5s), 128 + SIGKILL);
  EXPECT_EQ(readJson(file), before);
}

}  // namespace
