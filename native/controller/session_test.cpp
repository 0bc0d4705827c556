// The recording session and the monitoring capture over the real engine:
// Xvfb for the screen, the synthetic cameras and the private PulseAudio.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include "native/capture/engine.hpp"
#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "platform/media/media.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

using fv::testing::runRequest;
using fv::testing::startRequest;

// Every phase the setter is given, in order, without repeats.
class PhaseTrace final : public fv::testing::ForwardingOverlays {
 public:
  using ForwardingOverlays::ForwardingOverlays;
  Recorder* recorder = nullptr;  // whose phases are traced
  std::vector<std::string> phases;

  void applyLocked(bool locked) override {
    const std::string phase(phaseWords(recorder->phase()));
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    ForwardingOverlays::applyLocked(locked);
  }
  // The camera index of each frame the bubble was handed (-1: no frame code),
  // and its size.
  std::vector<int> cameraFrames;
  std::vector<VideoSize> frameSizes;
  void presentCameraFrame(const Sample& frame) override {
    int camera = -1;
    GstMapInfo map;
    auto size = frame.videoSize();
    frameSizes.push_back(size.value_or(VideoSize{}));
    if (size && gst_buffer_map(frame.buffer(), &map, GST_MAP_READ)) {
      if (auto code = testcams::readFrameCodeBgra(map.data, size->width, size->height, size->width * 4))
        camera = code->camera;
      gst_buffer_unmap(frame.buffer(), &map);
    }
    cameraFrames.push_back(camera);
  }
};

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
    initMedia();
  }

  void SetUp() override {
    for (int i = 0; i < testcams::kCameraCount; ++i) testcams::plug(i);
    folder = std::filesystem::temp_directory_path() / ("fv-session-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Recorder::Services s;
    s.devices = makeSystemDeviceDirectory();
    s.overlays = [this](OverlayContext& context) {
      lent = &context;
      auto trace = std::make_unique<PhaseTrace>(context);
      phases = trace.get();
      return trace;
    };
    s.clock = &clock;
    r = std::make_unique<Recorder>(std::move(s));
    phases->recorder = r.get();
    ASSERT_FALSE(r->screens().empty());
    // A small landscape output keeps the encoder light.
    ok({{"action", "configure"}, {"width", 640}, {"height", 360}, {"quality", 720},
        {"directory", folder.string()}});
    ok({{"action", "area"}});
  }

  void TearDown() override {
    if (r) {
      if (phaseIn(phase::stoppable, r->phase())) runRequest(*r, {{"action", "stop"}});
      r.reset();
    }
    for (int i = 0; i < testcams::kCameraCount; ++i) testcams::plug(i);
    std::filesystem::remove_all(folder);
  }

  std::string errorOf(const Json& request) { return runRequest(*r, request).error; }

  Json ok(const Json& request) {
    auto out = runRequest(*r, request);
    EXPECT_EQ(out.error, "") << request.dump();
    return out.value.value_or(Json());
  }

  // Moves the countdown on by whole seconds.
  void tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      clock.advance(kNanosPerSecond);
      drainMain();
    }
  }

  bool waitFor(const std::function<bool()>& pred, int seconds = 15) {
    return runMainUntil(pred, std::chrono::seconds(seconds));
  }

  VirtualClock clock;
  OverlayContext* lent = nullptr;  // what the panels see of the controller
  PhaseTrace* phases = nullptr;
  std::unique_ptr<Recorder> r;
  std::filesystem::path folder;
};

TEST(ResultPhase, FromTheSaveResults) {
  struct Case {
    const char* results;
    const char* phase;
  } cases[] = {
      {R"({"screen":"saved","camera":"not-requested"})", "saved"},
      {R"({"screen":"saved","camera":"saved"})", "saved"},
      {R"({"screen":"saved","camera":"封装失败"})", "partial"},
      {R"({"screen":"没有收到视频采样","camera":"封装失败"})", "failed"},
      {R"({"screen":"not-requested","camera":"not-requested"})", "failed"},
      {R"({})", "failed"},
      {R"({"screen":"saved","camera":5})", "failed"},
      {R"("saved")", "failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phaseWords(resultPhase(Json{{"saveResults", Json::parse(c.results)}})), c.phase) << c.results;
  }
  EXPECT_EQ(resultPhase(Json::object()), Phase::failed);
}

TEST(TakeFailure, IsTheSummarysFatalErrorAlone) {
  struct Case {
    const char* summary;
    const char* failure;
  } cases[] = {
      {R"({"saveResults":{"screen":"saved","camera":"saved"},"fatalError":null})", ""},
      {R"({"saveResults":{"screen":"disk_full","camera":"disk_full"},"fatalError":"disk_full"})", "disk_full"},
      {R"({"saveResults":{"screen":"saved","camera":"saved"},"fatalError":"output_folder_gone"})",
       "output_folder_gone"},
      // Files that were not saved, without a failure of the take: their
      // results say why, the status error does not.
      {R"({"saveResults":{"screen":"saved","camera":"没有收到视频采样"},"fatalError":null})", ""},
      {R"({"saveResults":{"screen":"封装失败","camera":"not-requested"}})", ""},
      {R"({})", ""},
      {R"("saved")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(takeFailure(Json::parse(c.summary)), c.failure) << c.summary;
}

TEST_F(Session, StartFromIdleCountsDownAndRecordsTheRegion) {
  phases->phases.clear();
  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  EXPECT_EQ(r->session.remaining, 3);
  EXPECT_EQ(errorOf({{"action", "start"}}), "session_busy");  // one countdown at a time
  tick();
  EXPECT_EQ(r->session.remaining, 2);
  tick();
  EXPECT_EQ(r->session.remaining, 1);
  EXPECT_EQ(r->phase(), Phase::countdown);
  tick();
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  EXPECT_EQ(start->error, "");
  EXPECT_EQ(start->value->at("phase"), "recording");
  EXPECT_EQ(phases->phases,
            (std::vector<std::string>{"preparing", "ready", "countdown", "starting", "recording"}));

  // The engine was handed the region relative to its display and the output size of the quality.
  const Screen s = r->screen();
  const Json& summary = r->session.engine->metadata;
  EXPECT_EQ(summary["outputPixels"], Json::parse("[1280, 720]")) << summary.dump();
  const Json rect = summary["sourceRectPoints"];
  EXPECT_NEAR(rect[0].get<double>(), r->capture.region.x - s.frame.x, 1e-6) << summary.dump();
  EXPECT_NEAR(rect[1].get<double>(), s.frame.maxY() - r->capture.region.maxY(), 1e-6);
  EXPECT_NEAR(rect[2].get<double>(), r->capture.region.width, 1e-6);

  runMainUntil([] { return false; }, std::chrono::milliseconds(500));
  Json stopped = ok({{"action", "stop"}});
  EXPECT_EQ(stopped["phase"], "saved");
  EXPECT_EQ(stopped["result"]["saveResults"]["screen"], "saved");
  ASSERT_TRUE(r->session.savedDirectory);
  EXPECT_EQ(r->session.savedDirectory->parent_path(), std::filesystem::canonical(folder));
  EXPECT_TRUE(std::filesystem::exists(*r->session.savedDirectory / "screen.mp4"));
}

TEST_F(Session, CancelDuringTheCountdownEndsTheStartQuietly) {
  ok({{"action", "prepare"}});
  EXPECT_EQ(r->phase(), Phase::ready);
  auto start = startRequest(*r, {{"action", "start"}});
  tick();
  EXPECT_EQ(r->session.remaining, 2);
  Json cancelled = ok({{"action", "cancel"}});
  EXPECT_EQ(cancelled["phase"], "ready");
  EXPECT_EQ(cancelled["remaining"], 0);
  tick();
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  EXPECT_EQ(start->error, "");
  EXPECT_EQ(start->value->at("phase"), "ready");
  EXPECT_FALSE(r->session.engine->directory);  // never started
  // A new start counts from 3 again, on the same prepared engine.
  auto again = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  EXPECT_EQ(r->session.remaining, 3);
  ok({{"action", "cancel"}});
  tick();
  ASSERT_TRUE(waitFor([&] { return again->done; }));
  // Stopping outside a recording changes nothing.
  EXPECT_EQ(ok({{"action", "stop"}})["phase"], "ready");
}

// The save location chosen after the engine was made, with the take
// prepared or its countdown cancelled: the session folder goes there.
TEST_F(Session, TheSessionFolderGoesIntoTheFolderChosenLast) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "after a cancelled countdown" : "after a preparation");
    if (cancelled) {
      auto counting = startRequest(*r, {{"action", "start"}});
      ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
      tick();
      ok({{"action", "cancel"}});
      tick();
      ASSERT_TRUE(waitFor([&] { return counting->done; }));
    } else {
      ok({{"action", "prepare"}});
    }
    ASSERT_EQ(r->phase(), Phase::ready);
    const std::filesystem::path chosen = folder / (cancelled ? "second" : "first");
    std::filesystem::create_directories(chosen);
    EXPECT_EQ(ok({{"action", "configure"}, {"directory", chosen.string()}})["directory"], chosen.string());
    ASSERT_EQ(r->phase(), Phase::ready);  // the prepared engine stays

    auto start = startRequest(*r, {{"action", "start"}});
    ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
    tick(3);
    ASSERT_TRUE(waitFor([&] { return start->done; }));
    ASSERT_EQ(start->error, "");
    runMainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ok({{"action", "stop"}})["phase"], "saved") << r->session.result.dump();
    ASSERT_TRUE(r->session.savedDirectory);
    EXPECT_EQ(r->session.savedDirectory->parent_path(), chosen);
    EXPECT_TRUE(std::filesystem::exists(*r->session.savedDirectory / "screen.mp4"));
  }
}

// The session folder removed during the take: the take ends at once as
// saved, and the status says where the recording went.
TEST_F(Session, AFolderRemovedMidTakeEndsItSayingWhere) {
  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  tick(3);
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  ASSERT_EQ(r->phase(), Phase::recording);
  runMainUntil([] { return false; }, std::chrono::milliseconds(800));
  const std::filesystem::path take = *r->session.engine->directory;
  std::filesystem::remove_all(take);
  ASSERT_TRUE(waitFor([&] { return r->phase() != Phase::recording && r->phase() != Phase::saving; }, 10));
  const Json s = ok({{"action", "status"}});
  EXPECT_EQ(s["phase"], "saved");
  EXPECT_EQ(s["error"], "output_folder_gone");
  EXPECT_EQ(s["result"]["fatalError"], "output_folder_gone");
  ASSERT_TRUE(r->session.savedDirectory);
  EXPECT_EQ(*r->session.savedDirectory, take);
  EXPECT_TRUE(std::filesystem::exists(take / "screen.mp4"));
}

// A stop at once after the start: saved, with nothing to say.
TEST_F(Session, AStopRightAfterTheStartEndsSaved) {
  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  tick(3);
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  const Json stopped = ok({{"action", "stop"}});
  EXPECT_EQ(stopped["phase"], "saved") << stopped["result"].dump();
  EXPECT_EQ(stopped["error"], "");
}

// A stop while the start waits for the capture: the take ends failed, its
// screen movie without a picture, and no error is set, for nothing failed.
TEST_F(Session, AStopThatEndsATakeUnsavedWithoutAFailureSetsNoError) {
  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  const std::shared_ptr<Engine> engine = r->session.engine;
  tick(3);
  ASSERT_TRUE(waitFor([&] { return engine->directory.has_value(); }));
  const Json stopped = ok({{"action", "stop"}});
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  EXPECT_EQ(stopped["phase"], "failed") << stopped["result"].dump();
  EXPECT_EQ(stopped["result"]["saveResults"]["screen"], "没有收到视频采样");
  EXPECT_EQ(stopped["error"], "");
  EXPECT_EQ(start->error, "");
  EXPECT_EQ(ok({{"action", "status"}})["error"], "");
}

TEST_F(Session, AFailedPreparationKeepsOrRestoresTheLivePreview) {
  ok({{"action", "configure"}, {"camera", true}, {"cameraID", captureDevices(MediaType::video)[1].uniqueID()}});
  ASSERT_TRUE(r->monitoringActive());
  auto live = r->session.engine;
  // A missing display is found before the preview is stopped.
  const auto shown = r->configuration.displayID;
  r->configuration.displayID = shown + 1;
  EXPECT_EQ(errorOf({{"action", "prepare"}}), "display_missing");
  EXPECT_EQ(r->session.engine, live);
  EXPECT_TRUE(r->monitoringActive());
  EXPECT_EQ(r->phase(), Phase::idle);
  r->configuration.displayID = shown;
  // A device failure after the preview was stopped rebuilds the monitoring
  // capture instead of leaving a stopped engine behind.
  testcams::unplug(1);
  EXPECT_EQ(errorOf({{"action", "prepare"}}), "device_missing");
  EXPECT_EQ(r->session.error, "device_missing");
  EXPECT_FALSE(r->session.engine);
  EXPECT_EQ(r->monitoring.monitorError, "device_missing");
  testcams::plug(1);
  ok({{"action", "area"}});
  EXPECT_TRUE(r->monitoringActive());
}

TEST_F(Session, TheBubbleGetsTheCurrentEnginesCameraFramesOnly) {
  const auto cameras = captureDevices(MediaType::video);
  ok({{"action", "configure"}, {"camera", true}, {"cameraID", cameras[0].uniqueID()}});
  ASSERT_TRUE(waitFor([&] { return phases->cameraFrames.size() >= 5; }));
  EXPECT_EQ(phases->cameraFrames.back(), 0);
  // Another camera means another engine, and only its frames from then on.
  std::weak_ptr<Engine> first = r->session.engine;
  ok({{"action", "configure"}, {"cameraID", cameras[1].uniqueID()}});
  ASSERT_NE(r->session.engine, first.lock());
  const std::size_t swapped = phases->cameraFrames.size();
  ASSERT_TRUE(waitFor([&] { return phases->cameraFrames.size() >= swapped + 5; }));
  EXPECT_EQ(std::count(phases->cameraFrames.begin() + swapped, phases->cameraFrames.end(), 0), 0);
  EXPECT_EQ(phases->cameraFrames.back(), 1);
  // Camera off: the engine goes, and so do its frames.
  ok({{"action", "configure"}, {"camera", false}});
  drainMain();
  const std::size_t off = phases->cameraFrames.size();
  runMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(phases->cameraFrames.size(), off);
}

// While the bubble alone shows the camera its frames are made at its size;
// the enhancement and a recording get whole frames, and the recording's
// camera movie has the camera's own size.
TEST_F(Session, CameraFramesAreAsLargeAsTheBubbleOnlyWhileNothingElseTakesThem) {
  ok({{"action", "configure"}, {"camera", true}, {"cameraID", captureDevices(MediaType::video)[0].uniqueID()}});
  const VideoSize whole{1280, 720}, bubble{224, 126};
  auto latest = [&](VideoSize size) {
    const std::size_t from = phases->frameSizes.size();
    return waitFor([&] {
      return phases->frameSizes.size() >= from + 3 && phases->frameSizes.back() == size &&
             phases->frameSizes[phases->frameSizes.size() - 2] == size;
    });
  };
  ASSERT_TRUE(latest(whole));
  lent->cameraPreviewSized({224, 126});
  EXPECT_TRUE(latest(bubble));
  lent->cameraPreviewSized({448, 252});  // a larger bubble, or a screen of scale 2
  EXPECT_TRUE(latest(VideoSize{448, 252}));
  lent->cameraPreviewSized({224, 126});
  EXPECT_TRUE(latest(bubble));

  ok({{"action", "beauty"}, {"enabled", true}});
  EXPECT_TRUE(latest(whole));
  ok({{"action", "beauty"}, {"enabled", false}});
  EXPECT_TRUE(latest(bubble));

  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  EXPECT_TRUE(latest(whole));  // from the preparation on
  tick(3);
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  ASSERT_EQ(start->error, "");
  runMainUntil([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_EQ(ok({{"action", "stop"}})["result"]["saveResults"]["camera"], "saved");
  EXPECT_EQ(r->session.result["cameraOutputPixels"], Json::parse("[1280, 720]")) << r->session.result.dump();
  EXPECT_EQ(r->session.result["camera"]["inputVideoDimensions"], Json::parse("[1280, 720]"));
  // The stopped engine goes on showing the camera: at the bubble's size again.
  EXPECT_TRUE(latest(bubble));
}

TEST_F(Session, CamerasWithOneCutNameAreTwoChoicesAndEveryReplyIsValidJson) {
  // Two nodes of one USB camera, its card name cut by the driver.
  for (const auto& [given, shown] : testcams::kCutCardNames) {
    testcams::replugAsOneCamera(given, "usb-0000:00:14.0-7");
    clock.advance(3 * kNanosPerSecond);  // a catalog anew
    const Json catalog = ok({{"action", "status"}})["catalog"]["cameras"];
    ASSERT_EQ(catalog.size(), 2u) << catalog.dump();
    ASSERT_NE(catalog[0]["id"], catalog[1]["id"]);
    EXPECT_EQ(catalog[1]["name"], shown);
    // The second is what gets recorded when it is chosen.
    phases->cameraFrames.clear();
    ok({{"action", "configure"}, {"camera", true}, {"cameraID", catalog[1]["id"]}});
    ASSERT_TRUE(waitFor([&] { return phases->cameraFrames.size() >= 5; }));
    EXPECT_EQ(phases->cameraFrames.back(), 1) << given;
    ok({{"action", "prepare"}});
    for (const char* action : {"status", "area"}) {
      const Json value = ok({{"action", action}});
      EXPECT_TRUE(writeJson(value)) << action << ": the reply could not be written";
      EXPECT_EQ(value["cameraID"], catalog[1]["id"]);
      EXPECT_EQ(value["defaultCameraID"], catalog[0]["id"]);
      EXPECT_EQ(value["devices"]["camera"], shown);
      EXPECT_TRUE(value["cameraReady"]);
    }
    ok({{"action", "configure"}, {"camera", false}});
  }
  testcams::replugAsUsual();
}

TEST_F(Session, AReturningDeviceIsListedOnceItIsReady) {
  const std::string camera = captureDevices(MediaType::video)[1].uniqueID();
  ok({{"action", "configure"}, {"camera", true}, {"cameraID", camera}});
  ASSERT_TRUE(ok({{"action", "status"}})["cameraReady"]);
  testcams::unplug(1);
  ASSERT_TRUE(waitFor([&] { return !r->monitoringActive(); }));
  clock.advance(3 * kNanosPerSecond);
  const Json gone = ok({{"action", "status"}});
  EXPECT_FALSE(gone["cameraReady"]);
  // Plugged back within the catalog's two seconds: the monitoring capture
  // comes back by itself, and the status that says so lists the camera.
  testcams::plug(1);
  ASSERT_TRUE(waitFor([&] { return r->deviceReady(MediaType::video); }))
      << r->monitoring.monitorError << " " << r->monitoringActive() << " " << phaseWords(r->phase());
  const Json back = ok({{"action", "status"}});
  EXPECT_TRUE(back["cameraReady"]);
  std::vector<std::string> listed;
  for (const auto& c : back["catalog"]["cameras"]) listed.push_back(c["id"]);
  EXPECT_NE(std::find(listed.begin(), listed.end(), camera), listed.end()) << back["catalog"].dump();
}

TEST_F(Session, AMonitoringRebuildWhileReadyDropsThePreparedSession) {
  ok({{"action", "configure"}, {"camera", true}, {"cameraID", captureDevices(MediaType::video)[1].uniqueID()}});
  ok({{"action", "prepare"}});
  ASSERT_EQ(r->phase(), Phase::ready);
  auto prepared = r->session.engine;
  // The prepared engine's camera goes away and comes back.
  testcams::unplug(1);
  ASSERT_TRUE(waitFor([&] { return !r->monitoringActive(); }));
  testcams::plug(1);
  ok({{"action", "area"}});
  EXPECT_NE(r->session.engine, prepared);
  EXPECT_EQ(r->phase(), Phase::idle);  // so start prepares a fresh session engine
}

TEST_F(Session, AStopDuringTheStartLeavesNoRecordingShown) {
  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  tick(2);
  clock.advance(kNanosPerSecond);
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::starting; }));
  auto stop = startRequest(*r, {{"action", "stop"}});
  ASSERT_TRUE(waitFor([&] { return start->done && stop->done; }));
  // It ends as a stop: neither request fails and no error is kept.
  EXPECT_EQ(start->error, "");
  EXPECT_EQ(stop->error, "");
  EXPECT_EQ(ok({{"action", "status"}})["error"], "");
  EXPECT_NE(r->phase(), Phase::recording);
  EXPECT_NE(r->phase(), Phase::saving);
  EXPECT_FALSE(r->session.engine->queue().sync([e = r->session.engine.get()] { return e->recording; }));
}

TEST_F(Session, AnOutputFolderSwappedForALinkAfterItWasChosenIsRefusedAtStart) {
  const auto elsewhere = folder.parent_path() / (folder.filename().string() + "-elsewhere");
  std::filesystem::create_directories(elsewhere);
  const auto chosen = std::filesystem::canonical(folder);
  std::filesystem::remove_all(chosen);
  std::filesystem::create_directory_symlink(elsewhere, chosen);
  EXPECT_EQ(errorOf({{"action", "start"}}), "output_folder_replaced");
  EXPECT_NE(r->phase(), Phase::countdown);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  std::filesystem::remove(chosen);
  std::filesystem::remove_all(elsewhere);
}

TEST_F(Session, PauseAndResumeOnlyWhereTheyApply) {
  EXPECT_EQ(errorOf({{"action", "pause"}}), "not_recording");
  EXPECT_EQ(errorOf({{"action", "resume"}}), "not_paused");
  auto start = startRequest(*r, {{"action", "start"}});
  ASSERT_TRUE(waitFor([&] { return r->phase() == Phase::countdown; }));
  EXPECT_EQ(errorOf({{"action", "pause"}}), "not_recording");
  tick(3);
  ASSERT_TRUE(waitFor([&] { return start->done; }));
  ASSERT_EQ(r->phase(), Phase::recording);
  EXPECT_EQ(errorOf({{"action", "resume"}}), "not_paused");
  EXPECT_EQ(ok({{"action", "pause"}})["phase"], "paused");
  EXPECT_EQ(errorOf({{"action", "pause"}}), "not_recording");
  EXPECT_EQ(ok({{"action", "resume"}})["phase"], "recording");
  // Long enough for the screen's first frames to reach the file.
  runMainUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(ok({{"action", "stop"}})["phase"], "saved") << r->session.result.dump();
  EXPECT_EQ(ok({{"action", "status"}})["elapsed"], 0.0);
}

TEST_F(Session, EveryEngineGetsTheEnhancementSettingsAndTheirChanges) {
  // Off, so no engine here prepares the face model.
  ok({{"action", "beauty"}, {"enabled", false}, {"front", 40}});
  ok({{"action", "configure"}, {"camera", true}, {"cameraID", captureDevices(MediaType::video)[1].uniqueID()}});
  ASSERT_TRUE(r->monitoringActive());
  auto engineState = [&] {
    return r->session.engine->queue().sync([e = r->session.engine.get()] { return std::make_pair(e->beautySettings, e->beautyCompare); });
  };
  EXPECT_EQ(engineState().first, r->preview.beautySettings);
  EXPECT_FLOAT_EQ(engineState().first.front, 0.4f);

  // Changes and the compare flag reach the running engine, in order.
  ok({{"action", "beauty"}, {"smoothing", 50}});
  ok({{"action", "beauty-compare"}, {"active", true}});
  EXPECT_FLOAT_EQ(engineState().first.smoothing, 0.5f);
  EXPECT_FLOAT_EQ(engineState().first.front, 0.4f);
  EXPECT_TRUE(engineState().second);
  ok({{"action", "beauty-compare"}});
  EXPECT_FALSE(engineState().second);

  // A recording's engine starts with them too.
  auto monitoring = r->session.engine;
  ok({{"action", "prepare"}});
  ASSERT_NE(r->session.engine, monitoring);
  EXPECT_EQ(engineState().first, r->preview.beautySettings);
}

}  // namespace
}  // namespace fv
