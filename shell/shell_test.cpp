// The shell under a real X display, with its real command table, handlers and
// manifest, a fake native module and a test page in every window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app.hpp"
#include "errors.hpp"
#include "fake_native.hpp"
#include "native/controller/phases.hpp"
#include "placement.hpp"
#include "platform/desktop/testing/rect_printing.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/webapp/testing.hpp"
#include "settings.hpp"
#include "toolbar.hpp"
#include "ui/manifest/manifest.hpp"
#include "window_preferences.hpp"

// The resource bundle holding the test page; startShell makes it every window's pages.
extern "C" GResource* fv_shell_testpage_get_resource(void);

namespace fv::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using webapp::testing::callInPage;
using webapp::testing::pump;

// Gives each test its own XDG data, cache and config folders and a fake native module. Its status
// replies read the status member, so a test changes what the shell sees just by assigning status.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test's name, so tests never share
    // preferences; remove_all clears leftovers of an earlier run.
    home = fs::temp_directory_path() /
           ("fv-shell-" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    for (const char* d : {"data", "cache", "config"}) fs::create_directories(home / d);
    // Overwriting the XDG variables points the app's lookups into the test folder; this must
    // happen before startShell, which reads the remembered positions.
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Where the remembered window points are written; tests check that it exists to learn whether
    // a quit or an exit allowance wrote them.
    positions = home / "config" / "folvane" / "window-positions.json";
    status = {{"phase", "idle"}};
    // Default replies: status returns the current status member, and update returns an empty
    // value. Anything else returns nullopt, which leaves the request unanswered, held in
    // fake::held() for the test to reply to.
    fake::setReplies([this](const Json& request) -> std::optional<std::string> {
      if (request.is_object() && request.value("action", "") == "status") {
        // The lambda captures this, so a later assignment to status changes every following reply.
        return Json{{"ok", true}, {"value", status}}.dump();
      }
      if (request.is_object() && request.value("action", "") == "update") return R"({"ok":true,"value":{}})";
      return std::nullopt;
    });
  }

  void startShell() {
    webapp::Manifest manifest = manifest::application();
    // Only the pages are swapped for the test page; the windows, commands and policy stay those of
    // the real manifest.
    manifest.pages = fv_shell_testpage_get_resource();
    manifest.pagesPrefix = "/test";
    app = std::make_unique<webapp::App>(std::move(manifest), handlers());
    // start must report no error before any window is looked up.
    ASSERT_EQ(app->start(), std::nullopt);
    for (const char* label : {"main", "settings", "prompter", "region"}) {
      // Awaiting window.listening makes sure the page's listeners exist, or events emitted before
      // that would be missing from received().
      ASSERT_TRUE(webapp::testing::waitForPage(*window(label))) << label;
      callInPage(*window(label), "await window.listening; return null;");
    }
  }

  void TearDown() override {
    // Cleared first because the reply function captures this, and the fixture is about to go.
    fake::setReplies(nullptr);
    app.reset();
    // The web process may still be writing its data; try again after it.
    std::error_code ec;
    // Up to ten tries, pumping the main loop for 100 ms between them, as long as remove_all
    // reports an error; the comma operator runs remove_all and then tests ec.
    for (int i = 0; i < 10 && (fs::remove_all(home, ec), ec); ++i) pump(100ms);
  }

  webapp::Window* window(const char* label) { return app->window(label); }

  // A window's frame in logical points.
  Rect frame(const char* label) {
    webapp::Window& w = *window(label);
    const double s = w.scaleFactor();
    const Point p = w.outerPosition();
    const Size z = w.outerSize();
    return {p.x / s, p.y / s, z.width / s, z.height / s};
  }

  // The work area, in logical points, of the monitor that monitorFor picks when there is no
  // remembered point.
  Rect workArea() { return logicalWorkArea(*monitorFor(app->monitors(), std::nullopt)); }

  // Goes through the page's invoke bridge, so arguments pass the framework's own checks; args is
  // spliced in as JavaScript source and must be a valid object literal. The result is either
  // {value} or {error}.
  Json invoke(const char* label, const std::string& command, const std::string& args = "{}") {
    return callInPage(*window(label), "try { return {value: await window.__FOLVANE__.invoke('" + command + "', " +
                                          args + ")}; } catch (e) { return {error: e}; }");
  }

  // The events the test page has heard, each as a pair of name and payload.
  Json received(const char* label) { return callInPage(*window(label), "return window.received;"); }

  // Runs the main loop until pred holds or five seconds pass, and returns whether it held.
  bool waitFor(const std::function<bool()>& pred) { return runMainUntil(pred, 5s); }

  fs::path home, positions;
  Json status;
  std::unique_ptr<webapp::App> app;
};

TEST_F(Shell, StartUpInstallsTheCallbacksInOrderAndPlacesTheHiddenToolbar) {
  startShell();
  EXPECT_EQ(APP.load(), app.get());
  // The four native callbacks are installed in exactly this order.
  EXPECT_EQ(fake::installs(), (std::vector<std::string>{"quit_guard", "quit_end", "ui_callback", "updater"}));
  for (const char* label : {"main", "settings", "prompter", "region"}) EXPECT_FALSE(window(label)->isVisible()) << label;
  // Centred, 105 above the bottom of the display's work area.
  EXPECT_EQ(window("main")->outerPosition(), toolbarStartPosition(app->monitors(), std::nullopt));
  // Also proves that the start position is a real placement rather than the window's default
  // origin.
  EXPECT_NE(window("main")->outerPosition(), (Point{0, 0}));
}

TEST_F(Shell, TheRememberedToolbarPointWinsAndIsKeptInsideTheWorkArea) {
  fs::create_directories(positions.parent_path());
  // y 20000 lies far below any display; the expected y is the work area's bottom less the 12
  // margin and the toolbar's height of 84.
  std::ofstream(positions) << R"({"main":{"x":100,"y":20000}})";
  startShell();
  const Rect wa = logicalWorkArea(app->monitors().at(0));
  EXPECT_EQ(window("main")->outerPosition(), (Point{100, wa.maxY() - 12 - 84}));
}

TEST_F(Shell, PageRequestsReachTheNativeModuleInOrderAndComeBack) {
  startShell();
  EXPECT_EQ(invoke("main", "native_request", "{request: {action: 'status'}}"),
            Json({{"value", {{"phase", "idle"}}}}));
  // Cleared so that the ten new requests sit at indexes 0 to 9.
  fake::requests().clear();
  fake::held().clear();
  // Ten requests sent without waiting; each pushes [i, value] or [i, "failed " + error] when it
  // settles, so answers records the order of completion.
  callInPage(*window("region"), R"(
      window.answers = [];
      for (let i = 0; i < 10; i++)
        window.__FOLVANE__.invoke('native_request', {request: {action: 'move-overlay', dx: i}})
          .then((v) => window.answers.push([i, v]), (e) => window.answers.push([i, 'failed ' + e]));
      return null;)");
  // move-overlay gets no default reply, so all ten stay held until the test answers them.
  ASSERT_TRUE(waitFor([] { return fake::held().size() == 10; }));
  for (int i = 0; i < 10; ++i) {
    // Requests reach the native module in the order the page sent them.
    EXPECT_EQ(fake::requests()[i], R"({"action":"move-overlay","dx":)" + std::to_string(i) + "}");
  }
  // Answered last to first, each reaches its own call.
  for (int i = 9; i >= 0; --i) {
    const auto& held = fake::held()[i];
    const std::string reply = i == 4 ? R"({"ok":false,"error":"session_busy"})"
                                     : R"({"ok":true,"value":)" + std::to_string(i * 10) + "}";
    // Each reply goes through the held request's own callback and context; index 4 fails with
    // session_busy and the rest succeed with i * 10.
    held.reply(held.context, reply.c_str());
  }
  ASSERT_TRUE(waitFor([&] { return callInPage(*window("region"), "return window.answers.length;") == 10; }));
  Json want = Json::array();
  // Completion runs from 9 down to 0, matching the reply order, so each reply is routed by its
  // context and not by position.
  for (int i = 9; i >= 0; --i) want.push_back(i == 4 ? Json({4, "failed session_busy"}) : Json({i, i * 10}));
  EXPECT_EQ(callInPage(*window("region"), "return window.answers;"), want);
}

TEST_F(Shell, BadCallsGetTheFrameworksErrors) {
  startShell();
  // Type and missing-key errors come from the framework's command layer, before any handler runs.
  EXPECT_EQ(invoke("settings", "resize_toolbar", "{width: 'wide', height: 84}"),
            Json({{"error", "invalid args `width` for command `resize_toolbar`: expected a number"}}));
  EXPECT_EQ(invoke("settings", "native_request"), Json({{"error", "command native_request missing required key request"}}));
  EXPECT_EQ(invoke("settings", "shutdown"), Json({{"error", "command shutdown not found"}}));
  // The handler's CommandError reaches the page as its bare code string.
  EXPECT_EQ(invoke("prompter", "show_settings", "{section: 'Quit'}"), Json({{"error", "unknown_section"}}));
  EXPECT_FALSE(window("settings")->isVisible());
}

TEST_F(Shell, ThePolicyRefusesEvalAndOtherOriginsButAdmitsDataImages) {
  startShell();
  webapp::Window& main = *window("main");
  // eval is refused outright by the content policy.
  EXPECT_EQ(callInPage(main, "try { eval('1'); return 'ran'; } catch (e) { return e.name; }"), "EvalError");
  EXPECT_EQ(callInPage(main, R"(
      try { await fetch('http://127.0.0.1:9/'); return 'fetched'; } catch (e) { return e.name; })"),
            "TypeError");
  // An inline data: image must still load under the same policy.
  EXPECT_EQ(callInPage(main, R"(
      return await new Promise((done) => {
        const img = new Image();
        img.onload = () => done('loaded');
        img.onerror = () => done('refused');
        img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';
      });)"),
            "loaded");
  EXPECT_EQ(callInPage(main, R"(
      return await new Promise((done) => {
        const s = document.createElement('script');
        s.onload = () => done('ran');
        s.onerror = () => done('refused');
        s.src = 'http://127.0.0.1:9/x.js';
        document.head.appendChild(s);
      });)"),
            "refused");
  // Every refusal above was the policy's, not a failed connection.
  EXPECT_EQ(callInPage(main, "return window.violations;"), Json({"script-src", "connect-src", "script-src-elem"}));
}

TEST_F(Shell, ClosingAWindowOpensTheQuitSectionAndClosingTheSettingsHidesThem) {
  startShell();
  // A close request on the toolbar opens the quit section instead of closing; the prompter hears
  // two events, section and then settings-anchor.
  webapp::testing::sendDeleteRequest(*window("main"));
  ASSERT_TRUE(waitFor([&] { return window("settings")->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return received("prompter").size() == 2; }));
  EXPECT_EQ(received("prompter")[0], Json({"section", "quit"}));
  // The toolbar window still exists after its close request.
  EXPECT_NE(window("main"), nullptr);

  // Closing the settings only hides them; the window itself remains.
  webapp::testing::sendDeleteRequest(*window("settings"));
  ASSERT_TRUE(waitFor([&] { return !window("settings")->isVisible(); }));
  ASSERT_NE(window("settings"), nullptr);

  // The region's close request opens the quit section as well; all four windows remain and the app
  // has not exited.
  webapp::testing::sendDeleteRequest(*window("region"));
  ASSERT_TRUE(waitFor([&] { return window("settings")->isVisible(); }));
  EXPECT_EQ(app->windows().size(), 4u);
  EXPECT_EQ(app->exitStatus(), std::nullopt);
}

TEST_F(Shell, ExitRequestsWaitForTheAllowedExit) {
  startShell();
  // The exit request is held: it opens the quit section and does not end the process.
  app->requestExit(0);
  ASSERT_TRUE(waitFor([&] { return window("settings")->isVisible(); }));
  EXPECT_EQ(app->exitStatus(), std::nullopt);

  const fv_update_exit_fn authorize = fake::updateCallback();
  ASSERT_NE(authorize, nullptr);
  // Passing 1 allows the exit and writes the remembered positions.
  authorize(1);
  EXPECT_TRUE(fs::exists(positions));
  fs::remove(positions);
  // Passing 0 withdraws the allowance and also writes the positions, so the next request is held
  // again.
  authorize(0);
  EXPECT_TRUE(fs::exists(positions));
  app->requestExit(0);
  pump(100ms);
  EXPECT_EQ(app->exitStatus(), std::nullopt);

  authorize(1);
  app->requestExit(0);
  // Once allowed, the exit happens within the call, with the requested status.
  EXPECT_EQ(app->exitStatus(), 0);
}

TEST_F(Shell, TheNativeModuleOpensTheSettingsThroughItsCallbacks) {
  startShell();
  // An unknown section from the native module is ignored: nothing shows and no page hears an
  // event.
  fake::uiCallback()("no-such-section");
  pump(200ms);
  EXPECT_FALSE(window("settings")->isVisible());
  EXPECT_EQ(received("settings"), Json::array());

  fake::uiCallback()("beauty");
  ASSERT_TRUE(waitFor([&] { return window("settings")->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return received("main").size() == 2; }));
  EXPECT_EQ(received("main")[0], Json({"section", "beauty"}));

  // The quit callback opens the quit section; its events follow the two from beauty, at indexes 2
  // and 3.
  fake::quitCallback()();
  ASSERT_TRUE(waitFor([&] { return received("main").size() == 4; }));
  EXPECT_EQ(received("main")[2], Json({"section", "quit"}));
}

TEST_F(Shell, ClosingTheSettingsGivesTheFocusBack) {
  startShell();
  // anchor: null counts as no anchor.
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'appearance', anchor: null}"), Json({{"value", nullptr}}));
  EXPECT_TRUE(window("settings")->isVisible());
  // settings is not a focus target, so the focus goes to main.
  EXPECT_EQ(invoke("settings", "close_settings", "{source: 'settings'}"), Json({{"value", nullptr}}));
  EXPECT_FALSE(window("settings")->isVisible());
  EXPECT_FALSE(window("main")->isVisible());  // the focus goes back without showing a hidden toolbar
  // region hears section, settings-anchor, then restore-focus.
  ASSERT_TRUE(waitFor([&] { return received("region").size() == 3; }));
  EXPECT_EQ(received("region")[0], Json({"section", "appearance"}));
  EXPECT_EQ(received("region")[2], Json({"restore-focus", nullptr}));
}

TEST_F(Shell, QuittingIsRefusedWhileASessionIsBusy) {
  startShell();
  // recording is busy: quit_app asks only for the status and refuses before the updater, the guard
  // or the preferences are touched.
  status = {{"phase", "recording"}};
  fake::requests().clear();
  EXPECT_EQ(invoke("settings", "quit_app"), Json({{"error", "session_busy"}}));
  EXPECT_EQ(fake::requests(), std::vector<std::string>{R"({"action":"status"})"});
  EXPECT_FALSE(fs::exists(positions));
  EXPECT_EQ(app->exitStatus(), std::nullopt);

  // A session that gets busy while the updater settles is not cut off.
  status = {{"phase", "idle"}};
  fake::requests().clear();
  // Turns the session to countdown at the moment the updater's before-quit request arrives, so the
  // status asked after it finds it busy.
  fake::setReplies([this](const Json& request) -> std::optional<std::string> {
    if (request.value("action", "") == "update") status = {{"phase", "countdown"}};
    return Json{{"ok", true}, {"value", status}}.dump();
  });
  EXPECT_EQ(invoke("settings", "quit_app"), Json({{"error", "session_busy"}}));
  // The busy check is repeated after the updater settles, and that second check is the one that
  // refuses.
  EXPECT_EQ(fake::requests(), (std::vector<std::string>{R"({"action":"status"})",
                                                        R"({"action":"update","operation":"before-quit"})",
                                                        R"({"action":"status"})"}));
  EXPECT_FALSE(fs::exists(positions));
  // allowQuit was never called, so the guard still holds.
  EXPECT_EQ(fake::allowQuitCalls(), 0);
  EXPECT_EQ(app->exitStatus(), std::nullopt);

  status = {{"phase", "saved"}};
  fake::requests().clear();
  fake::setReplies([this](const Json&) -> std::optional<std::string> {
    return Json{{"ok", true}, {"value", status}}.dump();
  });
  // Sent without awaiting, since the process ends before the page could be answered.
  callInPage(*window("settings"), "window.__FOLVANE__.invoke('quit_app'); return null;");
  ASSERT_TRUE(waitFor([&] { return app->exitStatus().has_value(); }));
  EXPECT_EQ(app->exitStatus(), 0);
  EXPECT_EQ(fake::requests(), (std::vector<std::string>{R"({"action":"status"})",
                                                        R"({"action":"update","operation":"before-quit"})",
                                                        R"({"action":"status"})"}));
  // A confirmed quit calls allowQuit once, flushes the preferences once and writes the positions
  // file.
  EXPECT_EQ(fake::allowQuitCalls(), 1);
  EXPECT_EQ(fake::flushPreferencesCalls(), 1);
  EXPECT_TRUE(fs::exists(positions));
}

TEST_F(Shell, TheFirstToolbarResizeShowsItWithinItsLimitsAndLaterOnesOnlySizeIt) {
  startShell();
  const Point start = window("main")->outerPosition();
  // A NaN width is refused before anything shows or the layout counts as ready.
  EXPECT_THROW(resize_toolbar(*app, std::nan(""), 84), CommandError);
  EXPECT_FALSE(window("main")->isVisible());
  EXPECT_FALSE(LAYOUT_READY.load());
  EXPECT_FALSE(window_preferences::store().ready());

  // The first valid resize shows the toolbar and readies the preferences store; 10 by 500 is
  // clamped to 320 by 220.
  EXPECT_EQ(invoke("main", "resize_toolbar", "{width: 10, height: 500}"), Json({{"value", nullptr}}));
  EXPECT_TRUE(window("main")->isVisible());
  EXPECT_TRUE(window_preferences::store().ready());
  pump(100ms);
  EXPECT_EQ(frame("main"), toolbarFrame(10, 500, workArea(), start));
  EXPECT_EQ(frame("main").width, 320);
  EXPECT_EQ(frame("main").height, 220);

  // Later resizes only size the toolbar: a hidden one stays hidden, width 5000 becomes the work
  // area less 24, and height 10 is raised to 68.
  window("main")->hide();
  EXPECT_EQ(invoke("prompter", "resize_toolbar", "{width: 5000, height: 10}"), Json({{"value", nullptr}}));
  EXPECT_FALSE(window("main")->isVisible());
  EXPECT_EQ(frame("main").width, workArea().width - 24);
  EXPECT_EQ(frame("main").height, 68);
}

TEST_F(Shell, TheRememberedToolbarPointWinsOnlyUntilTheFirstLayout) {
  fs::create_directories(positions.parent_path());
  std::ofstream(positions) << R"({"main":{"x":100,"y":200}})";
  startShell();
  // A move made before the first layout is overridden by the remembered point; the width of 652.5
  // shows as 653.
  window("main")->setPosition({500, 300});
  EXPECT_EQ(invoke("main", "resize_toolbar", "{width: 652.5, height: 70}"), Json({{"value", nullptr}}));
  pump(100ms);
  EXPECT_EQ(frame("main"), (Rect{100, 200, 653, 70}));

  // A drag after the first layout survives every later resize.
  window("main")->setPosition({400, 320});
  // Lets the window manager report the move before the next resize.
  pump(100ms);
  EXPECT_EQ(invoke("main", "resize_toolbar", "{width: 700, height: 90}"), Json({{"value", nullptr}}));
  pump(100ms);
  EXPECT_EQ(frame("main"), (Rect{400, 320, 700, 90}));
}

TEST_F(Shell, DuringARecordingTheToolbarGoesBesideTheRegion) {
  startShell();
  // Sets the toolbar size that recording_toolbar_position is given below.
  EXPECT_EQ(invoke("main", "resize_toolbar", "{width: 320, height: 68}"), Json({{"value", nullptr}}));
  pump(100ms);
  // Placement beside a region works within the work area inset by 8.
  const Rect area = workArea().insetBy(8);
  const Rect region{area.x + 300, area.y + 200, 400, 200};
  EXPECT_EQ(invoke("main", "place_recording_toolbar",
                   "{region: [" + std::to_string(region.x) + ", " + std::to_string(region.y) + ", 400, 200]}"),
            Json({{"value", nullptr}}));
  pump(100ms);
  const Point want = recording_toolbar_position(region, area, 320, 68);
  // 40 right of the region's left edge, and 80 above its top: the height of 68 plus a gap of 12.
  EXPECT_EQ(want, (Point{region.x + 40, region.y - 80}));  // above
  EXPECT_EQ(frame("main"), (Rect{want.x, want.y, 320, 68}));

  // A region of three numbers is refused with invalid_region, and the toolbar stays where it was.
  EXPECT_EQ(invoke("main", "place_recording_toolbar", "{region: [1, 2, 3]}"), Json({{"error", "invalid_region"}}));
  EXPECT_EQ(frame("main"), (Rect{want.x, want.y, 320, 68}));

  // The recording widget's new size is not confirmed yet when the page asks
  // for the place: the place follows once it is.
  resize_toolbar(*app, 500, 100);
  place_recording_toolbar(*app, {region.x, region.y, region.width, region.height});
  // The resize is still pending, so placing beside the region waits until the new size is
  // confirmed.
  EXPECT_TRUE(window("main")->resizing());
  const Point wider = recording_toolbar_position(region, area, 500, 100);
  EXPECT_TRUE(waitFor([&] { return frame("main") == Rect{wider.x, wider.y, 500, 100}; }))
      << ::testing::PrintToString(frame("main")) << " is not beside the region at "
      << ::testing::PrintToString(wider);
  EXPECT_FALSE(window("main")->resizing());
}

TEST_F(Shell, AfterATakeTheToolbarGoesBackToItsOwnPlaceOffTheStrips) {
  startShell();
  EXPECT_EQ(invoke("main", "resize_toolbar", "{width: 700, height: 72}"), Json({{"value", nullptr}}));
  // Waits for the width so that home is the laid-out place, not the start position.
  ASSERT_TRUE(waitFor([&] { return frame("main").width == 700; }));
  const Point home{frame("main").x, frame("main").y};
  const Rect area = workArea().insetBy(8);
  const Rect region{area.x + 300, area.y + 200, 600, 300};
  status = {{"phase", "recording"}, {"overlaysVisible", true}};
  EXPECT_EQ(invoke("main", "place_recording_toolbar",
                   "{region: [" + std::to_string(region.x) + ", " + std::to_string(region.y) + ", 600, 300]}"),
            Json({{"value", nullptr}}));
  // Placed above the region, as the recording layout puts it.
  ASSERT_TRUE(waitFor([&] { return frame("main").y < region.y; }));
  // Polls while the take runs leave it beside the region.
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"value", nullptr}}));
  pump(100ms);
  EXPECT_LT(frame("main").y, region.y);

  // Saved: its own place again, or above the region strip where that strip
  // lies over it.
  const Rect vf = workArea();
  // The region strip lies 40 above the toolbar's own place and 620 by 120, so it overlaps that
  // place.
  const Rect strip{home.x, home.y - 40, 620, 120};
  status = {{"phase", "saved"},
            {"overlaysVisible", true},
            {"regionToolbar", {strip.x, strip.y, strip.width, strip.height}},
            {"regionToolbarVisibleFrame", {vf.x, vf.y, vf.width, vf.height}}};
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"value", nullptr}}));
  // The strip's top less the 12 margin and the toolbar's height of 72.
  const Rect want{home.x, strip.y - 12 - 72, 700, 72};
  EXPECT_TRUE(waitFor([&] { return frame("main") == want; })) << ::testing::PrintToString(frame("main"));
  // The toolbar must also stay clear of the region strip window.
  EXPECT_FALSE(frame("main").intersects(frame("region")));

  // Only after a take: a toolbar the user moved stays where it is.
  window("main")->setPosition({100, 100});
  // With no take just ended, a sync leaves the user's point alone.
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"value", nullptr}}));
  EXPECT_TRUE(waitFor([&] { return frame("main") == Rect{100, 100, 700, 72}; }));
}

TEST_F(Shell, TheStripsFollowTheStatusAfterEachSync) {
  startShell();
  const Rect wa = workArea();
  const Json visible = Json::array({wa.x, wa.y, wa.width, wa.height});
  status = {{"phase", "idle"},
            {"promptVisible", true},
            {"promptToolbar", {wa.x + 10, wa.y + 20, 400, 44}},
            {"promptVisibleFrame", visible},
            {"overlaysVisible", true},
            {"regionToolbar", {wa.maxX() - 300, wa.y + 200, 620, 120}},
            {"regionToolbarVisibleFrame", visible}};
  // One sync shows both strips at the frames given by the status.
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"value", nullptr}}));
  EXPECT_TRUE(window("prompter")->isVisible());
  EXPECT_TRUE(window("region")->isVisible());
  pump(100ms);
  EXPECT_EQ(frame("prompter"), (Rect{wa.x + 10, wa.y + 20, 400, 44}));
  // A region strip at wa.maxX() - 300 would overflow by 320, so it is moved left to wa.maxX() -
  // 620.
  EXPECT_EQ(frame("region"), (Rect{wa.maxX() - 620, wa.y + 200, 620, 120}));  // kept inside the visible frame

  // Recording: the region strip goes; a prompter frame of five numbers leaves
  // that strip as it is.
  status["phase"] = "recording";
  // Five numbers are no frame, so the prompter keeps the frame it had.
  status["promptToolbar"] = {1, 2, 3, 4, 5};
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"value", nullptr}}));
  EXPECT_FALSE(window("region")->isVisible());
  EXPECT_TRUE(window("prompter")->isVisible());
  EXPECT_EQ(frame("prompter"), (Rect{wa.x + 10, wa.y + 20, 400, 44}));

  // With promptVisible false and no frame, the prompter hides.
  status["promptVisible"] = false;
  status.erase("promptToolbar");
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"value", nullptr}}));
  EXPECT_FALSE(window("prompter")->isVisible());

  fake::setReplies([](const Json&) -> std::optional<std::string> { return R"({"ok":false,"error":"native_busy"})"; });
  // The native module's error string reaches the page unchanged.
  EXPECT_EQ(invoke("main", "sync_overlays"), Json({{"error", "native_busy"}}));
}

}  // namespace
}  // namespace fv::shell

namespace fv::shell {
namespace {

TEST_F(Shell, TheSettingsOpenSizedAndPlacedForTheirSectionAndThePagesLearnTheSectionFirst) {
  startShell();
  fake::requests().clear();
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'Quit'}"), Json({{"error", "unknown_section"}}));
  // The unknown section is refused before any status request.
  EXPECT_TRUE(fake::requests().empty());  // refused before anything is asked
  EXPECT_FALSE(window("settings")->isVisible());

  // Overlays hidden, so the camera anchor plays no part in placing results.
  status = {{"phase", "idle"}, {"overlaysVisible", false}};
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'results', anchor: null}"), Json({{"value", nullptr}}));
  EXPECT_EQ(fake::requests(), std::vector<std::string>{R"({"action":"status"})"});
  EXPECT_TRUE(window("settings")->isVisible());
  const Rect toolbar = frame("main");
  // Computed with the same function and a zero-size toolbar rect, as show_settings builds it for
  // the hidden toolbar.
  const SettingsPlace want =
      settingsPlacement("results", std::nullopt, status, {toolbar.x, toolbar.y, 0, 0}, app->monitors(), std::nullopt);
  EXPECT_EQ(want.frame.width, 380);
  EXPECT_EQ(want.frame.height, 410);
  EXPECT_TRUE(waitFor([&] { return frame("settings") == want.frame; }));
  ASSERT_TRUE(waitFor([&] { return received("prompter").size() == 2; }));
  // The prompter heard exactly these two events, in this order.
  EXPECT_EQ(received("prompter"), Json::array({Json({"section", "results"}), Json({"settings-anchor", want.anchor})}));

  // An anchor of the page's own: the quit section beside it.
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'quit', anchor: [600, 500, 40, 40]}"),
            Json({{"value", nullptr}}));
  // The quit section is 340 by 285; centred on the anchor's 620 it starts at 450, and its bottom
  // at 203 + 285 = 488 sits 12 above 500, with the arrow in the middle at 170.
  EXPECT_TRUE(waitFor([&] { return frame("settings") == Rect{450, 203, 340, 285}; }))
      << ::testing::PrintToString(frame("settings"));
  // The region heard section and settings-anchor for each of the two openings.
  ASSERT_TRUE(waitFor([&] { return received("region").size() == 4; }));
  EXPECT_EQ(received("region")[3], Json({"settings-anchor", {{"side", "bottom"}, {"x", 170}}}));
}

TEST_F(Shell, OnlyTheUsersMovesAreRemembered) {
  startShell();
  EXPECT_EQ(invoke("main", "resize_toolbar", "{width: 320, height: 68}"), Json({{"value", nullptr}}));
  ASSERT_TRUE(window_preferences::store().ready());

  // The shell's own placements are no moves of the user's.
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'results'}"), Json({{"value", nullptr}}));
  const Rect area = workArea().insetBy(8);
  EXPECT_EQ(invoke("main", "place_recording_toolbar",
                   "{region: [" + std::to_string(area.x + 300) + ", " + std::to_string(area.y + 300) + ", 400, 200]}"),
            Json({{"value", nullptr}}));
  // Gives any move notifications from the shell's own placements time to arrive.
  pump(600ms);
  EXPECT_NE(frame("settings").y, 0);
  // Neither the settings nor the toolbar got a remembered point, and nothing was written to disk.
  EXPECT_EQ(window_preferences::get("settings:results"), std::nullopt);
  EXPECT_EQ(window_preferences::get("main"), std::nullopt);
  EXPECT_FALSE(fs::exists(positions));

  // Moved by someone else (the user, through the window manager): kept, and
  // the next opening of the section goes there whatever its anchor.
  gtk_window_move(webapp::testing::gtkWindow(*window("settings")), 200, 150);
  ASSERT_TRUE(waitFor([] { return window_preferences::get("settings:results") == Point{200, 150}; }));
  EXPECT_EQ(close_settings(*app, std::nullopt), nullptr);
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'results', anchor: [300, 500, 40, 40]}"),
            Json({{"value", nullptr}}));
  // The remembered 200, 150 wins over the anchor; the arrow is the anchor's centre 320 less the
  // frame's x of 200, so 120.
  EXPECT_TRUE(waitFor([&] { return frame("settings") == Rect{200, 150, 380, 410}; }));
  ASSERT_TRUE(waitFor([&] { return received("main").size() == 5; }));
  // The fifth event: section, anchor, restore-focus from the close, then section and anchor of the
  // new opening.
  EXPECT_EQ(received("main")[4], Json({"settings-anchor", {{"side", "bottom"}, {"x", 120}}}));
}

TEST_F(Shell, TheVaryingSectionsSetTheSettingsHeight) {
  startShell();
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'appearance', anchor: [600, 500, 40, 40]}"),
            Json({{"value", nullptr}}));
  // appearance at 240 by 350; its bottom at 138 + 350 = 488 sits 12 above the anchor's 500, so it
  // is placed above.
  ASSERT_TRUE(waitFor([&] { return frame("settings") == Rect{500, 138, 240, 350}; }))
      << ::testing::PrintToString(frame("settings"));

  // Above its anchor, it keeps its bottom edge 12 above it.
  EXPECT_EQ(invoke("settings", "resize_settings_content", "{section: 'appearance', height: 100}"),
            Json({{"value", nullptr}}));
  // Shrunk to the 220 minimum with its bottom kept at 488, so its top is 268.
  EXPECT_TRUE(waitFor([&] { return frame("settings") == Rect{500, 268, 240, 220}; }))
      << ::testing::PrintToString(frame("settings"));

  const Rect wa = workArea();
  EXPECT_EQ(invoke("settings", "resize_settings_content", "{section: 'appearance', height: 100000}"),
            Json({{"value", nullptr}}));
  // A huge height is cut to the work area less 24, with the top at 12 below the work area's top.
  EXPECT_TRUE(waitFor([&] { return frame("settings") == Rect{500, wa.y + 12, 240, wa.height - 24}; }));

  // results is not one of the sections that set their own height.
  EXPECT_EQ(invoke("settings", "resize_settings_content", "{section: 'results', height: 300}"),
            Json({{"error", "invalid_size"}}));
  EXPECT_THROW(resize_settings_content(*app, "appearance", std::nan("")), CommandError);
  pump(100ms);
  // Neither refused call moved or resized the window.
  EXPECT_EQ(frame("settings"), (Rect{500, wa.y + 12, 240, wa.height - 24}));

  // A page that has not seen the quit section yet sizes nothing.
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'quit', anchor: [600, 500, 40, 40]}"),
            Json({{"value", nullptr}}));
  // quit is now current, so a resize for appearance is ignored and the quit frame stays.
  EXPECT_EQ(invoke("settings", "resize_settings_content", "{section: 'appearance', height: 300}"),
            Json({{"value", nullptr}}));
  pump(200ms);
  EXPECT_EQ(frame("settings"), (Rect{450, 203, 340, 285}));
}

TEST_F(Shell, TheGuardEndsItAtOnceAndAsksWhetherTheQuitSectionShows) {
  startShell();
  const fv_quit_showing_fn showing = fake::quitShowingCallback();
  ASSERT_NE(showing, nullptr);
  // showing is 0 while the settings are hidden, 1 only while the quit section shows, and 0 again
  // after another section or a close.
  EXPECT_EQ(showing(), 0);
  fake::quitCallback()();
  ASSERT_TRUE(waitFor([&] { return window("settings")->isVisible(); }));
  EXPECT_EQ(showing(), 1);
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'results'}"), Json({{"value", nullptr}}));
  EXPECT_EQ(showing(), 0);
  EXPECT_EQ(invoke("main", "show_settings", "{section: 'quit'}"), Json({{"value", nullptr}}));
  EXPECT_EQ(invoke("settings", "close_settings"), Json({{"value", nullptr}}));
  EXPECT_EQ(showing(), 0);

  fake::requests().clear();
  // 0 is the end that does not insist: the process exits at once with status 0 and asks the native
  // module nothing.
  fake::quitEndCallback()(0);
  EXPECT_EQ(app->exitStatus(), 0);
  EXPECT_TRUE(fake::requests().empty());
}

// The system insists: the session is settled through the native requests,
// then the process ends as a confirmed quit does.
struct Insisting {
  const char* phase;
  std::vector<std::string> actions;  // what the shell asks of the native module, in order
};

// Runs the Shell fixture once for each phase listed below.
class InsistingEnd : public Shell, public ::testing::WithParamInterface<Insisting> {};

TEST_P(InsistingEnd, SettlesTheSessionThenEndsWithBothStoresWritten) {
  startShell();
  std::string phase = GetParam().phase;
  // For saving or preparing, the second status poll brings the count to zero and moves the phase
  // on; that poll's reply still shows the old phase because value is built first.
  int waits = 2;  // polls that still find it preparing or saving
  std::vector<std::string> actions;
  fake::setReplies([&](const Json& request) -> std::optional<std::string> {
    const std::string action = request.value("action", "");
    actions.push_back(action);
    // In broken, every request fails; the end must go ahead all the same.
    if (phase == "broken") return R"({"ok":false,"error":"native_busy"})";
    // stop settles a stoppable phase straight to saved, and cancel turns a countdown into ready.
    if (action == "stop" && phaseIn(stoppablePhases, phase)) phase = "saved";
    if (action == "cancel" && phase == "countdown") phase = "ready";
    const Json value = {{"phase", phase}};
    if (action == "status" && (phase == "saving" || phase == "preparing") && --waits == 0) {
      phase = phase == "saving" ? "saved" : "ready";
    }
    return Json{{"ok", true}, {"value", value}}.dump();
  });
  // 1 is the insisting end.
  fake::quitEndCallback()(1);
  // Ten seconds, longer than waitFor, because settling takes several polls.
  ASSERT_TRUE(runMainUntil([&] { return app->exitStatus().has_value(); }, 10s)) << ::testing::PrintToString(actions);
  EXPECT_EQ(app->exitStatus(), 0);
  EXPECT_EQ(actions, GetParam().actions);
  EXPECT_EQ(fake::allowQuitCalls(), 1);
  EXPECT_EQ(fake::flushPreferencesCalls(), 1);
  EXPECT_TRUE(fs::exists(positions));
  // The exit was allowed as a confirmed quit would allow it, not merely forced.
  EXPECT_TRUE(EXIT_ALLOWED.load());
}

// Each instance is named after its phase, so a failure shows which phase broke.
INSTANTIATE_TEST_SUITE_P(
    Phases, InsistingEnd,
    ::testing::Values(Insisting{"idle", {"status", "update", "status"}},
                      Insisting{"recording", {"status", "stop", "status", "update", "status"}},
                      Insisting{"paused", {"status", "stop", "status", "update", "status"}},
                      Insisting{"starting", {"status", "stop", "status", "update", "status"}},
                      Insisting{"countdown", {"status", "cancel", "status", "update", "status"}},
                      Insisting{"saving", {"status", "status", "status", "update", "status"}},
                      Insisting{"preparing", {"status", "status", "status", "update", "status"}},
                      // Nothing can be learnt: it ends all the same.
                      Insisting{"broken", {"status", "update", "status"}}),
    [](const ::testing::TestParamInfo<Insisting>& info) { return std::string(info.param.phase); });

}  // namespace
}  // namespace fv::shell
