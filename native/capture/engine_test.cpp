// The engine over the synthetic cameras and the private PulseAudio: camera
// format choice, device configuration, the microphone level, the observers,
// the failure report and the engine's release while it captures.
#include "engine.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "native/capture/recording_quality.hpp"
#include "native/common/probe_error.hpp"
#include "platform/media/media.hpp"
#include "platform/runtime/executor.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

namespace tc = fv::testcams;
using namespace std::chrono_literals;

// Unique IDs of the two synthetic cameras; kCamera0 is index 0 and kCamera1 index 1 for tc::unplug
// and tc::plug.
const std::string kCamera0 = "v4l2:usb-0000:00:14.0-1/Folvane Test Camera#folvane-test-video0";
const std::string kCamera1 = "v4l2:usb-0000:00:14.0-2/Folvane Test Camera 2#folvane-test-video2";

// Renders a choice as "WxH", plus " jpeg" for JPEG, or "none" when nothing was chosen, so that
// table expectations compare as plain strings.
std::string describe(const std::optional<CaptureFormat>& f) {
  if (!f) return "none";
  return std::to_string(f->width()) + "x" + std::to_string(f->height()) + (f->isJpeg() ? " jpeg" : "");
}

// GStreamer must be initialised before caps can be parsed; the formats are extracted before the
// caps are unreferenced.
std::optional<CaptureFormat> choose(const char* caps, int quality) {
  initMedia();
  GstCaps* parsed = gst_caps_from_string(caps);
  EXPECT_NE(parsed, nullptr) << caps;
  auto formats = captureFormats(parsed);
  gst_caps_unref(parsed);
  return chooseCameraFormat(formats, quality);
}

// ---- camera format choice ------------------------------------------------

struct FormatCase {
  const char* name;
  const char* caps;
  int quality;
  const char* chosen;
};

// Width and height are stringised, while the rate is passed as a literal so that it can be a
// fraction, a range or a list. For example, RAW(640, 480, "30/1") gives "video/x-raw, format=YUY2,
// width=640, height=480, framerate=30/1"; cases join several structures with "; ".
#define RAW(w, h, rate) "video/x-raw, format=YUY2, width=" #w ", height=" #h ", framerate=" rate
#define JPEG(w, h, rate) "image/jpeg, width=" #w ", height=" #h ", framerate=" rate

// The rules the table pins down: the largest area whose long edge fits
// RecordingQuality::longEdge(quality), among raw and JPEG formats that admit exactly 30/1 as a
// fixed rate, a range or a list entry. The first listed format wins a tie, and a quality that is
// not a level (1000) uses 1920.
const FormatCase kFormatCases[] = {
    {"largest_area_within_the_limit", RAW(640, 480, "30/1") "; " RAW(1920, 1080, "30/1") "; " RAW(1280, 720, "30/1"),
     1080, "1920x1080"},
    {"only_formats_above_the_long_edge", RAW(3840, 2160, "30/1"), 1080, "none"},
    {"4k_at_2160", RAW(1920, 1080, "30/1") "; " RAW(3840, 2160, "30/1"), 2160, "3840x2160"},
    {"range_up_to_30_admits", RAW(1280, 720, "[ 1/1, 30/1 ]"), 720, "1280x720"},
    {"range_from_30_admits", RAW(1280, 720, "[ 30/1, 60/1 ]"), 720, "1280x720"},
    {"60_alone_does_not", RAW(1920, 1080, "60/1") "; " RAW(1280, 720, "30/1"), 1080, "1280x720"},
    {"ranges_above_30", RAW(1280, 720, "[ 31/1, 60/1 ]"), 1080, "none"},
    {"ranges_below_30", RAW(1280, 720, "[ 1/1, 25/1 ]") "; " RAW(640, 480, "15/1"), 1080, "none"},
    {"29_97_is_not_30", RAW(1280, 720, "30000/1001"), 1080, "none"},
    {"rate_list_holding_30", RAW(640, 480, "{ (fraction)30/1, (fraction)15/1 }"), 1080, "640x480"},
    {"rate_list_without_30", RAW(640, 480, "{ (fraction)60/1, (fraction)15/1 }"), 1080, "none"},
    {"no_rate_at_all", "video/x-raw, format=YUY2, width=1280, height=720", 1080, "none"},
    {"equal_areas_first_wins", RAW(1920, 1080, "30/1") "; " RAW(1080, 1920, "30/1"), 1080, "1920x1080"},
    {"equal_areas_first_wins_portrait", RAW(1080, 1920, "30/1") "; " RAW(1920, 1080, "30/1"), 1080, "1080x1920"},
    {"720_keeps_720p_not_1080p", RAW(1920, 1080, "30/1") "; " RAW(1280, 720, "30/1"), 720, "1280x720"},
    {"720_measures_the_long_edge", RAW(720, 1280, "30/1") "; " RAW(1080, 1920, "30/1"), 720, "720x1280"},
    {"no_level_uses_1920", RAW(2560, 1440, "30/1") "; " RAW(1920, 1080, "30/1"), 1000, "1920x1080"},
    {"mjpeg_beats_a_slow_raw", RAW(1920, 1080, "5/1") "; " JPEG(1920, 1080, "30/1") "; " RAW(1280, 720, "30/1"), 1080,
     "1920x1080 jpeg"},
    {"undecodable_formats_are_passed_over",
     "video/x-h264, width=1920, height=1080, framerate=30/1; " RAW(1280, 720, "30/1"), 1080, "1280x720"},
};

class CameraFormatChoice : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CameraFormatChoice, PicksTheLargestFittingFormatAt30) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(describe(choose(c.caps, c.quality)), c.chosen) << c.caps;
}

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CameraFormatChoice, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraLongEdge, FollowsTheQualityLevel) {
  EXPECT_EQ(RecordingQuality::longEdge(720), 1280);
  EXPECT_EQ(RecordingQuality::longEdge(1080), 1920);
  EXPECT_EQ(RecordingQuality::longEdge(1440), 2560);
  EXPECT_EQ(RecordingQuality::longEdge(2160), 3840);
  // A quality of 0 falls back to the 1080 long edge, just as the table's 1000 does.
  EXPECT_EQ(RecordingQuality::longEdge(0), 1920);
}

// ---- microphone level ------------------------------------------------------

Sample audioOf(const char* format, int channels, const std::vector<float>& interleaved) {
  // The caps declare the format and channel count regardless of the bytes, so the S16LE case
  // carries float bytes that the level must refuse.
  initMedia();
  // Bytes for all interleaved values; zero for the no_frames case, which yields an empty buffer.
  const gsize size = interleaved.size() * sizeof(float);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_fill(buffer, 0, interleaved.data(), size);
  return Sample::adopt(SampleKind::audio, buffer, newAudioCaps(format, 48000, channels),
                       {{MediaTime::nanos(20 * kNanosPerMilli), MediaTime::zero(), MediaTime::invalid()}});
}

// Produces a 440 Hz sine at 48 kHz, interleaved frame by frame. With loudChannel at -1 every
// channel carries the tone, otherwise only that channel does and the rest are zero. 4800 frames
// are 44 whole cycles, so the RMS is amplitude/√2: 0.5 gives 0.3536 and 0.9 gives 0.6364.
std::vector<float> tone(double amplitude, int frames, int channels, int loudChannel = -1) {
  std::vector<float> out;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double v = amplitude * std::sin(2 * M_PI * 440.0 * i / 48000.0);
      out.push_back(float(loudChannel < 0 || c == loudChannel ? v : 0.0));
    }
  return out;
}

// The cases show the level is the first channel's RMS clipped to 1 (2.0 gives 1.0), and 0 for NaN
// samples, non-F32LE caps and an empty buffer.
TEST(MicrophoneLevel, IsTheRmsOfTheFirstChannel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Sample buffer;
    double level;
  } cases[] = {
      {"silence", audioOf("F32LE", 1, std::vector<float>(960, 0.0f)), 0.0},
      {"half_scale_sine", audioOf("F32LE", 1, tone(0.5, 4800, 1)), 0.3536},
      {"stereo_sine", audioOf("F32LE", 2, tone(0.5, 4800, 2)), 0.3536},
      {"only_the_second_channel_loud", audioOf("F32LE", 2, tone(0.9, 4800, 2, 1)), 0.0},
      {"only_the_first_channel_loud", audioOf("F32LE", 2, tone(0.9, 4800, 2, 0)), 0.6364},
      {"over_full_scale", audioOf("F32LE", 1, std::vector<float>(960, 2.0f)), 1.0},
      {"not_a_number", audioOf("F32LE", 1, std::vector<float>(960, nan)), 0.0},
      {"not_float_audio", audioOf("S16LE", 1, tone(0.5, 960, 1)), 0.0},
      {"no_frames", audioOf("F32LE", 1, {}), 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(microphoneLevel(c.buffer), c.level, 0.001) << c.name;
}

// ---- with devices ----------------------------------------------------------

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initMedia(); }
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no device test runs without the private
    // PulseAudio server.
    if (!std::getenv("PULSE_SERVER")) FAIL() << "run under tests/fixtures/with-pulse (scripts/test does)";
  }
  void TearDown() override {
    // Plugs every camera back in, so that a case that stops at an assertion between unplug and
    // plug cannot leave a device gone for later tests.
    for (int i = 0; i < tc::kCameraCount; ++i) tc::plug(i);
  }

  // Configures and starts the engine's session where the controller does.
  static bool configureAndStart(Engine& engine) {
    // sync returns the lambda's value, and a ProbeError thrown by configureDevices comes out of it
    // to the caller.
    return engine.setupQueue().sync([&] {
      engine.configureDevices();
      return engine.session().startRunning();
    });
  }

  // Returns the ProbeError's message, or "" when configuration succeeds; exceptions of any other
  // type propagate.
  static std::string configureError(Engine& engine) {
    try {
      engine.setupQueue().sync([&] { engine.configureDevices(); });
    } catch (const ProbeError& e) {
      return e.message();
    }
    return "";
  }

  // Failure reports, in order, with whether each came on the main thread.
  struct Reports {
    std::vector<std::string> texts;
    bool allOnMain = true;
    // Replaces the engine's onFailure and captures this, so a Reports must outlive every report
    // the engine can still deliver.
    void attach(Engine& engine) {
      engine.onFailure = [this](const std::string& text) {
        texts.push_back(text);
        allOnMain = allOnMain && isMainThread();
      };
    }
  };

  // The predicate never holds, so the main loop runs for the full time, which lets queued
  // main-thread reports arrive.
  static void settle(std::chrono::milliseconds time = 400ms) {
    runMainUntil([] { return false; }, time);
  }
};

struct CameraChoice {
  int camera;
  int quality;
  const char* chosen;
};

// What the synthetic cameras offer was laid out to meet every rule above.
TEST_F(EngineTest, RealCameraFormatsFollowTheRules) {
  // Camera 0 has nothing at 30 fps between 1920x1080 and 3840x2160, so 1440 keeps the JPEG 1080p.
  // Camera 1's largest format at 30 fps is the portrait 1080x1920, so it wins from 1080 upward.
  const CameraChoice cases[] = {
      {0, 720, "1280x720"},       {0, 1080, "1920x1080 jpeg"}, {0, 1440, "1920x1080 jpeg"}, {0, 2160, "3840x2160"},
      {1, 720, "1280x720 jpeg"}, {1, 1080, "1080x1920"},       {1, 1440, "1080x1920"},       {1, 2160, "1080x1920"},
  };
  auto cameras = captureDevices(MediaType::video);
  for (const CameraChoice& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera) + " at " + std::to_string(c.quality));
    // A fresh engine for each case, because an engine configures only once.
    Engine engine;
    engine.cameraID = c.camera == 0 ? kCamera0 : kCamera1;
    // With the microphone off, the session's only input is the camera.
    engine.microphoneEnabled = false;
    engine.quality = c.quality;
    ASSERT_EQ(configureError(engine), "");
    auto inputs = engine.session().inputs();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(describe(inputs[0]->activeFormat()), c.chosen);
    EXPECT_EQ(inputs[0]->framesPerSecond(), 30);
  }
}

TEST_F(EngineTest, UnknownOrGoneDevicesAreMissingEvenWithADefault) {
  // Defaults exist, so the cases prove that a named device which is missing is never replaced by
  // the default.
  ASSERT_TRUE(defaultCaptureDevice(MediaType::video));
  ASSERT_TRUE(defaultCaptureDevice(MediaType::audio));
  struct Case {
    const char* name;
    bool camera;
    std::string cameraID;
    bool microphone;
    std::string microphoneID;
    // Index of the camera to unplug before configuring, or -1 for none.
    int unplug;
  } cases[] = {
      {"unknown_camera", true, "v4l2:usb-9/No Such Camera", false, "", -1},
      {"unknown_microphone", false, "", true, "pulse:no_such_source", -1},
      {"a_path_is_no_id", true, "/dev/video0", false, "", -1},
      {"unplugged_camera", true, kCamera0, false, "", 0},
      {"camera_fine_microphone_unknown", true, kCamera1, true, "pulse:no_such_source", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unplug >= 0) {
      ASSERT_TRUE(tc::unplug(c.unplug));
    }
    Engine engine;
    engine.cameraEnabled = c.camera;
    engine.cameraID = c.cameraID;
    engine.microphoneEnabled = c.microphone;
    engine.microphoneID = c.microphoneID;
    EXPECT_EQ(configureError(engine), "device_missing");
    EXPECT_FALSE(engine.configured());
    if (c.unplug >= 0) {
      // Plugged back within the loop so that the next case sees both cameras.
      ASSERT_TRUE(tc::plug(c.unplug));
    }
  }
}

// A throw keeps what came before it: the camera's input and its name.
TEST_F(EngineTest, AFailedMicrophoneKeepsTheCamera) {
  Engine engine;
  engine.cameraID = kCamera1;
  engine.microphoneID = "pulse:no_such_source";
  EXPECT_EQ(configureError(engine), "device_missing");
  auto inputs = engine.session().inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]->device().uniqueID(), kCamera1);
  // Only the camera's name is recorded, because the microphone failed after it.
  EXPECT_EQ(engine.metadata, (Json{{"cameraDevice", "Folvane Test Camera 2"}}));
}

TEST_F(EngineTest, ConfiguresOnceWithTheChosenDevices) {
  Engine engine;
  engine.cameraID = kCamera0;
  engine.quality = 720;
  ASSERT_EQ(configureError(engine), "");
  EXPECT_TRUE(engine.configured());
  EXPECT_EQ(engine.metadata,
            (Json{{"cameraDevice", "Folvane Test Camera"}, {"microphone", "Folvane Test Microphone"}}));
  auto inputs = engine.session().inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0]->device().uniqueID(), kCamera0);
  // FV_PULSE_SOURCE names the fixture's source; the microphone is enabled by default and its ID is
  // "pulse:" plus that name.
  EXPECT_EQ(inputs[1]->device().uniqueID(), "pulse:" + std::string(std::getenv("FV_PULSE_SOURCE")));

  // A second call leaves the session alone, even with other wishes.
  engine.cameraID = kCamera1;
  EXPECT_EQ(configureError(engine), "");
  // The very same input objects, so the second call changed nothing.
  EXPECT_EQ(engine.session().inputs(), inputs);

  // Nothing enabled: configured, with an empty session that still runs.
  Engine none;
  none.cameraEnabled = false;
  none.microphoneEnabled = false;
  // An engine with no devices still configures and starts its session.
  EXPECT_TRUE(configureAndStart(none));
  EXPECT_TRUE(none.configured());
  EXPECT_TRUE(none.session().inputs().empty());
  EXPECT_TRUE(none.metadata.empty());
}

// Camera frames reach the bubble's callback on the sample queue; the level
// follows the fixture's 0.5-amplitude tone and is read without the queue.
TEST_F(EngineTest, RunningCaptureFeedsTheBubbleAndTheLevel) {
  Engine engine;
  engine.cameraID = kCamera0;
  engine.quality = 720;
  std::atomic<int> frames{0};
  std::atomic<bool> onQueue{true};
  std::optional<tc::FrameCode> code;
  engine.onCameraFrame = [&](const Sample& frame) {
    // Stays true only if every frame arrives on the engine's sample queue.
    onQueue = onQueue && engine.queue().isCurrent();
    // Only the fourth frame (frames was 3 before the increment) is read, and its frame code tells
    // which synthetic camera produced it.
    if (frames++ == 3) {
      GstMapInfo map;
      ASSERT_TRUE(gst_buffer_map(frame.buffer(), &map, GST_MAP_READ));
      EXPECT_EQ(frame.videoSize(), (VideoSize{1280, 720}));
      // The stride of 1280 * 4 takes the BGRA rows as tightly packed.
      code = tc::readFrameCodeBgra(map.data, 1280, 720, 1280 * 4);
      gst_buffer_unmap(frame.buffer(), &map);
    }
  };
  ASSERT_TRUE(configureAndStart(engine));
  EXPECT_TRUE(engine.session().isRunning());
  // Waits for both the frames and a level above 0.3, which the 0.5-amplitude tone (RMS about
  // 0.354) reaches.
  EXPECT_TRUE(runMainUntil([&] { return frames > 10 && engine.latestAudioLevel() > 0.3; }, 10s));
  EXPECT_TRUE(onQueue);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->camera, 0);

  // Over a second of buffers the level stays at the tone's RMS.
  double low = 1, high = 0;
  // Twenty reads 50 ms apart span about a second of buffers.
  for (int i = 0; i < 20; ++i) {
    double level = engine.latestAudioLevel();
    low = std::min(low, level);
    high = std::max(high, level);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NEAR(low, 0.354, 0.02);
  EXPECT_NEAR(high, 0.354, 0.02);

  // A stalled sample queue does not hold up a status poll.
  engine.queue().async([] { std::this_thread::sleep_for(1s); });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_NEAR(engine.latestAudioLevel(), 0.354, 0.02);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  // Stops the session on the set-up queue, where it was started.
  engine.setupQueue().sync([&] { engine.session().stopRunning(); });
}

// Unplugging a camera matters only while recording, and only when it is the
// engine's own: then the recording fails once with "device_missing", although
// the dying source also raises a runtime error of the session.
TEST_F(EngineTest, UnpluggingTheCameraFailsOnlyItsRecordingOnce) {
  struct Case {
    const char* name;
    bool recording;
    int unplug;
    std::vector<std::string> reports;
  } cases[] = {
      {"own_camera_while_recording", true, 0, {"device_missing"}},
      {"own_camera_while_idle", false, 0, {}},
      {"other_camera_while_recording", true, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    engine.cameraID = kCamera0;
    engine.quality = 720;
    Reports reports;
    reports.attach(engine);
    std::atomic<int> frames{0};
    engine.onCameraFrame = [&](const Sample&) { ++frames; };
    ASSERT_TRUE(configureAndStart(engine));
    ASSERT_TRUE(runMainUntil([&] { return frames > 2; }, 5s));
    // recording is written on the engine's queue, where the failure handling reads it.
    engine.queue().sync([&] { engine.recording = c.recording; });

    ASSERT_TRUE(tc::unplug(c.unplug));
    if (!c.reports.empty()) {
      // Waits for the first report, then settles 600 ms longer, so that a second report from the
      // session's runtime error would also show up.
      EXPECT_TRUE(runMainUntil([&] { return !reports.texts.empty(); }, 5s));
    }
    settle(600ms);
    EXPECT_EQ(reports.texts, c.reports);
    EXPECT_TRUE(reports.allOnMain);
    auto state = engine.queue().sync([&] { return std::make_pair(engine.recording, engine.fatalError); });
    // A failure clears recording; without one it keeps the value it was given.
    EXPECT_EQ(state.first, c.recording && c.reports.empty());
    EXPECT_EQ(state.second, c.reports.empty() ? std::nullopt : std::optional<std::string>(c.reports[0]));
    if (c.unplug == 0) {
      // Losing its own camera stops the session even when idle; unplugging the other camera leaves
      // it running.
      EXPECT_FALSE(engine.session().isRunning());
    }
    ASSERT_TRUE(tc::plug(c.unplug));
  }
}

// The runtime-error observer, fed through the shared broadcaster the way a
// failing pipeline posts.
TEST_F(EngineTest, SessionRuntimeErrorsFailTheRecordingOnly) {
  // An empty error text becomes "device_unavailable"; an idle engine or another session's id
  // leaves fatalError unset.
  struct Case {
    const char* name;
    bool recording;
    bool ownSession;
    std::string text;
    std::optional<std::string> fatal;
  } cases[] = {
      {"own_session_recording", true, true, "Could not read from resource.", "Could not read from resource."},
      {"without_description", true, true, "", "device_unavailable"},
      {"own_session_idle", false, true, "Could not read from resource.", std::nullopt},
      {"other_session", true, false, "Could not read from resource.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    engine.cameraEnabled = false;
    engine.microphoneEnabled = false;
    Reports reports;
    reports.attach(engine);
    ASSERT_TRUE(configureAndStart(engine));
    engine.queue().sync([&] { engine.recording = c.recording; });
    // A second session only supplies an id that is not the engine's.
    CaptureSession other;
    CaptureEvent event;
    event.type = CaptureEvent::Type::sessionError;
    event.session = c.ownSession ? engine.session().id() : other.id();
    event.error = c.text;
    CaptureEvents::post(event);
    // fatalError is read through the queue straight after posting, so the observer's effect must
    // already be in place by then.
    EXPECT_EQ(engine.queue().sync([&] { return engine.fatalError; }), c.fatal);
    settle(100ms);
    // Each kept failure is reported exactly once.
    EXPECT_EQ(reports.texts.size(), c.fatal ? 1u : 0u);
  }
}

TEST_F(EngineTest, OnlyTheFirstFailureIsKeptAndReportedOnce) {
  Engine engine;
  Reports reports;
  reports.attach(engine);
  engine.queue().sync([&] {
    engine.recording = true;
    // The second failure comes after the first, so it is dropped.
    engine.fail(ProbeError("device_missing"));
    engine.fail(ProbeError("screen_encoder_overloaded"));
  });
  // From another thread the failure is handed to the queue, and still loses.
  engine.fail(std::runtime_error("late"));
  auto state = engine.queue().sync([&] { return std::make_pair(engine.recording, engine.fatalError); });
  EXPECT_FALSE(state.first);
  EXPECT_EQ(state.second, "device_missing");
  // Not before the main thread runs; the handler in place then is the one used.
  EXPECT_TRUE(reports.texts.empty());
  Reports later;
  later.attach(engine);
  settle(100ms);
  EXPECT_TRUE(reports.texts.empty());
  EXPECT_EQ(later.texts, (std::vector<std::string>{"device_missing"}));
  EXPECT_TRUE(later.allOnMain);

  // Outside a recording a failure is kept and reported all the same.
  Engine idle;
  Reports idleReports;
  idleReports.attach(idle);
  // An idle failure is kept and reported with its text unchanged, including non-ASCII text.
  idle.queue().sync([&] { idle.fail(ProbeError("美颜失败")); });
  settle(100ms);
  EXPECT_EQ(idleReports.texts, (std::vector<std::string>{"美颜失败"}));
}

// Releasing an engine whose capture runs, with frames and failures in
// flight, lets no callback of it run afterwards. Run once under
// AddressSanitizer (FV_ASAN=ON) to catch what outlives it.
TEST_F(EngineTest, ReleasingARunningEngineLeavesNothingBehind) {
  // Rounds alternate cameras, and round 2 also leaves set-up work queued at release.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The counters are shared, so the callbacks hold their own references and never touch freed
    // memory even if they ran late.
    auto frames = std::make_shared<std::atomic<int>>(0);
    auto reported = std::make_shared<std::atomic<int>>(0);
    {
      auto engine = std::make_unique<Engine>();
      engine->cameraID = round % 2 ? kCamera1 : kCamera0;
      engine->quality = 720;
      engine->onFailure = [reported](const std::string&) { ++*reported; };
      engine->onCameraFrame = [frames](const Sample&) {
        ++*frames;
        // The sleep keeps frames in flight at the moment of release.
        std::this_thread::sleep_for(5ms);
      };
      ASSERT_TRUE(configureAndStart(*engine));
      ASSERT_TRUE(runMainUntil([&] { return *frames > 2; }, 5s));
      // Queues a failure that would normally be reported; after release it must not be.
      engine->queue().async([e = engine.get()] {
        e->recording = true;
        e->fail(ProbeError("device_missing"));
      });
      // Set-up work still queued when the engine goes is done first.
      if (round == 2) engine->setupQueue().async([e = engine.get()] { e->session().startRunning(); });
      engine.reset();
    }
    const int seen = *frames;
    settle(300ms);
    // No frame and no report may arrive after the engine is gone.
    EXPECT_EQ(*frames, seen);
    EXPECT_EQ(*reported, 0);
  }
  // The cameras are free again for a new engine.
  Engine next;
  next.cameraID = kCamera0;
  next.microphoneEnabled = false;
  // Succeeds only if the released engines let go of camera 0.
  EXPECT_TRUE(configureAndStart(next));
}

}  // namespace
}  // namespace fv
