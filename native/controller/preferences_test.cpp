// How the controller starts from what is stored, and what it writes back.
#include <gtest/gtest.h>

#include "native/controller/recorder.hpp"
#include "native/capture/session_folder.hpp"
#include "native/controller/test_support.hpp"
#include "platform/defaults/preferences.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fv {
namespace {

using fv::testing::runRequest;

// Display 42 sits at the origin with a smaller second rect, 1440×875, which is the area a stored
// region is clamped to below. Display 43 lies to its right.
const ScreenList kScreens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 42, "Primary"},
                          {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 43, "Second"}};

// Records every call that the phase setter and the actions make on the panels.
class SpyOverlays final : public OverlayHost {
 public:
  using OverlayHost::OverlayHost;
  std::vector<std::string> calls;
  void showOverlays(bool showRegion) override {
    calls.push_back(showRegion ? "showOverlays(region)" : "showOverlays");
    // Sets overlaysVisible through the context, so an action that shows the region leaves the
    // state that persistLayout writes.
    if (showRegion) context().capture().overlaysVisible = true;
  }
  void hideRegion() override { calls.push_back("hideRegion"); }
  void placeRegion() override { calls.push_back("placeRegion"); }
  void updateFrame() override { calls.push_back("updateFrame"); }
  void moveRegion(Point) override { calls.push_back("moveRegion"); }
  void updateShades() override { calls.push_back("updateShades"); }
  void applyLocked(bool locked) override { calls.push_back(locked ? "locked" : "unlocked"); }
  void layoutPreview() override { calls.push_back("layoutPreview"); }
  void showCameraPreview() override {}
  void hideCameraPreview() override {}
  void presentCameraFrame(const Sample&) override {}
  std::optional<Rect> previewPanelFrame() const override { return std::nullopt; }
  void setCameraSettingsLabel(const std::string& l) override { calls.push_back("label " + l); }
  void updatePromptInteraction() override { calls.push_back("updatePromptInteraction"); }
  // Returns whatever the test puts in prompter. It is nullopt by default, so persistLayout writes
  // no promptFrame.
  std::optional<Rect> prompterFrame() const override { return prompter; }
  void movePrompter(Point) override {}
  void focusPrompter() override {}
  void hidePrompter() override {}
  void setScriptText(const std::string&) override {}
  void setPromptFont(double) override {}
  void scrollPromptToTop() override {}
  std::optional<Rect> prompter;
};

class StoredState : public ::testing::Test {
 protected:
  // Every controller in these tests sees the same two fixed screens; TearDown removes the source
  // so that no later test inherits it.
  void SetUp() override { setScreenSource([] { return kScreens; }); }
  void TearDown() override { setScreenSource(nullptr); }

  // A controller over a store holding the given values.
  std::unique_ptr<Recorder> over(const Json& stored, SpyOverlays** spy = nullptr) {
    // Services left empty get the constructor's defaults, such as the inert updater and the empty
    // device directory.
    Recorder::Services s;
    auto prefs = makeMemoryPreferences();
    // Values are written before the Recorder exists, because readPreferences runs only in its
    // constructor.
    for (auto& [k, v] : stored.items()) prefs->setValue(k, v);
    // A raw pointer into the store the Recorder takes over; it is valid only while that Recorder
    // lives.
    store = prefs.get();
    s.preferences = std::move(prefs);
    s.overlays = [spy](OverlayContext& context) {
      auto o = std::make_unique<SpyOverlays>(context);
      // The factory runs during construction, so *spy is set by the time over returns.
      if (spy) *spy = o.get();
      return o;
    };
    return std::make_unique<Recorder>(std::move(s));
  }
  PreferenceStore* store = nullptr;
};

// Display 42 is expected because it is the first entry in kScreens.
TEST_F(StoredState, DefaultsOverAnEmptyStore) {
  auto r = over(Json::object());
  EXPECT_EQ(r->configuration.quality, 1080);
  EXPECT_EQ(r->configuration.width, 1080);
  EXPECT_EQ(r->configuration.height, 1920);
  EXPECT_FALSE(r->configuration.camera);
  EXPECT_FALSE(r->configuration.microphone);
  EXPECT_EQ(r->configuration.cameraID, "");
  EXPECT_EQ(r->configuration.displayID, 42u);
  EXPECT_EQ(r->configuration.artifacts, defaultOutputFolder());
  EXPECT_EQ(r->preview.previewShape, BubbleShape::square);
  EXPECT_EQ(r->preview.previewLayout, BubbleLayout::small);
  EXPECT_EQ(r->preview.previewPosition, BubblePosition::bottomRight);
  EXPECT_FALSE(r->preview.mirror);
  EXPECT_TRUE(r->capture.region.isEmpty());
  EXPECT_EQ(r->prompter.promptOpacity, 1.0);
  EXPECT_EQ(r->prompter.fontSize, 32);
  EXPECT_EQ(r->prompter.speed, 24);
  EXPECT_EQ(r->interface.language, "zh-CN");
  EXPECT_EQ(r->interface.theme, "light");
  EXPECT_EQ(r->phase(), Phase::idle);
  EXPECT_EQ(defaultOutputFolder().filename(), "Folvane");
}

TEST_F(StoredState, StoredConfigurationIsTakenOnlyWithAValidSize) {
  const Json good = {{"quality", 1440}, {"width", 1920}, {"height", 1080}, {"camera", true},
                     {"microphone", true}, {"cameraID", "c"}, {"microphoneID", "m"}, {"displayID", 43},
                     {"directory", "/tmp/out"}};
  auto r = over({{"recordingConfiguration", good}});
  EXPECT_EQ(r->configuration.quality, 1440);
  EXPECT_EQ(r->configuration.width, 1920);
  EXPECT_TRUE(r->configuration.camera);
  EXPECT_EQ(r->configuration.microphoneID, "m");
  EXPECT_EQ(r->configuration.displayID, 43u);
  EXPECT_EQ(r->configuration.artifacts, "/tmp/out");

  // Each bad case is laid over the good object, and the height case erases the key so that height
  // is missing. Any of them drops the whole object: quality, camera, display and folder all
  // revert.
  for (Json bad : {Json{{"width", 1921}}, Json{{"width", 4000}}, Json{{"height", nullptr}}, Json{{"width", "1920"}}}) {
    Json config = good;
    config.update(bad);
    if (bad.contains("height")) config.erase("height");
    auto ignored = over({{"recordingConfiguration", config}});
    EXPECT_EQ(ignored->configuration.quality, 1080) << config.dump();
    EXPECT_EQ(ignored->configuration.width, 1080);
    EXPECT_FALSE(ignored->configuration.camera);
    EXPECT_EQ(ignored->configuration.displayID, 42u);
    EXPECT_EQ(ignored->configuration.artifacts, defaultOutputFolder());
  }
  // An unknown quality on its own resets only the quality to 1080.
  Json q900 = good;
  q900["quality"] = 900;
  EXPECT_EQ(over({{"recordingConfiguration", q900}})->configuration.quality, 1080);
  // Display numbers that are not whole 32-bit numbers, or name no screen, give the main display.
  for (Json d : {Json(-1), Json(1e12), Json(3.5), Json("43"), Json(7)}) {
    Json config = good;
    config["displayID"] = d;
    EXPECT_EQ(over({{"recordingConfiguration", config}})->configuration.displayID, 42u) << d.dump();
  }
}

TEST_F(StoredState, AStoredFolderMustBeAnAbsoluteName) {
  const struct {
    Json directory;
    std::filesystem::path want;
  } cases[] = {
      {"/tmp/out", "/tmp/out"},
      {"/视频/录制", "/视频/录制"},
      {"relative/out", defaultOutputFolder()},
      {"./out", defaultOutputFolder()},
      {"", defaultOutputFolder()},
      {std::string("/tmp/out\0/elsewhere", 19), defaultOutputFolder()},
      {42, defaultOutputFolder()},
  };
  for (const auto& c : cases) {
    auto r = over({{"recordingConfiguration", {{"width", 1920}, {"height", 1080}, {"directory", c.directory}}}});
    EXPECT_EQ(r->configuration.artifacts, c.want) << c.directory.dump();
    // The size is still taken even when the folder is refused.
    EXPECT_EQ(r->configuration.width, 1920);  // the rest of the configuration still counts
  }
}

// A stored folder the user has since linked elsewhere: taken as where it
// leads, so that the start, which refuses a link, records there.
TEST_F(StoredState, AStoredFolderThatIsALinkIsTakenAsWhereItLeads) {
  // The process id keeps concurrent runs from sharing the folder.
  const auto base = std::filesystem::temp_directory_path() / ("fv-linked-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "disk");
  std::filesystem::create_directory_symlink(base / "disk", base / "chosen");
  auto r = over({{"recordingConfiguration", {{"width", 1920}, {"height", 1080}, {"directory", (base / "chosen").string()}}}});
  // canonical resolves the link to the real folder, which is what the controller is expected to
  // hold.
  EXPECT_EQ(r->configuration.artifacts, std::filesystem::canonical(base / "disk"));
  std::filesystem::remove_all(base);
}

TEST_F(StoredState, PanelSettingsAndTheirLists) {
  // Every value is off its list or out of range, except the speed of 100, which sits on the
  // inclusive bound. The case-sensitive "Circle" is refused, a stored 1 does not count as true,
  // and a smoothing of 150 is expected to be read as 1.0.
  auto r = over({{"promptFont", 20}, {"promptOpacity", 1.5}, {"promptSpeed", 100}, {"previewShape", "Circle"},
                 {"previewLayout", "giant"}, {"previewPosition", "middle"}, {"previewMirror", 1},
                 {"beautySettings", {{"enabled", true}, {"smoothing", 150}}}});
  EXPECT_EQ(r->prompter.fontSize, 32);
  EXPECT_EQ(r->prompter.promptOpacity, 1.0);
  EXPECT_EQ(r->prompter.speed, 100);
  EXPECT_EQ(r->preview.previewShape, BubbleShape::square);
  EXPECT_EQ(r->preview.previewLayout, BubbleLayout::small);
  EXPECT_EQ(r->preview.previewPosition, BubblePosition::bottomRight);
  EXPECT_FALSE(r->preview.mirror);
  EXPECT_TRUE(r->preview.beautySettings.enabled);
  EXPECT_EQ(r->preview.beautySettings.smoothing, 1.0f);
  // A stored layout outside its list no longer makes every "preview" fail.
  EXPECT_EQ(runRequest(*r, {{"action", "preview"}, {"mirror", true}}).error, "");

  auto manual = over({{"previewPosition", "manual"}, {"previewLayout", "fill"}, {"previewShape", "circle"}});
  EXPECT_EQ(manual->preview.previewPosition, BubblePosition::manual);
  EXPECT_EQ(manual->preview.previewLayout, BubbleLayout::fill);
  EXPECT_EQ(manual->preview.previewShape, BubbleShape::circle);
}

TEST_F(StoredState, StoredFramesAreClampedOntoTheScreens) {
  // The size 2880×1750 passes, and the region is clamped to display 42's 1440×875 area. The camera
  // and prompt frames grow to 120×80 and 320×120, as the expectations show.
  auto r = over({{"recordingConfiguration", {{"width", 2880}, {"height", 1750}}},
                 {"regionFrame", {100, 100, 2880, 1750}},
                 {"cameraFrame", {100, 100, 100, 50}},
                 {"promptFrame", {100, 300, 200, 100}},
                 {"regionVisible", true}});
  EXPECT_EQ(r->capture.region, (Rect{0, 0, 1440, 875}));
  EXPECT_EQ(r->preview.previewRect, (Rect{100, 100, 120, 80}));
  EXPECT_EQ(r->prompter.storedPromptFrame, (Rect{100, 300, 320, 120}));
  EXPECT_TRUE(r->capture.overlaysVisible);
  // A 400×300 region does not match the default 1080×1920 aspect, and a three-number camera frame
  // is no rectangle, so both are dropped.
  auto dropped = over({{"regionFrame", {0, 0, 400, 300}}, {"cameraFrame", {1, 2, 3}}});
  EXPECT_TRUE(dropped->capture.region.isEmpty());  // aspect differs from 1080 × 1920
  EXPECT_TRUE(dropped->preview.previewRect.isEmpty());
}

TEST_F(StoredState, ActionsWriteLayoutAndConfiguration) {
  auto r = over(Json::object());
  EXPECT_EQ(runRequest(*r, {{"action", "status"}}).error, "");
  EXPECT_EQ(store->value("regionVisible"), Json(false));
  EXPECT_FALSE(store->value("regionFrame"));  // empty rectangles are not written
  // The y of 100 comes back as 320, which matches flipping over the 900-high screen: 900 − 100 −
  // 480 = 320.
  runRequest(*r, {{"action", "region"}, {"x", 0}, {"y", 100}, {"width", 270}, {"height", 480}});
  EXPECT_EQ(store->value("regionFrame"), Json::parse("[0, 320, 270, 480]"));
  runRequest(*r, {{"action", "area"}});
  // Hiding clears the visibility flag but leaves the stored frame alone.
  runRequest(*r, {{"action", "hide"}});
  EXPECT_EQ(store->value("regionVisible"), Json(false));
  EXPECT_EQ(store->value("regionFrame"), Json::parse("[0, 320, 270, 480]"));
  runRequest(*r, {{"action", "configure"}, {"quality", 720}});
  Json config = *store->value("recordingConfiguration");
  EXPECT_EQ(config["quality"], 720);
  EXPECT_EQ(config["displayID"], 42);
  // Nine keys, one for each field that persistConfiguration writes.
  EXPECT_EQ(config.size(), 9u);
  runRequest(*r, {{"action", "prompt"}, {"speed", 50}, {"fontSize", 40}, {"opacity", 0.5}});
  EXPECT_EQ(store->value("promptSpeed"), Json(50));
  EXPECT_EQ(store->value("promptFont"), Json(40));
  EXPECT_EQ(store->value("promptOpacity"), Json(0.5));
  runRequest(*r, {{"action", "script"}, {"text", "台词"}});
  EXPECT_EQ(store->value("script"), Json("台词"));
  EXPECT_EQ(runRequest(*r, {{"action", "status"}}).value->at("scriptText"), "台词");

  // A new controller over the same store starts where this one stopped.
  PreferenceStore* first = store;
  // Only a few keys are copied into a fresh store, showing that these alone restore the quality,
  // the speed and the region.
  Recorder::Services s;
  auto copy = makeMemoryPreferences();
  for (const char* key : {"recordingConfiguration", "regionFrame", "regionVisible", "promptSpeed", "promptFont"}) {
    if (auto v = first->value(key)) copy->setValue(key, *v);
  }
  s.preferences = std::move(copy);
  Recorder again(std::move(s));
  EXPECT_EQ(again.configuration.quality, 720);
  EXPECT_EQ(again.prompter.speed, 50);
  EXPECT_EQ(again.capture.region, (Rect{0, 320, 270, 480}));
}

TEST_F(StoredState, PhaseSetterReappliesLockShadesAndPrompterEveryTime) {
  SpyOverlays* spy = nullptr;
  auto r = over(Json::object(), &spy);
  // Construction has already made calls on the spy, so clearing them leaves only those from
  // setPhase.
  spy->calls.clear();
  r->setPhase(Phase::idle);
  r->setPhase(Phase::recording);
  // Each assignment makes the same three calls in the same order, including the first one, which
  // leaves the phase unchanged at idle.
  EXPECT_EQ(spy->calls, (std::vector<std::string>{"unlocked", "updateShades", "updatePromptInteraction", "locked",
                                                  "updateShades", "updatePromptInteraction"}));
  r->setPhase(Phase::saved);
  // Reserving succeeds because saved is an update-safe phase.
  ASSERT_TRUE(r->reserveUpdateInstallation());
  spy->calls.clear();
  r->setPhase(Phase::saved);
  // Once the gate is reserved, locked() is true even in saved, but the panels learn this only when
  // setPhase runs again.
  EXPECT_EQ(spy->calls.front(), "locked");  // the gate locks too, from the next assignment
}

class StoredFile : public StoredState {
 protected:
  void SetUp() override {
    StoredState::SetUp();
    folder = std::filesystem::temp_directory_path() / ("fv-prefs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    file = folder / "preferences.json";
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    StoredState::TearDown();
  }
  std::unique_ptr<Recorder> over(Preferences& prefs) {
    Recorder::Services s;
    s.preferences = makeStoredPreferences(prefs);
    return std::make_unique<Recorder>(std::move(s));
  }
  std::filesystem::path folder, file;
  // A virtual clock, so the advance below drives any delayed write without real waiting.
  VirtualClock clock;
};

TEST_F(StoredFile, SettingsSurviveARestartAndPollsWriteNothing) {
  {
    Preferences prefs(file, clock);
    auto r = over(prefs);
    runRequest(*r, {{"action", "configure"}, {"quality", 1440}, {"width", 1920}, {"height", 1080}});
    runRequest(*r, {{"action", "region"}, {"x", 10}, {"y", 40}, {"width", 320}, {"height", 180}});
    runRequest(*r, {{"action", "preview"}, {"shape", "circle"}, {"mirror", true}});
    // Flushing first means any later write would show up as a change in writeCount.
    ASSERT_TRUE(prefs.flush());
    const auto writes = prefs.writeCount();
    // A hundred polls and ten virtual seconds of main-queue work must leave the write count
    // unchanged and nothing pending.
    for (int i = 0; i < 100; ++i) runRequest(*r, {{"action", "status"}});
    clock.advance(10 * kNanosPerSecond);
    drainMain();
    EXPECT_EQ(prefs.writeCount(), writes);
    EXPECT_FALSE(prefs.hasUnsavedChanges());
  }
  // The first Preferences has been destroyed at the end of the block before the file is opened
  // again.
  Preferences reopened(file, clock);
  auto r = over(reopened);
  EXPECT_EQ(r->configuration.quality, 1440);
  EXPECT_EQ(r->configuration.width, 1920);
  EXPECT_EQ(r->preview.previewShape, BubbleShape::circle);
  EXPECT_TRUE(r->preview.mirror);
  // uiRect converts the stored region back into the page coordinates it was set in.
  EXPECT_EQ(r->uiRect(r->capture.region), (UIRect{10, 40, 320, 180}));
}

TEST_F(StoredFile, ADamagedFileGivesDefaultsAndIsKept) {
  // A truncated JSON object that cannot be parsed.
  std::ofstream(file) << "{\"recordingConfiguration\": {\"quality\": 720,";
  Preferences prefs(file, clock);
  auto r = over(prefs);
  EXPECT_EQ(r->configuration.quality, 1080);
  // The unreadable file is set aside with its bytes unchanged rather than overwritten.
  ASSERT_TRUE(prefs.setAsidePath());
  std::ifstream kept(*prefs.setAsidePath());
  std::string bytes((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(bytes, "{\"recordingConfiguration\": {\"quality\": 720,");
}

}  // namespace
}  // namespace fv
