// The web-app layer under a real X display: windows, scheme, bridge, rights,
// events, navigation, close and exit.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop/app_menu.hpp"
#include "platform/desktop/compositing.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/webapp/testing.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/x_servers.hpp"

// The test pages' resource bundle, linked in from C; with pagesPrefix "/test" its files under that
// folder are what the app scheme serves.
extern "C" GResource* fv_webapp_testpage_get_resource(void);

namespace fv::webapp {
namespace {

using namespace std::chrono_literals;
using testing::callInPage;
using testing::pump;
using testing::waitForPage;

// The scheme test expects this policy on every response it gets, the 404s included.
const char kPolicy[] = "default-src 'self'";

// Two windows, each loading index.html with its own view in the query, so one page can tell which
// window it is in. Alpha's grant adds hiding and the folder chooser to core:default, while beta
// has core:default alone; the access test relies on that difference.
Manifest testManifest() {
  Manifest m;
  m.productName = "Test";
  m.name = "webapptest";
  m.version = "1.0.0";
  m.scheme = "fvtest";
  // Each entry is a label, a page, a width and a height; the first test checks the label as the X
  // window role and the two sizes as the mapped size.
  m.windows = {{"alpha", "index.html?view=alpha", 300, 200}, {"beta", "index.html?view=beta", 200, 100}};
  m.contentSecurityPolicy = kPolicy;
  m.capabilities = {{"alpha-grant", {"alpha"}, {"core:default", "window:allow-hide", "dialog:allow-open"}},
                    {"beta-grant", {"beta"}, {"core:default"}}};
  m.pages = fv_webapp_testpage_get_resource();
  m.pagesPrefix = "/test";
  // Eight bytes, four per pixel, for a 2 by 1 icon; the first test reads them back from
  // _NET_WM_ICON.
  m.iconWidth = 2;
  m.iconHeight = 1;
  m.iconRgba = {255, 0, 0, 255, 0, 0, 255, 128};
  return m;
}

// Each test gets a fresh App built from testManifest, with handlers that record every command,
// window event and exit request in the fixture's members. A test steers the handlers through
// preventClose and preventExit, then checks what was recorded.
class WebApp : public ::testing::Test {
 protected:
  // An X server of the test's own: the screen's pixels are read, and other
  // tests' windows on a shared one would cover them.
  static void SetUpTestSuite() {
    // Never destroyed: the server ends with the test process (its death
    // signal), as the toolkit's display may not end while the process runs.
    static auto* xvfb = new testsupport::Child;
    // The monitors test reads the screen size back from the server rather than from these numbers.
    // -noreset keeps the server up when its last client goes, so one test's App ending does not
    // reset the display for the next.
    display_ = testsupport::startXServer(*xvfb, {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                                         {.deathSignal = SIGTERM});
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    // Set before any App exists, so the toolkit opens this server and not the one of the session
    // running the tests.
    setenv("DISPLAY", display_.c_str(), 1);
  }

  void SetUp() override {
    // A failed suite setup leaves display_ empty; each test stops here instead of opening a
    // display of its own.
    ASSERT_FALSE(display_.empty());
    // A home of the process's own, with the XDG folders pointed into it, so web storage, cache and
    // settings start empty for each test and touch nothing outside it; TearDown removes it.
    home_ = std::filesystem::temp_directory_path() / ("fv-webapp-" + std::to_string(getpid()));
    for (const char* d : {"data", "cache", "config"}) std::filesystem::create_directories(home_ / d);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    Handlers h;
    // A false return from command makes the page's call fail as not found.
    h.command = [this](App&, Invocation& inv) { return command(inv); };
    // Only closes of labels listed in preventClose are held back; every event is recorded first,
    // refused or not.
    h.windowEvent = [this](Window& w, WindowEvent& e) {
      windowEvents.push_back({w.label(), e.kind, e.position});
      if (e.kind == WindowEvent::Kind::CloseRequested && preventClose.count(w.label())) e.preventDefault();
    };
    // The code is nullopt when the last window closed, 0 from the menu's Quit and the given value
    // from requestExit. preventExit starts true, so no test ends the run unless it clears it.
    h.runEvent = [this](App&, RunEvent& e) {
      exitRequests.push_back(e.code);
      if (preventExit) e.preventExit();
    };
    app = std::make_unique<App>(testManifest(), h);
    // The tests treat nullopt as a successful start.
    ASSERT_EQ(app->start(), std::nullopt);
    // Both pages must have loaded before a test calls into them.
    ASSERT_TRUE(waitForPage(*app->window("alpha")));
    ASSERT_TRUE(waitForPage(*app->window("beta")));
  }

  void TearDown() override {
    // The App and its windows go first, so nothing still open holds files in home_.
    app.reset();
    // The web process may still be writing its data; try again after it.
    std::error_code ec;
    // The comma operator runs remove_all and then tests its error, so the loop stops at the first
    // success; after ten failures, about a second of pumping, the folder is left behind.
    for (int i = 0; i < 10 && (std::filesystem::remove_all(home_, ec), ec); ++i) pump(100ms);
  }

  // Every invocation is logged as "window:command:args" before dispatch, unknown commands
  // included, and the tests compare these strings. True means handled even when no answer comes,
  // as with drop, which the layer then reports as ended without an answer.
  bool command(Invocation& inv) {
    calls.push_back(inv.window + ":" + inv.command + ":" + inv.args.dump());
    if (inv.command == "echo") {
      inv.responder.resolve(Json{{"window", inv.window}, {"args", inv.args}});
    } else if (inv.command == "later") {
      // A copy of the responder outlives the call: the worker answers 20 ms after command has
      // returned, from another thread.
      auto r = inv.responder;
      std::thread([r] {
        std::this_thread::sleep_for(20ms);
        r.resolve("from a worker");
      }).detach();
    } else if (inv.command == "reading") {
      // Changes at the third call.
      inv.responder.resolve(Json{{"n", ++readings > 2 ? 2 : 1}, {"list", Json::array({1, 2})}});
    } else if (inv.command == "counter") {
      // counter starts at 1; bump raises it by one and returns the new value, and the watched-poll
      // test also raises it from a GLib timeout.
      inv.responder.resolve(Json{{"n", counter}});
    } else if (inv.command == "clock") {
      // When it ran, in ms of the wall clock.
      inv.responder.resolve(Json{{"ms", g_get_real_time() / 1000}});
    } else if (inv.command == "bump") {
      inv.responder.resolve(++counter);
    } else if (inv.command == "fail") {
      inv.responder.reject("boom");
    } else if (inv.command == "drop") {
      // handled, never answered
    } else if (inv.command == "throwing") {
      throw std::runtime_error("thrown inside");
    } else {
      return false;
    }
    return true;
  }

  // Runs the page's bridge call and folds either outcome into one Json, {value} or {error}. The
  // command is spliced into a single-quoted JS string and args is JS source, not JSON, so "{n:
  // 1.5}" and "10n" are both valid.
  Json invoke(const char* window, const std::string& command, const std::string& args = "{}") {
    return callInPage(*app->window(window), "try { return {value: await window.__FOLVANE__.invoke('" + command +
                                                "', " + args + ")}; } catch (e) { return {error: e}; }");
  }

  // One recorded window event; position is what the Moved test reads.
  struct SeenEvent {
    std::string label;
    WindowEvent::Kind kind;
    Point position;
  };

  // Set once in SetUpTestSuite and read by every test of the suite.
  static inline std::string display_;
  std::filesystem::path home_;
  std::unique_ptr<App> app;
  std::vector<std::string> calls;
  int readings = 0;
  // Starts at 1, so the first poll of counter sees n 1.
  int counter = 1;
  std::vector<SeenEvent> windowEvents;
  std::vector<std::optional<int>> exitRequests;
  std::set<std::string> preventClose;
  bool preventExit = true;
};

// Reads a property of an X window as text: 8-bit data as the raw bytes, 32-bit data as numbers
// each followed by a space, or as atom names when the type is ATOM. Other formats and a missing
// property give "". Xlib hands 32-bit items back as longs, which is why the data is indexed as
// long and Atom arrays; the 1024 length counts 32-bit units.
std::string windowProperty(Display* d, ::Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                     &data);
  std::string out;
  if (data && format == 8) out.assign(reinterpret_cast<char*>(data), count);
  if (data && format == 32) {
    for (unsigned long i = 0; i < count; ++i) {
      char* atom = type == XA_ATOM ? XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]) : nullptr;
      out += atom ? std::string(atom) + " " : std::to_string(reinterpret_cast<long*>(data)[i]) + " ";
      if (atom) XFree(atom);
    }
  }
  if (data) XFree(data);
  return out;
}

// Both windows exist from the manifest, start unmapped at their table sizes, and carry the role,
// title, no decorations and the icon. Keep-above shows only once a window is shown.
TEST_F(WebApp, WindowsComeFromTheTableHiddenUndecoratedAndAbove) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  struct Want {
    const char* label;
    int width, height;
  } wants[] = {{"alpha", 300, 200}, {"beta", 200, 100}};
  ASSERT_EQ(app->windows().size(), 2u);
  for (const auto& want : wants) {
    Window* w = app->window(want.label);
    ASSERT_NE(w, nullptr);
    const ::Window x = testing::xid(*w);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(d, x, &attributes));
    EXPECT_EQ(attributes.map_state, IsUnmapped) << want.label;
    EXPECT_EQ(attributes.width, want.width) << want.label;
    EXPECT_EQ(attributes.height, want.height) << want.label;
    EXPECT_EQ(windowProperty(d, x, "WM_WINDOW_ROLE"), want.label);
    EXPECT_EQ(windowProperty(d, x, "_NET_WM_NAME"), "Test");
    // Motif hints: flags, functions, decorations (0: none).
    EXPECT_EQ(windowProperty(d, x, "_MOTIF_WM_HINTS").substr(0, 6), "2 0 0 ") << want.label;
    // _NET_WM_ICON: width, height, then ARGB pixels (0xFFFF0000, 0x800000FF).
    EXPECT_EQ(windowProperty(d, x, "_NET_WM_ICON"), "2 1 -65536 -2147483393 ") << want.label;
    // The page reads its view from the query, and the bridge reports the same label, so each page
    // knows its window.
    EXPECT_EQ(callInPage(*w, "return [window.view, window.__FOLVANE__.label];"), Json({want.label, want.label}));
  }
  Window* alpha = app->window("alpha");
  alpha->show();
  // Gives the window manager state time to reach the property after show.
  pump(100ms);
  EXPECT_NE(windowProperty(d, testing::xid(*alpha), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
}

TEST_F(WebApp, SchemeServesThePageFilesWithThePolicyAndNothingElse) {
  Window& alpha = *app->window("alpha");
  EXPECT_EQ(callInPage(alpha, "return window.pageReady === true;"), true);
  // In order: a page file, a missing one, a climb out of the folder, the same climb
  // percent-encoded, and the bare root; only the first is served, and every answer carries the
  // policy.
  const Json served = callInPage(alpha, R"(
      const out = [];
      for (const p of ['/index.html', '/missing.js', '/../test/index.html', '/%2e%2e/test/page.js', '/']) {
        try { const r = await fetch(p); out.push([r.status, r.headers.get('content-security-policy')]); } catch (e) { out.push(String(e)); }
      }
      return out;)");
  // Only the page files, and no way out of their folder of the resource.
  EXPECT_EQ(served, Json({{200, kPolicy}, {404, kPolicy}, {404, kPolicy}, {404, kPolicy}, {404, kPolicy}}));
  // The query string does not stop the file from being found.
  EXPECT_EQ(callInPage(alpha, "return (await fetch('/index.html?view=x')).status;"), 200);
  // Each file with its type: a style sheet of another type would be dropped.
  EXPECT_EQ(callInPage(alpha, R"(
      const types = [];
      for (const p of ['/index.html', '/page.js', '/style.css']) types.push((await fetch(p)).headers.get('content-type'));
      return [types, getComputedStyle(document.body).marginTop];)"),
            Json({{"text/html; charset=utf-8", "text/javascript; charset=utf-8", "text/css; charset=utf-8"}, "3px"}));
}

TEST_F(WebApp, CommandsReachTheShellFromTheirWindowAndEveryCallGetsOneAnswer) {
  // Quotes, a non-ASCII letter and "</script>" go out and come back unchanged, so arguments travel
  // as data and are never spliced into the page's script.
  EXPECT_EQ(invoke("alpha", "echo", R"({n: 1.5, s: "é\"'</script>"})"),
            Json::parse(R"({"value":{"window":"alpha","args":{"n":1.5,"s":"é\"'</script>"}}})"));
  EXPECT_EQ(invoke("beta", "echo"), Json::parse(R"({"value":{"window":"beta","args":{}}})"));
  EXPECT_EQ(invoke("alpha", "later"), Json({{"value", "from a worker"}}));
  EXPECT_EQ(invoke("alpha", "fail"), Json({{"error", "boom"}}));
  EXPECT_EQ(invoke("alpha", "drop"), Json({{"error", "command drop ended without an answer"}}));
  EXPECT_EQ(invoke("alpha", "throwing"), Json({{"error", "thrown inside"}}));
  EXPECT_EQ(invoke("alpha", "nope"), Json({{"error", "command nope not found"}}));
  EXPECT_EQ(invoke("alpha", "echo", "[1]"), Json({{"error", "the arguments of echo must be an object"}}));
  // The page's own serializer fails before anything is sent; the error text is the browser's.
  EXPECT_EQ(invoke("alpha", "echo", "{big: 10n}"), Json({{"error", "JSON.stringify cannot serialize BigInt."}}));

  // Calls reach the shell in the order the page made them.
  calls.clear();
  // The twenty calls go out before any is awaited, so this checks ordering under concurrency, not
  // just one call after another.
  callInPage(*app->window("alpha"), R"(
      const all = [];
      for (let i = 0; i < 20; i++) all.push(window.__FOLVANE__.invoke('echo', {i}));
      await Promise.all(all);)");
  ASSERT_EQ(calls.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(calls[i], "alpha:echo:{\"i\":" + std::to_string(i) + "}");
}

// With watching off, each poll reaches the shell (7 runs: four polls, one with other arguments,
// two invokes). A reply equal to the last one for the same command and arguments comes back as the
// same frozen object: a and b both have n 1 and are one object, c has n 2 and is a new one, d
// equals c. Plain invokes get fresh, unfrozen objects.
TEST_F(WebApp, APolledCallThatGetsTheSameReplyGetsTheSameValue) {
  const Json seen = callInPage(*app->window("alpha"), R"(
      const poll = () => window.__FOLVANE__.poll('reading', {});
      const a = await poll(), b = await poll(), c = await poll(), d = await poll();
      const other = await window.__FOLVANE__.poll('reading', {again: true});
      const plain = [await window.__FOLVANE__.invoke('reading'), await window.__FOLVANE__.invoke('reading')];
      return {a, c, same: a === b, changed: c !== b, sameAgain: c === d, frozen: Object.isFrozen(a) && Object.isFrozen(a.list),
              ownCall: other !== c, plainFresh: plain[0] !== plain[1] && !Object.isFrozen(plain[0])};)");
  EXPECT_EQ(seen["a"], Json::parse(R"({"n":1,"list":[1,2]})"));
  EXPECT_EQ(seen["c"], Json::parse(R"({"n":2,"list":[1,2]})"));
  for (const char* key : {"same", "changed", "sameAgain", "frozen", "ownCall", "plainFresh"}) EXPECT_EQ(seen[key], true) << key;
  EXPECT_EQ(readings, 7);
  // Another window's page holds its own.
  EXPECT_EQ(callInPage(*app->window("beta"), "return await window.__FOLVANE__.poll('reading', {});"),
            Json::parse(R"({"n":2,"list":[1,2]})"));
}

// With watching at 200 ms, a shown window's polls are answered from the shell's own reruns of the
// call rather than each poll running it.
TEST_F(WebApp, TheShellWatchesTheCallsAVisiblePagePollsAndSendsOnlyChanges) {
  app->watchPolls(200ms);
  Window& alpha = *app->window("alpha");
  alpha.show();
  ASSERT_TRUE(runMainUntil([&] { return testing::onScreen(alpha); }));
  auto polledCalls = [&] { return std::count(calls.begin(), calls.end(), "alpha:counter:{}"); };
  // The page polls far more often than the shell's interval; what it sees
  // comes from the shell's own runs, the change included, and never goes back.
  const char* pollFor = R"js(
      const seen = [], end = Date.now() + 1600;
      while (Date.now() < end) {
        seen.push((await window.__FOLVANE__.poll('counter', {})).n);
        await new Promise((next) => setTimeout(next, 20));
      }
      return seen;)js";
  // Raises counter once, 800 ms in: the comma operator increments and then returns
  // G_SOURCE_REMOVE, which drops the timeout.
  g_timeout_add(800, +[](gpointer data) -> gboolean { return ++*static_cast<int*>(data), G_SOURCE_REMOVE; }, &counter);
  // About 1.6 s of polls every 20 ms or so gives well over 40 samples, while the shell's 200 ms
  // interval gives about 8 runs, hence the bounds of 5 and 14.
  const Json seen = callInPage(alpha, pollFor, 10s);
  ASSERT_GT(seen.size(), 40u);
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen.back(), 2);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << seen.dump();
  EXPECT_LE(polledCalls(), 14) << "the page's polls reached the shell";
  EXPECT_GE(polledCalls(), 5) << "the shell did not run the watched call again";

  // What a command did shows in the very next poll.
  EXPECT_EQ(callInPage(alpha, R"js(
      const poll = () => window.__FOLVANE__.poll('counter', {});
      const before = (await poll()).n, bumped = await window.__FOLVANE__.invoke('bump');
      return [before, bumped, (await poll()).n];)js"),
            Json::array({2, 3, 3}));

  // Hidden, the window's calls are no longer watched: each poll asks the shell.
  alpha.hide();
  // Lets the hide take effect before the calls are counted afresh.
  pump(300ms);
  calls.clear();
  callInPage(alpha, "for (let i = 0; i < 5; i++) await window.__FOLVANE__.poll('counter', {}); return null;");
  // Each of the five polls ran the command once.
  EXPECT_EQ(polledCalls(), 5);
  // Three intervals' worth of waiting with no further runs.
  pump(600ms);
  EXPECT_EQ(polledCalls(), 5) << "a hidden window's call was run again";
}

// A page polling at its ticks, as the pages do (the wall clock's multiples
// of the interval), gets at each the reply of a run made at that tick, not
// before it, and without a message of its own.
TEST_F(WebApp, EachTickOfAWatchedPollGetsAReplyBuiltForThatTick) {
  // The first poll starts the call being watched; each later one waits for the next 200 ms
  // multiple at least 100 ms ahead. For example, at now 1030 the tick is ceil(1130 / 200) * 200 =
  // 1200, a 170 ms wait, and the reply's ms must be 1200 or later.
  app->watchPolls(200ms);
  Window& alpha = *app->window("alpha");
  alpha.show();
  ASSERT_TRUE(runMainUntil([&] { return testing::onScreen(alpha); }));
  const Json ticks = callInPage(alpha, R"js(
      const poll = () => window.__FOLVANE__.poll('clock', {});
      await poll();
      const seen = [];
      for (let i = 0; i < 8; i++) {
        const now = Date.now(), tick = Math.ceil((now + 100) / 200) * 200;
        await new Promise((next) => setTimeout(next, tick - now));
        seen.push([tick, (await poll()).ms]);
      }
      return seen;)js",
                                10s);
  ASSERT_EQ(ticks.size(), 8u);
  int late = 0;
  for (const Json& t : ticks) {
    const std::int64_t tick = t[0], built = t[1];
    EXPECT_GE(built, tick) << "a tick got a reply built before it";
    // A reply built a whole interval or more after its tick counts as late.
    late += built - tick >= 200 ? 1 : 0;
  }
  // A loaded machine may miss a tick; most are on time.
  EXPECT_LE(late, 2) << ticks.dump();
  const auto runs = std::count(calls.begin(), calls.end(), "alpha:clock:{}");
  EXPECT_LE(runs, 14) << "the page's polls reached the shell";
}

// Children of this process whose command name starts with prefix.
std::vector<pid_t> childrenNamed(const std::string& prefix) {
  // Scans /proc for processes whose parent is this one. The name sits in parentheses and is
  // searched from the right, since a name may itself hold ")"; the state and the parent pid follow
  // the closing ") ". Zombies are skipped so that a killed child not yet reaped does not count. A
  // process that ends mid-scan leaves an empty stat, which the parenthesis check skips.
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != "Z" && text.compare(open + 1, prefix.size(), prefix) == 0)
      found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

// The commands test above shows each window keeps its own channel.
TEST_F(WebApp, TheWindowsShareOneWebProcess) { EXPECT_EQ(childrenNamed("WebKitWebProces").size(), 1u); }

TEST_F(WebApp, AWebProcessThatEndsIsStartedAgainWithEveryPage) {
  // Marks both pages, so a page loaded anew is known by the mark being gone.
  for (const char* window : {"alpha", "beta"}) callInPage(*app->window(window), "window.before = true; return null;");
  const std::vector<pid_t> killed = childrenNamed("WebKitWebProces");
  ASSERT_EQ(killed.size(), 1u);
  // The web process is a child of this one and SIGKILL gives it no chance to clean up.
  ASSERT_EQ(::kill(killed[0], SIGKILL), 0);
  // Both pages load anew in one new process, and their calls reach the shell.
  for (const char* window : {"alpha", "beta"}) {
    ASSERT_TRUE(runMainUntil(
        [&] {
          // While the web process is gone or starting, a call into the page may fail; that counts
          // as not ready yet, for up to 20 s.
          try {
            return callInPage(*app->window(window), "return window.pageReady === true && !window.before;", 1s) == true;
          } catch (const std::exception&) {
            return false;
          }
        },
        20s))
        << window;
    EXPECT_EQ(invoke(window, "echo")["value"]["window"], window);
  }
  const std::vector<pid_t> now = childrenNamed("WebKitWebProces");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], killed[0]);
}

// The manifest's grants decide: beta may not hide, no window may start dragging, and window:close
// is not a command at all. None of these reach the app's handler.
TEST_F(WebApp, FrameworkCommandsNeedTheWindowsGrant) {
  EXPECT_EQ(invoke("beta", "window:hide"), Json({{"error", "window:hide not allowed by ACL"}}));
  EXPECT_EQ(invoke("beta", "dialog:open", "{directory: true}"), Json({{"error", "dialog:open not allowed by ACL"}}));
  EXPECT_EQ(invoke("alpha", "window:close"), Json({{"error", "command window:close not found"}}));
  // core:default lets beta ask for its scale factor, which is 1 on this X server.
  EXPECT_EQ(invoke("beta", "window:scale_factor"), Json({{"value", 1}}));

  Window& alpha = *app->window("alpha");
  alpha.setPosition({130, 70});
  alpha.show();
  pump(100ms);
  // The position set before showing is where the window appears.
  EXPECT_EQ(invoke("alpha", "window:outer_position"), Json({{"value", {{"x", 130}, {"y", 70}}}}));
  EXPECT_EQ(invoke("alpha", "window:hide"), Json({{"value", nullptr}}));
  EXPECT_FALSE(alpha.isVisible());
  EXPECT_EQ(invoke("alpha", "window:start_dragging"), Json({{"error", "window:start_dragging not allowed by ACL"}}));
  EXPECT_TRUE(calls.empty());  // framework commands never reach the app's handler
}

// Events reach only pages listening for that name, from the main thread or a worker, with the
// payload as a value. After the page's stop function is called, further events do not arrive.
TEST_F(WebApp, EventsReachTheListeningPagesWithTheirPayloadAsAValue) {
  const char* listen = R"(
      window.stop = await window.__FOLVANE__.listen('ping', (e) => window.received.push(e));
      return true;)";
  ASSERT_EQ(callInPage(*app->window("alpha"), listen), true);
  // Text shaped to break out of a quoted script string; window.hacked staying undefined shows the
  // payload was passed as data.
  const Json payload = {{"text", "'); window.hacked = true; ('"}, {"n", {1, 2.5}}, {"none", nullptr}};
  app->emit("ping", payload);
  std::thread([&] { app->emit("ping", "from a worker"); }).join();
  // No page listens for "other", so only the two pings arrive.
  app->emit("other", 1);
  ASSERT_TRUE(runMainUntil([&] { return callInPage(*app->window("alpha"), "return window.received.length;") == 2; }));
  EXPECT_EQ(callInPage(*app->window("alpha"), "return [window.received, window.hacked === undefined];"),
            Json({Json::array({{{"event", "ping"}, {"payload", payload}}, {{"event", "ping"}, {"payload", "from a worker"}}}),
                  true}));
  EXPECT_EQ(callInPage(*app->window("beta"), "return window.received.length;"), 0);

  callInPage(*app->window("alpha"), "await window.stop(); return null;");
  app->emit("ping", 3);
  // Time for the third ping to arrive if it were going to.
  pump(200ms);
  EXPECT_EQ(callInPage(*app->window("alpha"), "return window.received.length;"), 2);
}

TEST_F(WebApp, PagesStayOnTheAppSchemeAndOnlyTheyGetTheBridge) {
  // A page outside the app scheme, written into the test's home.
  const auto probe = home_ / "probe.html";
  std::ofstream(probe) << "<html><body><script>document.title = 'probe';</script></body></html>";
  Window& alpha = *app->window("alpha");
  const std::string fileUri = "file://" + probe.string();

  // The navigation is refused, so the page stays as it was and keeps its loaded state.
  callInPage(alpha, "location.href = '" + fileUri + "'; return null;");
  pump(500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(testing::webView(alpha)), "fvtest://app/index.html?view=alpha");
  EXPECT_EQ(callInPage(alpha, "return [document.title, window.pageReady];"), Json({"test page", true}));

  // Were a foreign page to load all the same, it would find no bridge and its
  // messages on the channel would be refused.
  WebKitWebView* view = testing::webView(alpha);
  // Blocks the layer's handlers on this view, those connected with the window's impl as data, so
  // the foreign load goes through; the assertion checks that at least one was blocked. They stay
  // blocked for the rest of the test.
  ASSERT_GT(g_signal_handlers_block_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &alpha.impl()), 0u);
  webkit_web_view_load_html(view, "<html><body><script>document.title = 'probe';</script></body></html>",
                            fileUri.c_str());
  ASSERT_TRUE(runMainUntil([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) == fileUri; }));
  EXPECT_EQ(callInPage(alpha, "return [document.title, typeof window.__FOLVANE__];"), Json({"probe", "undefined"}));
  calls.clear();
  const Json reply = callInPage(alpha, R"(
      return JSON.parse(await window.webkit.messageHandlers.folvane.postMessage(
          JSON.stringify({command: 'echo', args: {}})));)");
  // The channel itself answers, refusing; the app's handler is never reached.
  EXPECT_EQ(reply, Json::parse(R"({"ok":false,"error":"commands are accepted only from the application's own pages"})"));
  EXPECT_TRUE(calls.empty());
}

// A child frame gets the message channel but not the bridge, and anything it posts is refused,
// token or no token.
TEST_F(WebApp, ChildFramesOfAPageCannotReachTheShell) {
  Window& alpha = *app->window("alpha");
  calls.clear();
  // A same-origin child sees the message channel, but not the top frame's
  // bridge: what it posts, with or without a made-up token, is refused.
  const Json replies = callInPage(alpha, R"(
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const channel = frame.contentWindow.webkit.messageHandlers.folvane;
      const out = [];
      for (const message of [{command: 'echo', args: {}}, {command: 'echo', args: {}, token: 'guessed'},
                             {command: 'echo', args: {}, token: 7}]) {
        out.push(JSON.parse(await channel.postMessage(JSON.stringify(message))));
      }
      return out;)");
  // All three messages, with no token, a made-up string token and a number, get this same refusal.
  const Json refused =
      Json::parse(R"({"ok":false,"error":"commands are accepted only from the main frame of the application's own pages"})");
  EXPECT_EQ(replies, Json::array({refused, refused, refused}));
  EXPECT_TRUE(calls.empty());
  // The page's own bridge still works.
  EXPECT_EQ(invoke("alpha", "echo", "{\"n\": 1}")["value"]["args"], Json({{"n", 1}}));
}

// Alpha's close is prevented and beta's is not, so beta goes and alpha stays. With a window still
// open no exit is requested; closing the last window requests an exit with no code, and the run
// then ends with status 0.
TEST_F(WebApp, CloseRequestsArePreventableAndTheLastWindowEndsTheRun) {
  preventClose = {"alpha"};
  testing::sendDeleteRequest(*app->window("alpha"));
  testing::sendDeleteRequest(*app->window("beta"));
  // A window closed by the layer is no longer found by its label.
  ASSERT_TRUE(runMainUntil([&] { return app->window("beta") == nullptr; }, 5s));
  ASSERT_NE(app->window("alpha"), nullptr);
  EXPECT_TRUE(exitRequests.empty());
  int closes = 0;
  for (const auto& e : windowEvents) closes += e.kind == WindowEvent::Kind::CloseRequested;
  EXPECT_EQ(closes, 2);

  preventClose.clear();
  preventExit = false;
  testing::sendDeleteRequest(*app->window("alpha"));
  ASSERT_TRUE(runMainUntil([&] { return app->exitStatus().has_value(); }, 5s));
  EXPECT_EQ(exitRequests, std::vector<std::optional<int>>{std::nullopt});
  EXPECT_EQ(app->exitStatus(), 0);
}

// From another thread the request reaches runEvent only through the main loop, hence the wait.
// Made on the main thread with exit allowed, it reaches the handler and ends the run before
// requestExit returns, as the next lines check with no pumping.
TEST_F(WebApp, ExitRequestsArePreventable) {
  std::thread([&] { app->requestExit(3); }).join();
  ASSERT_TRUE(runMainUntil([&] { return !exitRequests.empty(); }));
  EXPECT_EQ(app->exitStatus(), std::nullopt);
  preventExit = false;
  app->requestExit(4);
  EXPECT_EQ(exitRequests, (std::vector<std::optional<int>>{3, 4}));
  EXPECT_EQ(app->exitStatus(), 4);
}

// Xvfb gives one monitor covering the whole screen at scale 1.
TEST_F(WebApp, MovesAreReportedAndMonitorsAreKnown) {
  const auto monitors = app->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  EXPECT_EQ(monitors[0].frame, (Rect{0, 0, double(DisplayWidth(d, 0)), double(DisplayHeight(d, 0))}));
  EXPECT_EQ(monitors[0].scale, 1);

  Window& alpha = *app->window("alpha");
  alpha.show();
  // Set after show, so the moves and sizes below are of a mapped window.
  alpha.setPosition({200, 150});
  alpha.setSize({420, 90});
  ASSERT_TRUE(runMainUntil([&] { return alpha.outerSize() == Size{420, 90}; }));
  const auto moves = [&] {
    std::vector<Point> out;
    for (const auto& e : windowEvents)
      if (e.label == "alpha" && e.kind == WindowEvent::Kind::Moved) out.push_back(e.position);
    return out;
  };
  // Where the layer put it is no move; where someone else puts it is.
  pump(300ms);
  EXPECT_EQ(alpha.outerPosition(), (Point{200, 150}));
  EXPECT_TRUE(moves().empty());
  // A move made outside the layer, straight through GTK, is reported once with its new position.
  gtk_window_move(testing::gtkWindow(alpha), 260, 170);
  ASSERT_TRUE(runMainUntil([&] { return moves() == std::vector<Point>{{260, 170}}; }));
  // Asked again for where it was put before: the window goes back, and so
  // does its size after someone else changed it.
  alpha.setPosition({200, 150});
  EXPECT_TRUE(runMainUntil([&] { return alpha.outerPosition() == Point{200, 150}; }));
  gtk_window_resize(testing::gtkWindow(alpha), 300, 60);
  ASSERT_TRUE(runMainUntil([&] { return alpha.outerSize() == Size{300, 60}; }));
  alpha.setSize({420, 90});
  EXPECT_TRUE(runMainUntil([&] { return alpha.outerSize() == Size{420, 90}; }));

  // A size asked for is pending until the X server confirms it.
  const auto resizes = [&] {
    return std::count_if(windowEvents.begin(), windowEvents.end(), [](const SeenEvent& e) {
      return e.label == "alpha" && e.kind == WindowEvent::Kind::Resized;
    });
  };
  const auto before = resizes();
  // Until the X server confirms it, outerSize keeps the old size and resizing() is true; the
  // Resized event marks the confirmation.
  alpha.setSize({300, 120});
  EXPECT_TRUE(alpha.resizing());
  EXPECT_EQ(alpha.outerSize(), (Size{420, 90}));
  ASSERT_TRUE(runMainUntil([&] { return resizes() > before; }));
  EXPECT_FALSE(alpha.resizing());
  EXPECT_EQ(alpha.outerSize(), (Size{300, 120}));
  ASSERT_TRUE(alpha.currentMonitor().has_value());
  EXPECT_EQ(alpha.currentMonitor()->frame, monitors[0].frame);

  // A hidden window reports where it will appear.
  Window& beta = *app->window("beta");
  // Beta is hidden, so its position is only what was asked for, and no monitor holds a point that
  // far out.
  beta.setPosition({5000, 5000});
  EXPECT_EQ(beta.outerPosition(), (Point{5000, 5000}));
  EXPECT_EQ(beta.currentMonitor(), std::nullopt);
}

// The screen's pixels in the root's coordinates, as the X server shows them.
struct ScreenGrab {
  // Null if XGetImage failed.
  XImage* image = nullptr;
  int x = 0, y = 0;
  // Grabs a rectangle of the root window; rgb takes root coordinates and subtracts the grab's
  // origin, so its points must lie inside the rectangle. The mask keeps the 24 colour bits of this
  // 24-bit screen.
  ScreenGrab(Display* d, int x0, int y0, int w, int h) : x(x0), y(y0) {
    image = XGetImage(d, DefaultRootWindow(d), x0, y0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  }
  ~ScreenGrab() {
    if (image) XDestroyImage(image);
  }
  unsigned long rgb(int px, int py) const { return XGetPixel(image, px - x, py - y) & 0xffffff; }
};

// Shows the window and waits until its page's new paint (blue) shows at
// (220, 170); whether the old paint (red) showed there on the way.
bool oldPaintShownOnTheWay(Display* d, Window& window) {
  // The window sits at 100, 100 and the box at 20, 20 inside it, 200 by 100, so (220, 170) is the
  // middle of the box. Each check samples that one pixel, so red showing for even one sample
  // before blue is caught.
  window.show();
  bool oldSeen = false;
  EXPECT_TRUE(runMainUntil([&] {
    const std::uint32_t shown = ScreenGrab(d, 220, 170, 1, 1).rgb(220, 170);
    oldSeen = oldSeen || shown == 0xff0000u;
    return testing::onScreen(window) && shown == 0x0000ffu;
  }));
  return oldSeen;
}

TEST_F(WebApp, WithoutACompositorAWindowShowsOnlyWhatItsPagePaintsAndOnlyOnceItHasPainted) {
  // Under a compositor, translucent pixels would blend and the expected colours below would not
  // hold.
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default())) << "run under an X server without a compositor";
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Under everything, a window of one colour, so that what is not ours shows.
  XSetWindowAttributes a{};
  // Override-redirect keeps the window manager away from this backdrop; lowered under everything,
  // it shows through wherever the app's window is not drawn.
  a.background_pixel = 0x3a6ea5;
  a.override_redirect = True;
  const ::Window desk = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
  XMapWindow(d, desk);
  XLowerWindow(d, desk);
  XSync(d, False);

  Window& alpha = *app->window("alpha");
  alpha.setPosition({100, 100});
  // A rounded box with a shadow, a translucent one, and nothing else: a page
  // like ours.
  const auto paint = [&](const char* colour) {
    callInPage(alpha, std::string(R"js(
        document.documentElement.style.background = "transparent";
        document.body.innerHTML = '<div id="box"></div><div id="glass"></div>';
        Object.assign(document.getElementById("box").style, {position: "fixed", left: "20px", top: "20px",
            width: "200px", height: "100px", borderRadius: "16px", boxShadow: "0 8px 24px #0002", background: ")js") +
                           colour + R"js("});
        Object.assign(document.getElementById("glass").style, {position: "fixed", left: "240px", top: "20px",
            width: "40px", height: "40px", background: "rgba(0, 255, 0, 0.6)"});
        return null;)js");
  };
  // Red first, so the later blue shows which paint is on screen.
  paint("rgb(255, 0, 0)");
  alpha.show();
  ASSERT_TRUE(runMainUntil([&] { return testing::onScreen(alpha); }));
  // A loaded machine may take a while to paint.
  ASSERT_TRUE(runMainUntil([&] { return ScreenGrab(d, 220, 170, 1, 1).rgb(220, 170) == 0xff0000u; }));
  pump(300ms);
  {
    // Inside the window: (110, 110) is at 10, 10, outside the box; (121, 121) is at 21, 21, within
    // the 16 px corner radius; (220, 226) is 6 px below the box's bottom edge at 120, where the
    // shadow would fall; (360, 140) is inside the glass box, which spans 240 to 280 and 20 to 60.
    ScreenGrab g(d, 100, 100, 300, 200);
    EXPECT_EQ(g.rgb(220, 170), 0xff0000u) << "the box";
    EXPECT_EQ(g.rgb(110, 110), 0x3a6ea5u) << "outside it, the desktop, not black";
    EXPECT_EQ(g.rgb(121, 121), 0x3a6ea5u) << "its rounded corner";
    EXPECT_EQ(g.rgb(220, 226), 0x3a6ea5u) << "its shadow";
    EXPECT_EQ(g.rgb(360, 140), 0x00ff00u) << "a translucent box, as the colour it is, not darkened";
  }

  // Painted anew while hidden: shown again, the old paint never shows.
  alpha.hide();
  // Lets the hide take effect before painting blue.
  pump(200ms);
  paint("rgb(0, 0, 255)");
  EXPECT_FALSE(oldPaintShownOnTheWay(d, alpha));

  // A compositing manager that starts takes the shape off, one that stops
  // puts it back.
  const ::Window x = testing::xid(alpha);
  // A nonzero bounding flag means the window has a bounding shape, the mask that leaves undrawn
  // parts showing the desktop.
  auto shaped = [&] {
    int bounding = 0, clip = 0, bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(d, x, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    return bounding != 0;
  };
  EXPECT_TRUE(shaped());
  // Tells the layer that a compositor started, as if one had.
  Compositing::shared().changed(true);
  EXPECT_TRUE(runMainUntil([&] { return !shaped(); }));
  Compositing::shared().changed(false);
  // With the shape back, the backdrop shows again outside the box.
  EXPECT_TRUE(runMainUntil([&] { return shaped() && ScreenGrab(d, 110, 110, 1, 1).rgb(110, 110) == 0x3a6ea5u; }));
  // Painted anew, which a loaded machine may take a while to do.
  EXPECT_TRUE(runMainUntil([&] { return ScreenGrab(d, 220, 170, 1, 1).rgb(220, 170) == 0x0000ffu; }));
  // The backdrop would otherwise stay under the next test's windows on the shared server.
  XDestroyWindow(d, desk);
}

// The page learns whether the desktop shows translucency, at once when that
// changes: its root carries --translucent: 1 while a compositor runs.
TEST_F(WebApp, ThePageIsToldWhetherTranslucencyShows) {
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default())) << "run under an X server without a compositor";
  Window& alpha = *app->window("alpha");
  const char* read = "return getComputedStyle(document.documentElement).getPropertyValue('--translucent').trim();";
  // No compositor at the start, so the property is empty.
  EXPECT_EQ(callInPage(alpha, read), "");
  Compositing::shared().changed(true);
  EXPECT_TRUE(runMainUntil([&] { return callInPage(alpha, read) == "1"; })) << callInPage(alpha, read);
  // Every page is told, not only the one checked first.
  EXPECT_EQ(callInPage(*app->window("beta"), read), "1");
  Compositing::shared().changed(false);
  EXPECT_TRUE(runMainUntil([&] { return callInPage(alpha, read) == ""; })) << callInPage(alpha, read);
}

// Showing waits for the page's shown handlers to finish, a 400 ms one included, so the new paint
// is the first to appear. A handler that throws does not hold it up, and the page's visibility
// state follows show and hide.
TEST_F(WebApp, AShownWindowWaitsForItsPageToBringItselfUpToDate) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window& alpha = *app->window("alpha");
  alpha.setPosition({100, 100});
  // The page learns whether it is seen, and brings its content up to date
  // when it is shown, slowly: as a page whose status poll takes a while.
  callInPage(alpha, R"js(
      document.documentElement.style.background = "transparent";
      document.body.innerHTML = '<div id="box"></div>';
      Object.assign(document.getElementById("box").style, {position: "fixed", left: "20px", top: "20px",
          width: "200px", height: "100px", background: "rgb(255, 0, 0)"});
      window.seen = [];
      document.addEventListener("visibilitychange", () => window.seen.push(document.visibilityState));
      window.showings = 0;
      window.__FOLVANE__.onShown(() => new Promise((done) => setTimeout(() => {
        window.showings += 1;
        document.getElementById("box").style.background = "rgb(0, 0, 255)";
        done();
      }, 400)));
      window.__FOLVANE__.onShown(() => { throw "a handler that fails holds nothing up"; });
      return null;)js");
  // Not shown yet, the page knows it is unseen.
  EXPECT_EQ(callInPage(alpha, "return document.visibilityState;"), Json("hidden"));

  EXPECT_FALSE(oldPaintShownOnTheWay(d, alpha)) << "the window showed the page before its handler had brought it up to date";
  // The slow handler ran exactly once and the page is visible.
  EXPECT_EQ(callInPage(alpha, "return [window.showings, document.visibilityState];"), Json::array({1, "visible"}));

  // Hidden, the page knows it is not seen.
  alpha.hide();
  EXPECT_TRUE(runMainUntil([&] { return callInPage(alpha, "return document.visibilityState;") == Json("hidden"); }));
  // Exactly one change each way was seen.
  EXPECT_EQ(callInPage(alpha, "return window.seen;"), Json::array({"visible", "hidden"}));
}

TEST_F(WebApp, TheFolderChooserReturnsTheChosenFolderOrNull) {
  // A file chooser is refused; only folders may be asked for.
  EXPECT_EQ(invoke("alpha", "dialog:open", "{directory: false}"), Json({{"error", "only folders can be chosen"}}));
  const auto folder = home_ / "chosen";
  std::filesystem::create_directories(folder);
  auto answer = [&](GtkResponseType response) {
    // The call is started without awaiting, so the dialog can be answered from here while the page
    // waits; the result lands in window.chosen.
    callInPage(*app->window("alpha"), R"(
        window.chosen = undefined;
        window.__FOLVANE__.invoke('dialog:open', {directory: true, multiple: false}).then((v) => window.chosen = v);
        return null;)");
    GtkWidget* dialog = nullptr;
    // A visible file chooser among the toplevels is the one the call opened; "no dialog" makes a
    // failed wait show in the comparison.
    runMainUntil([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
      g_list_free(all);
      return dialog != nullptr;
    });
    if (!dialog) return Json("no dialog");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    // The chooser loads the folder in the background; answer once it shows it.
    runMainUntil([&] {
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      const bool there = current && folder == current;
      g_free(current);
      return there;
    });
    // Accepting gives the chosen folder's path, cancelling gives null.
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    runMainUntil([&] { return callInPage(*app->window("alpha"), "return window.chosen !== undefined;") == true; }, 5s);
    // "pending" shows that no answer came within 5 s.
    return callInPage(*app->window("alpha"), "return window.chosen === undefined ? 'pending' : window.chosen;");
  };
  EXPECT_EQ(answer(GTK_RESPONSE_ACCEPT), folder.string());
  EXPECT_EQ(answer(GTK_RESPONSE_CANCEL), nullptr);
}

// The shown menu's items: label and whether it can be chosen.
std::vector<std::pair<std::string, bool>> shownMenu(GtkWidget** menuOut = nullptr) {
  // A popped-up menu lives in a toplevel of its own, with the menu as its child; menuOut gets the
  // last one found, and the items come back in order, label and sensitivity.
  std::vector<std::pair<std::string, bool>> items;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!gtk_widget_get_visible(GTK_WIDGET(l->data)) || !child || !GTK_IS_MENU(child)) continue;
    if (menuOut) *menuOut = child;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* e = entries; e; e = e->next) {
      items.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(e->data)), gtk_widget_get_sensitive(GTK_WIDGET(e->data)));
    }
    g_list_free(entries);
  }
  g_list_free(all);
  return items;
}

TEST_F(WebApp, ARightClickPopsUpTheApplicationMenuWhereAsked) {
  // Items are the disabled header from productName and version, then what is inserted, then Quit
  // last; Check goes in at 1, after the header.
  ApplicationMenu* menu = applicationMenu();
  ASSERT_NE(menu, nullptr);
  bool chosen = false;
  menu->insert(1, {"Check", true, [&] { chosen = true; }});
  Window& alpha = *app->window("alpha");
  Window& beta = *app->window("beta");
  // Only alpha shows the menu on right-click; beta, moved clear of alpha, is clicked first to show
  // that it does not.
  alpha.showApplicationMenuOnRightClick();
  beta.setPosition({500, 0});
  alpha.show();
  beta.show();
  ASSERT_TRUE(runMainUntil([&] { return testing::onScreen(alpha) && testing::onScreen(beta); }));
  pump(100ms);
  auto rightClick = [](Window& w) {
    // xdotool moves the pointer to 40, 40 inside the window and clicks button 3, the right button.
    return testsupport::run({"xdotool", "mousemove", "--window", std::to_string(testing::xid(w)), "40", "40", "click",
                             "3"});
  };
  ASSERT_EQ(rightClick(beta), 0);
  pump(500ms);
  EXPECT_TRUE(shownMenu().empty());

  ASSERT_EQ(rightClick(alpha), 0);
  GtkWidget* shown = nullptr;
  ASSERT_TRUE(runMainUntil([&] { return !shownMenu(&shown).empty(); }));
  using Items = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(shownMenu(), (Items{{"Test 1.0.0", false}, {"Check", true}, {"退出 / Quit", true}}));
  GList* entries = gtk_container_get_children(GTK_CONTAINER(shown));
  // Activates Check, index 1, then closes the menu as a click would.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(entries, 1)));
  g_list_free(entries);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
  EXPECT_TRUE(chosen);
  ASSERT_TRUE(runMainUntil([&] { return shownMenu().empty(); }));
}

TEST_F(WebApp, TheMenusQuitIsAnExitRequestEveryTime) {
  ApplicationMenu* menu = applicationMenu();
  ASSERT_NE(menu, nullptr);
  // Quit is the last item.
  const std::size_t quit = menu->items().size() - 1;
  ASSERT_EQ(menu->items()[quit].title, "退出 / Quit");
  // Chosen twice in a row, it asks twice; nothing is sent as a signal.
  menu->activate(quit);
  menu->activate(quit);
  pump(200ms);
  EXPECT_EQ(exitRequests, (std::vector<std::optional<int>>{0, 0}));
  EXPECT_EQ(app->exitStatus(), std::nullopt);
  preventExit = false;
  // With exit allowed, the third choice ends the run at once, status 0.
  menu->activate(quit);
  EXPECT_EQ(app->exitStatus(), 0);
}

// Both pages store under one origin and one data folder, so a write by one is read by the other.
TEST_F(WebApp, PagesShareWebStorage) {
  callInPage(*app->window("alpha"), "localStorage.setItem('fv.test', 'shared'); return null;");
  // Another page sees the write once the storage process has passed it on.
  EXPECT_TRUE(runMainUntil(
      [&] { return callInPage(*app->window("beta"), "return localStorage.getItem('fv.test');") == "shared"; }, 5s));
}

}  // namespace
}  // namespace fv::webapp
