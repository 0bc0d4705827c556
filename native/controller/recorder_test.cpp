/*
 * Tests the Recorder controller end to end by sending it JSON requests through runRequest and
 * reading back errors, the status record and its public state. The fixture installs a fixed
 * two-screen list, plugs the synthetic cameras, and builds the Recorder with the system device
 * directory, a ChosenItem menu host, a virtual clock and headless overlays. It keeps raw pointers
 * to the menu host and to the overlay context the Recorder lends out, so tests can inspect shown
 * menus, pick items and act as the panels would. A second group checks open-folder against a
 * workspace that records each call.
 */
#include "native/controller/recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "native/capture/engine.hpp"
#include "native/capture/session_folder.hpp"
#include "native/controller/test_support.hpp"
#include "platform/media/media.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

using fv::testing::ChosenItem;
using fv::testing::runRequest;

// The primary's second rectangle is 30 points shorter than its first, which is why status later
// reports the visible frame at y 30 in top-down coordinates.
const ScreenList kScreens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 42, "Primary"},
                          {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 43, "Second"}};

class RecorderTest : public ::testing::Test {
 protected:
  // Order matters: the screen source and media must be ready before the Recorder is built, and the
  // ASSERTs stop the test early when the environment lacks the two synthetic cameras or a
  // microphone.
  void SetUp() override {
    setScreenSource([] { return kScreens; });
    initMedia();
    // Plugs every synthetic camera, since earlier tests may have unplugged some.
    for (int i = 0; i < testcams::kCameraCount; ++i) testcams::plug(i);
    // IDs are kept in device order; cameraIDs[0] is later expected to be the default camera.
    for (auto& d : captureDevices(MediaType::video)) cameraIDs.push_back(d.uniqueID());
    for (auto& d : captureDevices(MediaType::audio)) microphoneIDs.push_back(d.uniqueID());
    ASSERT_EQ(cameraIDs.size(), 2u) << "the synthetic cameras (GST_PLUGIN_PATH)";
    ASSERT_FALSE(microphoneIDs.empty()) << "the private PulseAudio (tests/fixtures/with-pulse)";
    Recorder::Services s;
    s.devices = makeSystemDeviceDirectory();
    // The raw pointer is taken before ownership moves into Services; it stays valid only while r
    // lives.
    auto m = std::make_unique<ChosenItem>();
    menu = m.get();
    s.menus = std::move(m);
    // The Recorder keeps the clock's address, so clock is declared before r and outlives it.
    s.clock = &clock;
    // The Recorder calls this factory with its own context while it is built; lent records that
    // context so tests can call what the panels call.
    s.overlays = [this](OverlayContext& context) {
      lent = &context;
      return makeHeadlessOverlays(context);
    };
    r = std::make_unique<Recorder>(std::move(s));
  }
  void TearDown() override {
    // The Recorder is destroyed first so it lets go of its devices before the cameras are
    // replugged and the screen source is cleared.
    r.reset();
    for (int i = 0; i < testcams::kCameraCount; ++i) testcams::plug(i);
    setScreenSource(nullptr);
  }

  // An empty string means the request succeeded.
  std::string errorOf(const Json& request) { return runRequest(*r, request).error; }
  // Fails the test on any error but still returns the value, or a null Json when there is none.
  Json ok(const Json& request) {
    auto out = runRequest(*r, request);
    EXPECT_EQ(out.error, "") << request.dump();
    return out.value.value_or(Json());
  }

  // Time starts at 1000 seconds and moves only when a test advances it.
  VirtualClock clock{1000 * kNanosPerSecond};
  std::vector<std::string> cameraIDs, microphoneIDs;
  ChosenItem* menu = nullptr;
  OverlayContext* lent = nullptr;  // what the panels see of the controller
  std::unique_ptr<Recorder> r;
};

// Checks every status key and its JSON type; the size check proves there is no key beyond the
// listed ones.
TEST_F(RecorderTest, StatusRecordHasItsKeysAndTypes) {
  Json s = ok({{"action", "status"}});
  const std::pair<const char*, const char*> keys[] = {
      {"beauty", "object"}, {"systemCameraEffectsAvailable", "flag"}, {"phase", "text"}, {"error", "text"},
      {"remaining", "integer"}, {"monitoringActive", "flag"}, {"cameraReady", "flag"}, {"microphoneReady", "flag"},
      {"monitorError", "text"}, {"elapsed", "number"}, {"quality", "integer"}, {"cameraResolution", "text"},
      {"width", "integer"}, {"height", "integer"}, {"camera", "flag"}, {"microphone", "flag"},
      {"defaultCameraID", "text"}, {"defaultMicrophoneID", "text"}, {"regionUI", "rect"}, {"catalog", "object"},
      {"cameraID", "text"}, {"microphoneID", "text"}, {"displayID", "text"}, {"mirror", "flag"},
      {"previewShape", "text"}, {"previewLayout", "text"}, {"previewPosition", "text"}, {"promptStarted", "flag"},
      {"promptVisible", "flag"}, {"scriptText", "text"}, {"overlaysVisible", "flag"}, {"promptToolbar", "rect"},
      {"regionToolbar", "rect"}, {"cameraAnchor", "rect"}, {"visibleFrame", "rect"},
      {"regionToolbarVisibleFrame", "rect"}, {"promptVisibleFrame", "rect"}, {"playing", "flag"},
      {"fontSize", "number"}, {"promptOpacity", "number"}, {"promptSpeed", "number"}, {"directory", "text"},
      {"result", "object"}, {"level", "number"}, {"devices", "object"}, {"region", "rect"}};
  EXPECT_EQ(s.size(), std::size(keys));
  for (auto [key, type] : keys) {
    ASSERT_TRUE(s.contains(key)) << key;
    const Json& v = s[key];
    std::string t = type;
    // "number" also accepts integers, and anything not named falls to the last branch, which is
    // "rect": an array of exactly four numbers.
    bool match = t == "object"    ? v.is_object()
                 : t == "flag"    ? v.is_boolean()
                 : t == "text"    ? v.is_string()
                 : t == "integer" ? v.is_number_integer()
                 : t == "number"  ? v.is_number()
                                  : v.is_array() && v.size() == 4 &&
                                       std::all_of(v.begin(), v.end(), [](const Json& n) { return n.is_number(); });
    EXPECT_TRUE(match) << key << " is " << v.dump();
  }
  // Without an engine nothing reads live.
  EXPECT_EQ(s["devices"], Json::parse(R"({"camera":"","microphone":""})"));
  EXPECT_EQ(s["cameraResolution"], "");
  // The default display is the primary screen, reported as text.
  EXPECT_EQ(s["displayID"], "42");
  // Top-down coordinates: the visible frame's top, 0 + 1050, lies 30 below the primary's height of
  // 1080.
  EXPECT_EQ(s["visibleFrame"], Json::parse("[0, 30, 1920, 1050]"));
  // No prompter window yet: the strip is built from a zero rectangle.
  EXPECT_EQ(s["promptToolbar"], Json::parse("[0, 1080, 0, 104]"));
  // Displays appear in screen-list order with their IDs as strings.
  EXPECT_EQ(s["catalog"]["displays"], Json::parse(R"([{"id":"42","name":"Primary"},{"id":"43","name":"Second"}])"));
  EXPECT_EQ(s["defaultCameraID"], cameraIDs[0]);
}

// The gate is held once reserved: a second reservation fails, and until release only status and
// update get through.
TEST_F(RecorderTest, GateRefusesAllButStatusAndUpdate) {
  ASSERT_TRUE(r->reserveUpdateInstallation());
  EXPECT_FALSE(r->reserveUpdateInstallation());
  EXPECT_TRUE(r->locked());
  EXPECT_EQ(errorOf({{"action", "status"}}), "");
  EXPECT_EQ(errorOf({{"action", "update"}}), "");
  // Even an empty object or a non-string action gets session_busy, so the gate is checked before
  // the action is parsed.
  for (Json req : {Json::object(), Json{{"action", "cancel"}}, Json{{"action", 5}}, Json{{"action", "bogus"}}}) {
    EXPECT_EQ(errorOf(req), "session_busy") << req.dump();
  }
  r->releaseUpdateInstallation();
  EXPECT_EQ(errorOf({{"action", "cancel"}}), "");
}

// Each busy phase refuses the reservation and reports locked on its own, without any reservation
// held.
TEST_F(RecorderTest, GateReservesOnlyInSafePhases) {
  for (Phase busy : {Phase::preparing, Phase::countdown, Phase::starting, Phase::recording, Phase::paused,
                     Phase::saving}) {
    r->setPhase(busy);
    EXPECT_FALSE(r->reserveUpdateInstallation()) << phaseWords(busy);
    EXPECT_TRUE(r->locked());
  }
  r->setPhase(Phase::saved);
  // StillSafe needs both a held reservation and a safe phase: false before reserving, true after,
  // false again once recording starts.
  EXPECT_FALSE(r->updateInstallationStillSafe());
  EXPECT_TRUE(r->reserveUpdateInstallation());
  EXPECT_TRUE(r->updateInstallationStillSafe());
  r->setPhase(Phase::recording);
  EXPECT_FALSE(r->updateInstallationStillSafe());
}

// Action names are matched case-sensitively, and deltas that are not finite are refused whatever
// the overlay kind.
TEST_F(RecorderTest, DispatchErrors) {
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"action", "Status"}}, "unknown_action"},
      {{{"action", "move-overlay"}, {"kind", "region"}, {"dx", std::nan("")}}, "invalid_region"},
      {{{"action", "move-overlay"}, {"kind", "other"}, {"dy", INFINITY}}, "invalid_region"},
      {{{"action", "pause"}}, "not_recording"},
      {{{"action", "resume"}}, "not_paused"},
      {{{"action", "system-camera-effects"}}, "camera_permission"},
      {{{"action", "device-menu"}, {"kind", "screen"}}, "invalid_device_kind"},
      {{{"action", "device-menu"}}, "invalid_device_kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.request), c.error) << c.request.dump();
  // Idle cancel and stop are no-ops that succeed, and an unknown overlay kind with no deltas is
  // accepted, while "other" with an infinite dy was refused, so deltas are checked before the
  // kind.
  for (Json req : {Json{{"action", "cancel"}}, Json{{"action", "stop"}}, Json{{"action", "move-overlay"}, {"kind", "x"}}}) {
    EXPECT_EQ(errorOf(req), "") << req.dump();
  }
  // While recording, actions that change the region or configuration are refused, but the prompter
  // may still be moved.
  r->setPhase(Phase::recording);
  for (const char* action : {"area", "region", "configure", "hide"}) EXPECT_EQ(errorOf({{"action", action}}), "session_busy");
  EXPECT_EQ(errorOf({{"action", "move-overlay"}, {"kind", "region"}}), "session_busy");
  EXPECT_EQ(errorOf({{"action", "move-overlay"}, {"kind", "prompter"}}), "");
}

// With the 1080 × 1920 output, 270 × 480 is exactly 9:16, a width of 119 falls below the minimum,
// y 29 reaches above the visible frame's top at 30, and 1700 + 270 passes 1920.
TEST_F(RecorderTest, RegionIsCheckedAgainstSizeAspectAndVisibleFrame) {
  // Output 1080 × 1920: the region must be 9:16.
  struct Case {
    double x, y, w, h;
    bool accepted;
  } cases[] = {
      {100, 100, 270, 480, true},
      {100, 100, 119, 211.56, false},    // narrower than 120
      {100, 100, 270, 481, false},       // aspect off
      {0, 30, 540, 960, true},           // touches the top edge of the visible frame
      {0, 29, 540, 960, false},          // one point past it
      {1700, 100, 270, 480, false},      // past the right edge
  };
  for (const auto& c : cases) {
    auto err = errorOf({{"action", "region"}, {"x", c.x}, {"y", c.y}, {"width", c.w}, {"height", c.h}});
    EXPECT_EQ(err, c.accepted ? "" : "invalid_region") << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  // The request takes top-down coordinates; the stored region flips them: 1080 − 40 − 480 = 560.
  Json s = ok({{"action", "region"}, {"x", 10}, {"y", 40}, {"width", 270}, {"height", 480}});
  EXPECT_EQ(s["regionUI"], Json::parse("[10, 40, 270, 480]"));
  EXPECT_EQ(s["region"], Json::parse("[10, 560, 270, 480]"));  // y up from the bottom of the primary
  // Missing numbers keep the current ones.
  s = ok({{"action", "region"}, {"x", 20}});
  EXPECT_EQ(s["regionUI"], Json::parse("[20, 40, 270, 480]"));
}

// Beauty values are clamped to 0…100 and a non-number becomes 0; left is compared with a tolerance
// since it may not come back exactly.
TEST_F(RecorderTest, SmallActions) {
  ok({{"action", "script"}, {"text", "Hello"}});
  EXPECT_EQ(ok({{"action", "script"}})["scriptText"], "");
  Json s = ok({{"action", "beauty"}, {"smoothing", 150}, {"slim", "x"}, {"front", -3}, {"left", 40}, {"enabled", true}});
  EXPECT_EQ(s["beauty"]["smoothing"], 100.0);
  EXPECT_EQ(s["beauty"]["slim"], 0.0);
  EXPECT_EQ(s["beauty"]["front"], 0.0);
  EXPECT_NEAR(s["beauty"]["left"].get<double>(), 40.0, 1e-4);
  EXPECT_EQ(s["beauty"]["enabled"], true);
  // An unknown theme falls back to light, and a request without a language keeps the previous one.
  s = ok({{"action", "interface"}, {"language", "en"}, {"theme", "purple"}});
  EXPECT_EQ(r->interface.language, "en");
  EXPECT_EQ(r->interface.theme, "light");
  ok({{"action", "interface"}, {"theme", "dark"}});
  EXPECT_EQ(r->interface.language, "en");
  EXPECT_EQ(r->interface.theme, "dark");
  EXPECT_EQ(ok({{"action", "area"}})["overlaysVisible"], true);
  EXPECT_EQ(ok({{"action", "hide"}})["overlaysVisible"], false);
  EXPECT_EQ(ok({{"action", "show-prompt"}})["promptVisible"], true);
  EXPECT_EQ(ok({{"action", "hide-prompt"}})["promptVisible"], false);
  // Restoring a session a second time is not an error.
  ok({{"action", "restore-session"}});
  EXPECT_TRUE(r->restoredSession);
  EXPECT_EQ(errorOf({{"action", "restore-session"}}), "");
}

// All cases run on one Recorder, so each accepted request leaves its values behind for the checks
// after the loop.
TEST_F(RecorderTest, ConfigureValidatesInOrder) {
  // The process ID keeps concurrent test runs out of each other's folders.
  auto tmp = std::filesystem::temp_directory_path() / ("fv-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "sub");
  // A plain file, to show a path that exists but is not a directory is refused.
  std::ofstream(tmp / "plain-file") << "x";
  struct Case {
    Json params;
    std::string error;
  } cases[] = {
      {{{"quality", 1000}}, "invalid_quality"},
      {{{"quality", 1000}, {"directory", tmp.string()}}, "invalid_quality"},
      {{{"width", 241}}, "invalid_size"},
      {{{"width", 4000}}, "invalid_size"},
      {{{"height", 238}}, "invalid_size"},
      {{{"cameraID", "nope"}}, "device_missing"},
      {{{"cameraID", "/dev/video0"}}, "device_missing"},
      {{{"microphoneID", "nope"}}, "device_missing"},
      {{{"displayID", "7"}}, "display_missing"},
      {{{"displayID", "99999999999"}}, ""},  // out of range: absent, the current display is checked
      {{{"displayID", "abc"}}, ""},
      {{{"displayID", "+43"}}, ""},
      {{{"directory", "relative/path"}}, "directory_unwritable"},
      {{{"directory", (tmp / "plain-file").string()}}, "directory_unwritable"},
      {{{"directory", (tmp / "missing").string()}}, "directory_unwritable"},
      {{{"directory", ""}}, "directory_unwritable"},
      {{{"directory", tmp.string() + std::string("\0/elsewhere", 11)}}, "directory_unwritable"},  // NUL inside
      {{{"quality", 1080.0}, {"width", 3840}, {"height", 240}}, ""},
      {{{"quality", 1080.5}}, ""},
      {{{"cameraID", ""}}, ""},
      {{{"cameraID", nullptr}}, ""},
  };
  // Each case's parameters become a configure request.
  for (const auto& c : cases) {
    Json req = c.params;
    req["action"] = "configure";
    EXPECT_EQ(errorOf(req), c.error) << req.dump();
  }
  // 1080.0 was stored as the integer 1080, and the later 1080.5 left it at 1080.
  EXPECT_EQ(r->configuration.quality, 1080);
  EXPECT_EQ(r->configuration.width, 3840);
  EXPECT_EQ(r->configuration.height, 240);
  // Display 43 can only have come from "+43", so that string is read as display 43.
  EXPECT_EQ(r->configuration.displayID, 43u);
  // Every case with a valid directory also had an invalid quality, and the folder stayed
  // unchanged, so the quality is checked before the directory is stored.
  EXPECT_EQ(r->configuration.artifacts, defaultOutputFolder());  // no failing request changed the folder

  // "sub/.." is stored in canonical form as the temp folder itself.
  Json s = ok({{"action", "configure"}, {"directory", (tmp / "sub" / "..").string()}, {"quality", 720},
               {"camera", true}, {"cameraID", cameraIDs[1]}});
  EXPECT_EQ(s["directory"], std::filesystem::canonical(tmp).string());
  EXPECT_EQ(s["quality"], 720);
  EXPECT_EQ(s["cameraID"], cameraIDs[1]);
  // The camera is live between recordings, in the format of its quality.
  EXPECT_EQ(s["monitoringActive"], true);
  EXPECT_EQ(s["cameraReady"], true);
  EXPECT_EQ(s["cameraResolution"], "1280×720");
  // The name reported is the second synthetic camera's, matching cameraIDs[1].
  EXPECT_EQ(s["devices"]["camera"], "Folvane Test Camera 2");
  // A stored camera that vanished is caught when the key is there, even as null.
  testcams::unplug(1);
  EXPECT_EQ(errorOf({{"action", "configure"}, {"cameraID", nullptr}}), "device_missing");
  // The configuration is stored even when the monitoring rebuild then fails.
  EXPECT_EQ(errorOf({{"action", "configure"}, {"quality", 1440}}), "device_missing");
  EXPECT_EQ(r->configuration.quality, 1440);
  EXPECT_EQ(r->monitoring.monitorError, "device_missing");
  EXPECT_FALSE(r->session.engine);
  std::filesystem::remove_all(tmp);
}

// A size change keeps the saved phase, while a quality change returns it to idle.
TEST_F(RecorderTest, ConfigureResetsThePhaseOnlyForDeviceOrQualityChanges) {
  r->setPhase(Phase::saved);
  ok({{"action", "configure"}, {"width", 1200}, {"height", 1920}});
  EXPECT_EQ(r->phase(), Phase::saved);
  ok({{"action", "configure"}, {"quality", 1440}});
  EXPECT_EQ(r->phase(), Phase::idle);
}

// An unknown layout or position refuses the preview request.
TEST_F(RecorderTest, PreviewAndPrompt) {
  EXPECT_EQ(errorOf({{"action", "preview"}, {"layout", "huge"}}), "invalid_preview");
  EXPECT_EQ(errorOf({{"action", "preview"}, {"position", "center"}}), "invalid_preview");
  Json s = ok({{"action", "preview"}, {"position", "top-left"}});
  // A first placement: 224 × 126 in the inset visible frame's top-left corner.
  EXPECT_EQ(r->preview.previewRect, (Rect{12, 1050 - 12 - 126, 224, 126}));
  // A null shape gives a square whose side is the height, 126.
  s = ok({{"action", "preview"}, {"shape", nullptr}});
  EXPECT_EQ(s["previewShape"], "square");
  EXPECT_EQ(r->preview.previewRect.width, r->preview.previewRect.height);
  EXPECT_EQ(r->preview.previewRect.width, 126);
  s = ok({{"action", "preview"}, {"shape", "circle"}, {"mirror", true}, {"position", "bottom-right"}});
  // Bottom-right: x = 1920 − 12 − 126 = 1782 and y = 12.
  EXPECT_EQ(r->preview.previewRect, (Rect{1920 - 12 - 126, 12, 126, 126}));
  EXPECT_EQ(s["mirror"], true);

  // An invalid opacity refuses the whole request: speed 50 is not applied and stays at 24.
  EXPECT_EQ(errorOf({{"action", "prompt"}, {"opacity", "half"}, {"speed", 50}}), "invalid_prompt_opacity");
  EXPECT_EQ(r->prompter.speed, 24);
  EXPECT_EQ(errorOf({{"action", "prompt"}, {"opacity", 1.5}}), "invalid_prompt_opacity");
  // fontSize 60 reads back as 32 and speed 1 as 24, while a later fontSize of 40 is kept; playing
  // also marks the prompt as started.
  s = ok({{"action", "prompt"}, {"fontSize", 60}, {"speed", 1}, {"opacity", 0.4}, {"playing", true}});
  EXPECT_EQ(s["fontSize"], 32);
  EXPECT_EQ(s["promptSpeed"], 24);
  EXPECT_EQ(s["promptOpacity"], 0.4);
  EXPECT_EQ(s["playing"], true);
  EXPECT_EQ(s["promptStarted"], true);
  // Reset stops playback and clears the started flag, while a fontSize in the same request still
  // applies.
  s = ok({{"action", "prompt"}, {"reset", true}, {"fontSize", 40}});
  EXPECT_EQ(s["playing"], false);
  EXPECT_EQ(s["promptStarted"], false);
  EXPECT_EQ(s["fontSize"], 40);
}

// Turns menu items into titles, writing separators as "-", so a whole menu compares in one check.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.separator() ? "-" : i.title);
  return out;
}

// With the camera off, the preview menu shows three items in the default language, and every item
// that is not a separator is disabled.
TEST_F(RecorderTest, DeviceMenus) {
  ok({{"action", "device-menu"}, {"kind", "preview"}});
  EXPECT_EQ(titles(menu->shown), (std::vector<std::string>{"左右翻转", "-", "美颜与补光…"}));
  for (const auto& item : menu->shown) EXPECT_FALSE(item.enabled && !item.separator());  // camera off

  // Camera on, overlays visible, fill layout and English give the full preview menu.
  r->configuration.camera = true;
  r->capture.overlaysVisible = true;
  r->preview.previewLayout = BubbleLayout::fill;
  r->interface.language = "en";
  ok({{"action", "device-menu"}, {"kind", "preview"}});
  EXPECT_EQ(titles(menu->shown), (std::vector<std::string>{"Small", "Fill", "-", "Top left", "Top right", "Bottom left",
                                                            "Bottom right", "-", "Flip horizontally", "-",
                                                            "Beauty & Lighting…"}));
  // Fill is ticked, and in the fill layout the first position item is disabled.
  EXPECT_TRUE(menu->shown[1].checked);
  EXPECT_FALSE(menu->shown[3].enabled);
  EXPECT_TRUE(menu->shown[0].enabled);

  // Camera menu: with an empty ID the system default is ticked.
  ok({{"action", "device-menu"}, {"kind", "camera"}, {"anchor", {100, 200, 50, 20}}});
  EXPECT_EQ(titles(menu->shown),
            (std::vector<std::string>{"No camera", "Folvane Test Camera", "Folvane Test Camera 2"}));
  EXPECT_FALSE(menu->shown[0].checked);
  // An empty cameraID ticks the system default, which is the first camera, rather than "No
  // camera".
  EXPECT_TRUE(menu->shown[1].checked);
  EXPECT_EQ(menu->shown[2].payload, (Json{{"action", "configure"}, {"camera", true}, {"cameraID", cameraIDs[1]}}));
  // Lower-left corner in bottom-up coordinates: 1080 − 200 − 20 = 860.
  EXPECT_EQ(menu->at, (Point{100, 1080 - 200 - 20}));  // the anchor's lower left corner
  // No anchor: the centre of the display's visible frame.
  ok({{"action", "device-menu"}, {"kind", "audio"}});
  // Centre of the visible frame: 1920 / 2 = 960 and 1050 / 2 = 525.
  EXPECT_EQ(menu->at, (Point{960, 525}));
  // A chosen item runs as a request of its own.
  menu->choice = Json{{"action", "configure"}, {"microphone", true}, {"microphoneID", microphoneIDs[0]}};
  ok({{"action", "device-menu"}, {"kind", "audio"}});
  EXPECT_TRUE(r->configuration.microphone);
  EXPECT_EQ(r->configuration.microphoneID, microphoneIDs[0]);
  EXPECT_EQ(ok({{"action", "status"}})["microphoneReady"], true);
  // While busy the device items are disabled and a chosen one is refused.
  r->setPhase(Phase::recording);
  EXPECT_EQ(errorOf({{"action", "device-menu"}, {"kind", "audio"}}), "session_busy");
  for (const auto& item : menu->shown) EXPECT_FALSE(item.enabled);
}

// What the panels change through their context reaches the controller's
// state, its stored preferences and its status record.
TEST_F(RecorderTest, PanelsActThroughTheirContext) {
  // The overlays factory ran while the Recorder was built, so the context is already lent.
  ASSERT_NE(lent, nullptr);
  ok({{"action", "area"}});
  EXPECT_EQ(lent->capture().region, r->capture.region);
  EXPECT_FALSE(lent->locked());

  // A side handle: the output size is stored with the configuration at once.
  lent->setOutputSize(1200, 1920);
  Json stored = *r->preferences().value("recordingConfiguration");
  EXPECT_EQ(stored["width"], 1200);
  EXPECT_EQ(ok({{"action", "status"}})["width"], 1200);

  // The prompter's text as the text view stores it.
  lent->setScript("第一行");
  EXPECT_EQ(lent->script(), "第一行");
  EXPECT_EQ(ok({{"action", "status"}})["scriptText"], "第一行");

  // The bubble's settings button: the preview menu hangs from the button's
  // lower left corner, and a chosen item that fails shows as "error".
  r->configuration.camera = true;
  menu->choice = Json{{"action", "configure"}, {"cameraID", "gone"}};
  // The menu opens asynchronously; runMainUntil pumps the main loop until the failed chosen
  // request has set the session error.
  lent->openPreviewMenu(UIRect{100, 200, 36, 36});
  ASSERT_TRUE(runMainUntil([&] { return r->session.error == "device_missing"; }));
  // Lower-left corner of the button: 1080 − 200 − 36 = 844.
  EXPECT_EQ(menu->at, (Point{100, 1080 - 200 - 36}));
  // The interface language was never set in this test, so the first title is in the default
  // language.
  EXPECT_EQ(titles(menu->shown).front(), "小窗");
  EXPECT_EQ(ok({{"action", "status"}})["error"], "device_missing");

  r->setPhase(Phase::recording);
  // locked follows the phase, not only the update reservation.
  EXPECT_TRUE(lent->locked());
}

// The catalog is cached: at exactly two seconds the unplugged camera is still listed, and one
// nanosecond later it is gone.
TEST_F(RecorderTest, CatalogIsRebuiltAtMostEveryTwoSeconds) {
  Json catalog = ok({{"action", "status"}})["catalog"];
  EXPECT_EQ(catalog["cameras"].size(), 2u);
  EXPECT_EQ(catalog["cameras"][0], (Json{{"id", cameraIDs[0]}, {"name", "Folvane Test Camera"}}));
  EXPECT_EQ(catalog["microphones"].size(), microphoneIDs.size());
  testcams::unplug(0);
  clock.advance(2 * kNanosPerSecond);
  EXPECT_EQ(ok({{"action", "status"}})["catalog"]["cameras"].size(), 2u);
  clock.advance(1);
  EXPECT_EQ(ok({{"action", "status"}})["catalog"]["cameras"].size(), 1u);
  testcams::unplug(1);
  clock.advance(3 * kNanosPerSecond);
  // With no cameras left the list is an empty array, not null.
  EXPECT_EQ(ok({{"action", "status"}})["catalog"]["cameras"], Json::array());
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// Remembers the folders it is asked to open, and whether each was there.
class RecordingWorkspace final : public Workspace {
 public:
  // The path of each call and whether it existed as a directory at that moment.
  std::vector<std::pair<std::string, bool>> opened;
  // Returned from every call as the reason the folder could not be opened; none by default.
  std::optional<std::string> failure;
  std::optional<std::string> openFolder(const std::string& path) override {
    opened.push_back({path, std::filesystem::is_directory(path)});
    return failure;
  }
};

// open-folder creates the missing output folder before opening it, and a reason returned by the
// workspace does not make the request fail.
TEST(OpenFolder, MakesTheMissingOutputFolderAndAFailureToOpenItIsNoFailure) {
  const auto base = std::filesystem::temp_directory_path() / ("fv-open-folder-" + std::to_string(::getpid()));
  // Starts without the folder so the test sees it being created.
  std::filesystem::remove_all(base);
  Recorder::Services s;
  auto w = std::make_unique<RecordingWorkspace>();
  RecordingWorkspace* workspace = w.get();
  s.workspace = std::move(w);
  Recorder r(std::move(s));
  // Before the first take: the output folder is not there yet.
  r.configuration.artifacts = base / "Videos" / "Folvane";
  EXPECT_EQ(runRequest(r, {{"action", "open-folder"}}).error, "");
  ASSERT_EQ(workspace->opened.size(), 1u);
  EXPECT_EQ(workspace->opened[0], std::make_pair((base / "Videos" / "Folvane").string(), true));
  // From here every open reports a reason; the request still succeeds and the call is still
  // recorded.
  workspace->failure = "no program opens folders";
  EXPECT_EQ(runRequest(r, {{"action", "open-folder"}, {"current", true}}).error, "");
  EXPECT_EQ(workspace->opened.size(), 2u);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace fv
