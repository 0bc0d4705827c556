// Whole recordings on a private Xvfb with the synthetic cameras and the
// private PulseAudio: start, pause, resume and stop into a session folder
// that players open, and the ways a recording fails or is cut short.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "native/capture/engine.hpp"
#include "native/capture/recording_quality.hpp"
#include "platform/vision/face_landmarks.hpp"
#include "native/common/probe_error.hpp"
#include "platform/media/media.hpp"
#include "platform/media/screen_test_support.hpp"
#include "platform/media/testing/media_testing.hpp"
#include "platform/runtime/executor.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

namespace fs = std::filesystem;
namespace ft = fv::testing;
namespace tc = fv::testcams;
using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ChildOptions;

const std::string kCamera0 = "v4l2:usb-0000:00:14.0-1/Folvane Test Camera#folvane-test-video0";
const std::regex kFolderName(R"(^Session-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ-[0-9A-F]{6}$)");
const std::regex kTimestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)");

constexpr std::uint32_t kBlue = 0x0000ff, kRed = 0xff0000, kYellow = 0xffff00, kGreen = 0x00ff00,
                        kMagenta = 0xff00ff, kBlack = 0x000000;

// The region: 320 × 180 points at (40, 40) of a 640 × 480 display, recorded
// at the 720 level.
const Rect kRegion{40, 40, 320, 180};

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double number(const Json& v) { return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>(); }

// Each decoded frame of a movie as its one colour, the nearest of a palette
// for most of its pixels; 0xFFFFFFFF when the frame is not of one colour.
std::vector<std::uint32_t> frameColours(const fs::path& movie, const fs::path& scratch) {
  constexpr int w = 32, h = 18;
  const fs::path raw = scratch / "frames.rgb";
  auto r = ft::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie.string(), "-fps_mode", "passthrough", "-vf",
                           "scale=32:18:flags=area", "-pix_fmt", "rgb24", "-f", "rawvideo", raw.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string bytes = read(raw);
  const std::uint32_t palette[] = {kBlue, kRed, kYellow, kGreen, kMagenta, kBlack};
  std::vector<std::uint32_t> colours;
  for (std::size_t at = 0; at + w * h * 3 <= bytes.size(); at += w * h * 3) {
    std::map<std::uint32_t, int> votes;
    for (int i = 0; i < w * h; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + std::size_t(i) * 3);
      std::uint32_t best = 0;
      long bestDistance = -1;
      for (std::uint32_t c : palette) {
        const long dr = long(p[0]) - long(c >> 16), dg = long(p[1]) - long((c >> 8) & 0xff), db = long(p[2]) - long(c & 0xff);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) best = c, bestDistance = d;
      }
      ++votes[best];
    }
    std::uint32_t colour = 0xffffffff;
    for (auto [c, n] : votes)
      if (n >= w * h * 95 / 100) colour = c;
    colours.push_back(colour);
  }
  return colours;
}

class RecordingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initMedia(); }

  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "run under tests/fixtures/with-pulse (scripts/test does)";
    std::vector<std::string> args = {"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-br", "-noreset"};
    setenv("DISPLAY", screentest::startServer(server_, args).c_str(), 1);
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    output_ = scratch_.path() / "Folvane";
  }

  void TearDown() override {
    engine_.reset();
    own_.clear();
    foreign_.clear();
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
    server_.stop();
    for (int i = 0; i < tc::kCameraCount; ++i) tc::plug(i);
  }

  // A full-display window of another process.
  Child& foreign(std::uint32_t rgb, int x = 0, int y = 0, int width = 640, int height = 480) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06x", rgb);
    foreign_.emplace_back(std::vector<std::string>{FV_SCREEN_TEST_WINDOW, std::to_string(x), std::to_string(y),
                                                   std::to_string(width), std::to_string(height), colour, "override"},
                          ChildOptions{.pipes = true});
    EXPECT_EQ(foreign_.back().readLine().rfind("0x", 0), 0u) << "the test window did not start";
    return foreign_.back();
  }
  static void command(Child& window, const std::string& line) {
    window.send(line);
    ASSERT_EQ(window.readLine(), "ok") << line;
  }

  // A window of this process, which no recording may show.
  screentest::SolidWindow& own(int x, int y, int width, int height, std::uint32_t rgb) {
    own_.push_back(std::make_unique<screentest::SolidWindow>(c_, x, y, width, height, rgb, true));
    return *own_.back();
  }

  Engine& engine(bool camera, bool microphone) {
    engine_ = std::make_unique<Engine>();
    engine_->cameraEnabled = camera;
    engine_->microphoneEnabled = microphone;
    engine_->cameraID = kCamera0;
    engine_->quality = 720;
    engine_->outputFolder = output_;
    engine_->onFailure = [this](const std::string& text) { failures_.push_back(text); };
    const bool running = engine_->setupQueue().sync([&] {
      engine_->configureDevices();
      return !(camera || microphone) || engine_->session().startRunning();
    });
    EXPECT_TRUE(running);
    return *engine_;
  }

  static std::uint32_t displayNumber() { return shareableContent().displays.at(0).displayNumber; }

  // Starts as the controller does; "" on success, else the failure's text.
  struct Pending {
    std::optional<std::string> result;
    bool done() const { return result.has_value(); }
  };
  static std::shared_ptr<Pending> beginStart(Engine& e, std::uint32_t display, Rect rect = kRegion) {
    auto pending = std::make_shared<Pending>();
    const auto [width, height] = RecordingQuality::dimensions(int(rect.width), int(rect.height), 720);
    spawn([&e, pending, display, rect, width, height]() -> Task<void> {
      try {
        co_await e.start(display, rect, width, height);
        pending->result = "";
      } catch (const ProbeError& error) {
        pending->result = error.message();
      } catch (const std::exception& error) {
        pending->result = std::string("not a ProbeError: ") + error.what();
      }
    });
    return pending;
  }
  static std::shared_ptr<Pending> beginStop(Engine& e) {
    auto pending = std::make_shared<Pending>();
    spawn([&e, pending]() -> Task<void> { pending->result = co_await e.stop(); });
    return pending;
  }
  static std::string finish(const std::shared_ptr<Pending>& pending) {
    EXPECT_TRUE(runMainUntil([&] { return pending->done(); }, 60s));
    return pending->result.value_or("timed out");
  }
  static std::string start(Engine& e, std::uint32_t display, Rect rect = kRegion) {
    return finish(beginStart(e, display, rect));
  }
  static std::string stop(Engine& e) { return finish(beginStop(e)); }

  static void runFor(std::chrono::milliseconds time) { runMainUntil([] { return false; }, time); }

  std::vector<fs::path> sessionFolders() const {
    std::vector<fs::path> folders;
    if (fs::exists(output_))
      for (auto& entry : fs::directory_iterator(output_)) folders.push_back(entry.path());
    return folders;
  }

  static Json summary(const fs::path& folder) { return Json::parse(read(folder / "session.json")); }

  static std::vector<Json> logLines(const fs::path& folder) {
    std::vector<Json> lines;
    std::ifstream in(folder / "samples.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }

  ft::ScratchDir scratch_;
  fs::path output_;
  Child server_;
  xcb_connection_t* c_ = nullptr;
  std::list<Child> foreign_;
  std::vector<std::unique_ptr<screentest::SolidWindow>> own_;
  std::unique_ptr<Engine> engine_;
  std::vector<std::string> failures_;
};

// 1.5 s recorded, 1 s paused while a foreign window changes colour, 1.5 s
// more: a folder that players open, with nothing of the pause and nothing of
// ours in the screen video.
TEST_F(RecordingTest, RecordsPausesAndSavesASessionFolder) {
  Child& window = foreign(kBlue);
  own(120, 80, 100, 60, kMagenta);  // inside the region
  Engine& e = engine(true, true);

  ASSERT_EQ(start(e, displayNumber()), "");
  EXPECT_LT(e.elapsed(), 0.2);
  runFor(1500ms);
  e.setPaused(true);
  const double pausedAt = e.elapsed();
  command(window, "color ff0000");
  runFor(500ms);
  command(window, "color ffff00");
  runFor(500ms);
  EXPECT_DOUBLE_EQ(e.elapsed(), pausedAt);
  e.setPaused(false);
  command(window, "color 00ff00");
  runFor(1500ms);
  const std::string state = stop(e);
  EXPECT_EQ(state, "saved");
  EXPECT_TRUE(failures_.empty()) << failures_.front();

  // The folder.
  auto folders = sessionFolders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path folder = folders[0];
  EXPECT_EQ(e.directory, folder);
  EXPECT_TRUE(std::regex_match(folder.filename().string(), kFolderName)) << folder;
  std::set<std::string> files;
  for (auto& entry : fs::directory_iterator(folder)) files.insert(entry.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"camera.mp4", "samples.jsonl", "screen.mp4", "session.json"}));

  // The summary.
  const Json s = summary(folder);
  EXPECT_EQ(s, e.metadata);
  utsname u{};
  uname(&u);
  EXPECT_EQ(s["state"], "saved");
  EXPECT_EQ(s["saveResults"], (Json{{"screen", "saved"}, {"camera", "saved"}}));
  EXPECT_TRUE(s["fatalError"].is_null());
  EXPECT_EQ(s["cameraDevice"], "Folvane Test Camera");
  EXPECT_TRUE(s["microphone"].is_string());
  EXPECT_EQ(s["architecture"], u.machine);
  EXPECT_EQ(s["framework"], "GTK 3 + xcb + GStreamer");
  EXPECT_NE(s["os"].get<std::string>().find(u.release), std::string::npos);
  EXPECT_EQ(s["displayLogicalSize"], Json::array({640, 480}));
  EXPECT_EQ(s["cgDisplayReportedSize"], Json::array({640, 480}));
  EXPECT_EQ(s["sourceRectPoints"], Json::array({40.0, 40.0, 320.0, 180.0}));
  EXPECT_EQ(s["outputPixels"], Json::array({1280, 720}));
  EXPECT_EQ(s["cameraOutputPixels"], Json::array({1280, 720}));
  EXPECT_EQ(s["excludedApplicationPID"], int(getpid()));
  EXPECT_EQ(s["screenFrameRatePolicy"], "constant-30-repeat-latest");
  EXPECT_TRUE(std::regex_match(s["startedAt"].get<std::string>(), kTimestamp));
  EXPECT_TRUE(std::regex_match(s["finishedAt"].get<std::string>(), kTimestamp));
  const double elapsed = s["recordingElapsed"];
  EXPECT_NEAR(elapsed, 3.0, 0.25);
  // The camera's also counts the frames it gave that the engine had to drop.
  EXPECT_TRUE(s["camera"]["droppedFrames"].is_number_integer()) << s["camera"].dump();
  for (const char* key : {"screen", "camera"}) {
    EXPECT_EQ(s[key].size(), std::string(key) == "camera" ? 12u : 11u) << key;
    EXPECT_EQ(s[key]["writerStatus"], 2) << key;
    EXPECT_GT(s[key]["audioBuffers"], 100) << key;
  }
  // A still screen between changes: most paced frames repeat one before.
  EXPECT_GT(s["screenRepeatedFrames"], 60);

  // Both movies.
  const int paced = s["screen"]["videoFrames"];
  EXPECT_NEAR(paced, elapsed * 30, 2);
  struct Movie {
    const char* name;
    int frames;
    int tolerance;
  };
  for (const Movie& m : {Movie{"screen.mp4", paced, 0}, Movie{"camera.mp4", s["camera"]["videoFrames"], 0}}) {
    SCOPED_TRACE(m.name);
    auto probed = ft::probe(folder / m.name);
    ASSERT_TRUE(probed) << "ffprobe refused it";
    Json video = ft::streamOf(*probed, "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 1280);
    EXPECT_EQ(video["height"], 720);
    EXPECT_EQ(std::stoi(video["nb_read_frames"].get<std::string>()), m.frames);
    EXPECT_NEAR(m.frames, 90, 8);
    Json audio = ft::streamOf(*probed, "audio");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 1);
    EXPECT_NEAR(number(audio["duration"]), elapsed, 0.3);
    EXPECT_EQ(ft::decodeErrors(folder / m.name), "");
  }
  // The screen is paced to exactly 30 per second; the camera keeps its own
  // capture times, about 30 per second.
  auto screenVideo = ft::streamOf(*ft::probe(folder / "screen.mp4"), "video");
  EXPECT_EQ(screenVideo["r_frame_rate"], "30/1");
  EXPECT_EQ(screenVideo["avg_frame_rate"], "30/1");
  auto cameraVideo = ft::streamOf(*ft::probe(folder / "camera.mp4"), "video");
  EXPECT_NEAR(s["camera"]["videoFrames"].get<int>() / number(cameraVideo["duration"]), 30, 1.5);
  EXPECT_NEAR(number(screenVideo["duration"]), paced / 30.0, 0.01);

  // Blue, then green after the resume; never a colour of the pause, never
  // our window.
  const auto colours = frameColours(folder / "screen.mp4", scratch_.path());
  ASSERT_EQ(int(colours.size()), paced);
  std::map<std::uint32_t, int> counts;
  for (auto c : colours) ++counts[c];
  EXPECT_EQ(counts[kRed], 0);
  EXPECT_EQ(counts[kYellow], 0);
  EXPECT_EQ(counts[kMagenta], 0);
  EXPECT_EQ(counts[kBlue] + counts[kGreen], paced);
  EXPECT_NEAR(counts[kBlue], 45, 4);
  const auto firstGreen = std::find(colours.begin(), colours.end(), kGreen);
  EXPECT_TRUE(std::all_of(firstGreen, colours.end(), [](auto c) { return c == kGreen; }));

  // The log: samples 1 to 10, then every 30th, of each track. The still
  // screen delivers a frame only when it changes.
  std::map<std::string, std::vector<std::int64_t>> seen;
  for (const Json& line : logLines(folder)) seen[line["track"]].push_back(line["n"]);
  EXPECT_EQ(seen.size(), 3u);
  for (const char* track : {"screen", "camera", "microphone-once"}) {
    SCOPED_TRACE(track);
    const auto& ns = seen[track];
    ASSERT_GE(ns.size(), std::string(track) == "screen" ? 2u : 10u);
    for (std::size_t i = 0; i < ns.size(); ++i)
      EXPECT_EQ(ns[i], i < 10 ? std::int64_t(i + 1) : std::int64_t(30 * (i - 9)));
  }
  EXPECT_GE(seen["microphone-once"].size(), 14u);  // over 140 buffers of 20 ms

  // A second stop changes nothing.
  const std::string before = read(folder / "session.json");
  EXPECT_EQ(stop(e), state);
  EXPECT_EQ(read(folder / "session.json"), before);
}

// The camera films the astronaut with front light on; the bubble is held on
// the unprocessed picture, while the camera file gets the lit one.
TEST_F(RecordingTest, CompareShowsTheBubbleTheRawFrameAndTheFileTheEnhancedOne) {
  struct StillImage {
    StillImage() { tc::setStillImage(tc::kFaceImage); }
    ~StillImage() { tc::setStillImage(nullptr); }
  } still;
  Engine& e = engine(true, false);
  // Outlives this test's body: the engine goes only in TearDown.
  struct Shown {
    std::mutex lock;
    std::optional<Sample> frame;
  };
  auto shown = std::make_shared<Shown>();
  e.queue().sync([&] {
    e.onCameraFrame = [shown](const Sample& frame) {
      std::lock_guard guard(shown->lock);
      shown->frame = frame;
    };
  });
  auto latest = [&] {
    std::optional<Sample> frame;
    runMainUntil([&] {
      std::lock_guard guard(shown->lock);
      frame = shown->frame;
      return frame.has_value();
    }, 10s);
    return frame;
  };
  auto bgra = [](const Sample& frame) {
    std::vector<std::uint8_t> bytes(gst_buffer_get_size(frame.buffer()));
    gst_buffer_extract(frame.buffer(), 0, bytes.data(), bytes.size());
    return bytes;
  };
  // The face, as found on a raw frame, and its brightness there.
  const auto raw = latest();
  ASSERT_TRUE(raw && raw->videoSize() == (VideoSize{1280, 720}));
  const std::vector<std::uint8_t> rawBytes = bgra(*raw);
  vision::FaceLandmarks finder;
  const auto faces = finder.analyze({rawBytes.data(), 1280, 720, 1280 * 4});
  ASSERT_EQ(faces.size(), 1u);
  const int cx = int(faces[0].box.x + faces[0].box.width / 2), cy = int(faces[0].box.y + faces[0].box.height / 2);
  auto brightness = [&](const std::uint8_t* rgb, int channels, int order) {
    double sum = 0;
    for (int y = cy - 8; y < cy + 8; ++y)
      for (int x = cx - 8; x < cx + 8; ++x) {
        const std::uint8_t* p = rgb + (std::size_t(y) * 1280 + std::size_t(x)) * std::size_t(channels);
        sum += 0.299 * p[order == 0 ? 0 : 2] + 0.587 * p[1] + 0.114 * p[order == 0 ? 2 : 0];
      }
    return sum / 256;
  };
  const double rawLevel = brightness(rawBytes.data(), 4, 2);
  auto shownLevel = [&] { return brightness(bgra(*latest()).data(), 4, 2); };

  BeautySettings lit;
  lit.enabled = true;
  lit.front = 1;
  e.changeBeauty(lit);
  ASSERT_TRUE(runMainUntil([&] { return shownLevel() > rawLevel + 15; }, 60s)) << "never enhanced";
  e.setBeautyCompare(true);
  ASSERT_TRUE(runMainUntil([&] { return std::abs(shownLevel() - rawLevel) < 3; }, 5s));

  ASSERT_EQ(start(e, displayNumber()), "");
  runFor(1500ms);
  EXPECT_LT(std::abs(shownLevel() - rawLevel), 3);
  ASSERT_EQ(stop(e), "saved");
  EXPECT_TRUE(failures_.empty()) << failures_.front();

  const fs::path frame = scratch_.path() / "frame.rgb";
  auto r = ft::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "1", "-i", (*e.directory / "camera.mp4").string(),
                           "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", frame.string()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string file = read(frame);
  ASSERT_EQ(file.size(), std::size_t(1280 * 720 * 3));
  EXPECT_GT(brightness(reinterpret_cast<const std::uint8_t*>(file.data()), 3, 0), rawLevel + 15);
}

// Our window beside the region, moved into it and out again while the
// foreign window under it changes: the recording never shows ours, always
// what lies under it, and keeps its 30 frames a second across the switches.
TEST_F(RecordingTest, OurWindowMovingIntoTheRegionNeverShows) {
  Child& window = foreign(kBlue);
  screentest::SolidWindow& mine = own(420, 300, 120, 90, kMagenta);
  Engine& e = engine(false, false);
  ASSERT_EQ(start(e, displayNumber()), "");
  runFor(1000ms);
  mine.move(100, 70);  // over the region's top left part
  command(window, "color ff0000");
  runFor(1000ms);
  mine.move(420, 300);
  command(window, "color 00ff00");
  runFor(1000ms);
  ASSERT_EQ(stop(e), "saved");
  EXPECT_TRUE(failures_.empty());

  const Json s = e.metadata;
  const double elapsed = s["recordingElapsed"];
  const int frames = s["screen"]["videoFrames"];
  EXPECT_NEAR(frames, elapsed * 30, 2);
  const auto colours = frameColours(*e.directory / "screen.mp4", scratch_.path());
  ASSERT_EQ(int(colours.size()), frames);
  std::map<std::uint32_t, int> counts;
  for (auto c : colours) ++counts[c];
  EXPECT_EQ(counts[kMagenta], 0);
  EXPECT_EQ(counts[kBlue] + counts[kRed] + counts[kGreen], frames);
  for (std::uint32_t c : {kBlue, kRed, kGreen}) EXPECT_NEAR(counts[c], 30, 5) << std::hex << c;
  // In that order.
  const auto firstRed = std::find(colours.begin(), colours.end(), kRed);
  const auto firstGreen = std::find(colours.begin(), colours.end(), kGreen);
  EXPECT_TRUE(std::all_of(colours.begin(), firstRed, [](auto c) { return c == kBlue; }));
  EXPECT_TRUE(std::all_of(firstRed, firstGreen, [](auto c) { return c == kRed; }));
  EXPECT_TRUE(std::all_of(firstGreen, colours.end(), [](auto c) { return c == kGreen; }));
}

TEST_F(RecordingTest, AStaleDisplayMakesNoFolder) {
  Engine& e = engine(false, false);
  EXPECT_EQ(start(e, displayNumber() ^ 0x5a5a5a5a), "display_missing");
  EXPECT_FALSE(e.directory);
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_EQ(stop(e), "");
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_TRUE(e.metadata.empty());
}

// A server that cannot tell this process's windows from the others'
// (no X-Resource): the start refuses in the recorder's words and makes no
// folder.
TEST_F(RecordingTest, AServerWithoutClientIdsRefusesTheStart) {
  xcb_disconnect(c_);
  c_ = nullptr;
  server_.stop();
  std::vector<std::string> args = {"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-br", "-noreset",
                                   "-extension", "X-Resource"};
  setenv("DISPLAY", screentest::startServer(server_, args).c_str(), 1);
  Engine& e = engine(false, false);
  EXPECT_EQ(start(e, displayNumber()), "找不到当前应用，无法保证浮窗排除");
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_EQ(stop(e), "");
}

// The sample queue held up for 2.5 s: the pacing falls two seconds behind
// and the recording fails; what was recorded before is saved.
TEST_F(RecordingTest, AStalledSampleQueueOverloadsTheScreen) {
  foreign(kBlue);
  Engine& e = engine(false, false);
  ASSERT_EQ(start(e, displayNumber()), "");
  runFor(500ms);
  e.queue().async([] { std::this_thread::sleep_for(2500ms); });
  EXPECT_TRUE(runMainUntil([&] { return !failures_.empty(); }, 6s));
  EXPECT_EQ(failures_, (std::vector<std::string>{"screen_encoder_overloaded"}));
  EXPECT_EQ(stop(e), "saved");
  const Json s = e.metadata;
  EXPECT_EQ(s["fatalError"], "screen_encoder_overloaded");
  EXPECT_EQ(s["saveResults"]["screen"], "saved");
  // Paced until the stall began, nothing after it.
  EXPECT_NEAR(s["screen"]["videoFrames"].get<int>(), 12, 4);
  EXPECT_TRUE(ft::decodesCleanly(*e.directory / "screen.mp4"));
}

// A stop while the start waits, or a failure then: the recording never
// begins behind the stop, and the stop completes the folder once.
TEST_F(RecordingTest, AStopOrAFailureDuringTheStartEndsIt) {
  foreign(kBlue);
  struct Case {
    const char* name;
    bool atCaptureStart;  // else while the displays are read
    bool failure;         // else a stop
    std::string started;
    std::string stopped;
  } cases[] = {
      {"stop_while_reading_the_displays", false, false, Engine::kStartInterrupted, ""},
      {"stop_while_the_capture_starts", true, false, Engine::kStartInterrupted, "partial-or-failed"},
      {"failure_while_the_capture_starts", true, true, "device_missing", "partial-or-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(output_);
    failures_.clear();
    Engine& e = engine(false, false);
    auto started = beginStart(e, displayNumber());
    std::shared_ptr<Pending> stopped;
    // The start runs on the main thread up to its first wait; the session
    // folder comes in the step before it waits for the capture.
    if (c.atCaptureStart) {
      ASSERT_TRUE(runMainUntil([&] { return e.directory.has_value(); }, 10s));
    }
    if (c.failure)
      e.fail(ProbeError("device_missing"));
    else
      stopped = beginStop(e);
    EXPECT_EQ(finish(started), c.started);
    if (!stopped) stopped = beginStop(e);
    EXPECT_EQ(finish(stopped), c.stopped);

    // Nothing records afterwards.
    runFor(400ms);
    EXPECT_FALSE(e.queue().sync([&] { return e.recording; }));
    if (c.stopped.empty()) {
      EXPECT_FALSE(fs::exists(output_));
      continue;
    }
    const fs::path folder = *e.directory;
    const Json s = summary(folder);
    EXPECT_EQ(s["state"], "partial-or-failed");
    EXPECT_EQ(s["saveResults"], (Json{{"screen", "没有收到视频采样"}, {"camera", "not-requested"}}));
    EXPECT_EQ(s["fatalError"], c.failure ? Json("device_missing") : Json(nullptr));
    EXPECT_EQ(s["recordingElapsed"], 0.0);
    EXPECT_EQ(read(folder / "samples.jsonl"), "");
    EXPECT_FALSE(fs::exists(folder / "screen.mp4"));
    EXPECT_FALSE(fs::exists(folder / "screen.partial.mp4"));
    const std::string before = read(folder / "session.json");
    EXPECT_EQ(stop(e), c.stopped);
    EXPECT_EQ(read(folder / "session.json"), before);
  }
}

// What the process holds: open descriptors, threads, resident kilobytes.
struct Held {
  int descriptors = 0;
  int threads = 0;
  long residentKB = 0;
};
Held held() {
  Held h;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/fd")) ++h.descriptors;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/task")) ++h.threads;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) h.residentKB = std::stol(line.substr(6));
  return h;
}

// Take after take in one process, as a day of short recordings goes, each
// on an engine of its own: what the first take leaves held, the later ones
// leave too, and no more.
TEST_F(RecordingTest, TakesGiveBackWhatTheyTook) {
  foreign(kBlue);
  const struct Devices {
    const char* name;
    bool camera, microphone;
  } combinations[] = {{"screen", false, false}, {"microphone", false, true}, {"camera", true, false},
                      {"camera and microphone", true, true}};
  for (const Devices& d : combinations) {
    SCOPED_TRACE(d.name);
    std::optional<Held> first;
    for (int take = 1; take <= 6; ++take) {
      Engine& e = engine(d.camera, d.microphone);
      ASSERT_EQ(start(e, displayNumber()), "");
      runFor(400ms);
      ASSERT_EQ(stop(e), "saved") << e.metadata.dump();
      engine_.reset();
      const Held now = held();
      if (!first) {
        first = now;
        continue;
      }
      EXPECT_LE(now.descriptors, first->descriptors + 2) << "take " << take;
      EXPECT_LE(now.threads, first->threads + 2) << "take " << take;
      EXPECT_LE(now.residentKB, first->residentKB + 30 * 1024) << "take " << take;
    }
  }
  EXPECT_TRUE(failures_.empty()) << failures_.front();
}

// The session folder removed while the take records: the take ends at
// once, and what was recorded is saved in the folder made anew at its
// place, or, where nothing can be made there, in the fallback folder.
TEST_F(RecordingTest, AFolderRemovedMidTakeIsMadeAgain) {
  foreign(kBlue);
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a file where the folder was" : "nothing where the folder was");
    fs::remove_all(output_);
    failures_.clear();
    Engine& e = engine(true, true);
    e.fallbackFolder = scratch_.path() / "fallback";
    ASSERT_EQ(start(e, displayNumber()), "");
    runFor(1500ms);
    const fs::path lost = *e.directory;
    fs::remove_all(output_);
    if (blocked) std::ofstream(output_) << "not a folder";
    ASSERT_TRUE(runMainUntil([&] { return !failures_.empty(); }, 2s)) << "the take went on";
    EXPECT_EQ(failures_, (std::vector<std::string>{kFolderGone}));
    EXPECT_EQ(stop(e), "saved");

    const fs::path folder = *e.directory;
    EXPECT_EQ(folder == lost, !blocked) << folder;
    if (blocked) {
      EXPECT_EQ(folder.parent_path(), e.fallbackFolder);
    }
    const Json s = summary(folder);
    EXPECT_EQ(s["fatalError"], blocked ? kFolderGoneSavedInFallback : kFolderGone);
    EXPECT_EQ(s["saveResults"], (Json{{"screen", "saved"}, {"camera", "saved"}}));
    EXPECT_FALSE(logLines(folder).empty());
    for (const char* name : {"screen.mp4", "camera.mp4"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ft::decodeErrors(folder / name), "");
      EXPECT_GT(ft::videoEnd(folder / name), 1.4);
    }
    engine_.reset();
    fs::remove_all(output_);
  }
}

// A stop at once after the start, again and again: each ends saved, with
// whatever pictures came, in movies that play.
TEST_F(RecordingTest, AStopAtOnceKeepsWhatCame) {
  foreign(kBlue);
  for (int take = 1; take <= 5; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    Engine& e = engine(true, true);
    ASSERT_EQ(start(e, displayNumber()), "");
    EXPECT_EQ(stop(e), "saved") << e.metadata["saveResults"].dump();
    for (const char* name : {"screen", "camera"}) {
      SCOPED_TRACE(name);
      EXPECT_GE(e.metadata[name]["videoFrames"].get<int>(), 1);
      EXPECT_FALSE(fs::exists(*e.directory / (std::string(name) + ".partial.mp4")));
      const fs::path movie = *e.directory / (std::string(name) + ".mp4");
      EXPECT_EQ(ft::decodeErrors(movie), "");
      auto probed = ft::probe(movie);
      ASSERT_TRUE(probed);
      EXPECT_EQ(ft::streamOf(*probed, "audio")["codec_name"], "aac");
    }
    engine_.reset();
  }
}

// Two hundred pauses and resumes in one take: in both movies every track's
// decode times rise, and a player counting 30 frames a second finds no two
// in one slot.
TEST_F(RecordingTest, PausingOftenKeepsDecodeTimesRising) {
  foreign(kBlue);
  Engine& e = engine(true, true);
  ASSERT_EQ(start(e, displayNumber()), "");
  runFor(300ms);
  std::mt19937 random(30);
  std::uniform_int_distribution<int> wait(0, 30);
  for (int i = 0; i < 200; ++i) {
    e.setPaused(true);
    runFor(std::chrono::milliseconds(wait(random)));
    e.setPaused(false);
    runFor(std::chrono::milliseconds(wait(random)));
  }
  ASSERT_EQ(stop(e), "saved");
  EXPECT_TRUE(failures_.empty()) << failures_.front();
  for (const char* name : {"screen.mp4", "camera.mp4"}) {
    for (const char* track : {"v", "a"}) {
      SCOPED_TRACE(std::string(name) + " " + track);
      const auto packets = ft::packetTimes(*e.directory / name, track);
      ASSERT_GT(packets.size(), 20u);
      for (std::size_t i = 1; i < packets.size(); ++i) ASSERT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
    }
    auto plain = ft::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", (*e.directory / name).string(), "-f",
                                 "null", "-"});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.err, "") << name;
  }
}

// A pause that lasts is sealed onto the disk; the take then resumes after
// the sealed tail, so what the camera films right after the resume is in
// the movie: across the pause its frame numbers jump by the pause's length
// and no more.
TEST_F(RecordingTest, AResumeAfterASealedPauseKeepsWhatFollows) {
  foreign(kBlue);
  Engine& e = engine(true, false);
  ASSERT_EQ(start(e, displayNumber()), "");
  runFor(1000ms);
  const Nanos pausedAt = hostNow();
  e.setPaused(true);
  runFor(std::chrono::milliseconds(Engine::kSealAfter / kNanosPerMilli) + 1000ms);
  e.setPaused(false);
  const Nanos resumedAt = hostNow();
  runFor(1500ms);
  ASSERT_EQ(stop(e), "saved");
  EXPECT_TRUE(failures_.empty()) << failures_.front();

  constexpr int kWidth = 320, kHeight = 180;
  const fs::path raw = scratch_.path() / "camera.bgra";
  auto decoded = ft::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (*e.directory / "camera.mp4").string(),
                                 "-vf", "scale=320:180", "-pix_fmt", "bgra", "-f", "rawvideo", raw.string()});
  ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
  const std::string frames = read(raw);
  const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 4;
  std::vector<long> numbers;
  for (std::size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
    auto code = tc::readFrameCodeBgra(reinterpret_cast<const std::uint8_t*>(frames.data() + at), kWidth, kHeight,
                                      kWidth * 4);
    ASSERT_TRUE(code) << "frame " << numbers.size();
    numbers.push_back(code->frame);
  }
  ASSERT_GT(numbers.size(), 60u);
  // The pause is the one big step; before it the sealed tail repeats a frame.
  std::size_t pause = 0;
  for (std::size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] - numbers[i - 1] > numbers[pause + 1] - numbers[pause]) pause = i - 1;
  const double pausedFrames = double(resumedAt - pausedAt) * 30 / kNanosPerSecond;
  EXPECT_EQ(numbers[pause], numbers[pause - 1]) << "no sealed tail before the pause";
  EXPECT_NEAR(double(numbers[pause + 1] - numbers[pause]), pausedFrames, 3.0)
      << "frames after the resume went missing";
}

// The sample queue held up while the camera records: the frames it lost
// are counted in the camera movie's summary, and with those kept they make
// the camera's 30 a second.
TEST_F(RecordingTest, TheCameraFramesABusyQueueDroppedAreCounted) {
  Engine& e = engine(true, false);
  ASSERT_EQ(start(e, displayNumber()), "");
  runFor(500ms);
  e.queue().async([] { std::this_thread::sleep_for(600ms); });
  runFor(1200ms);
  ASSERT_EQ(stop(e), "saved");
  const Json camera = e.metadata["camera"];
  const int dropped = camera["droppedFrames"];
  EXPECT_GE(dropped, 12) << camera.dump();
  EXPECT_NEAR(camera["videoFrames"].get<int>() + dropped, e.metadata["recordingElapsed"].get<double>() * 30, 5);
}

// A recording process killed outright leaves both partial movies, which
// play up to about the last second.
TEST_F(RecordingTest, SigkillLeavesPartialMoviesThatPlay) {
  Child& window = foreign(kBlue);
  command(window, "animate");
  Child recorder({FV_RECORDING_CHILD, output_.string(), "40", "40", "320", "180"}, {.pipes = true});
  const std::string folder = recorder.readLine(30s);
  ASSERT_EQ(recorder.readLine(30s), "recording") << folder;
  runFor(3000ms);
  recorder.kill(SIGKILL);
  recorder.stop();

  for (const char* name : {"screen", "camera"}) {
    SCOPED_TRACE(name);
    const fs::path partial = fs::path(folder) / (std::string(name) + ".partial.mp4");
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(fs::path(folder) / (std::string(name) + ".mp4")));
    auto probed = ft::probe(partial);
    ASSERT_TRUE(probed) << "ffprobe refused the partial movie";
    Json video = ft::streamOf(*probed, "video");
    EXPECT_EQ(video["codec_name"], "h264");
    const int frames = std::stoi(video["nb_read_frames"].get<std::string>());
    // Lost: the unfinished fragment and what the encoder held.
    EXPECT_GE(frames, 45);
    EXPECT_LE(frames, 95);
    EXPECT_EQ(ft::streamOf(*probed, "audio")["codec_name"], "aac");
    EXPECT_EQ(ft::decodeErrors(partial), "");
  }
  EXPECT_EQ(summary(folder)["state"], "preparing");
  EXPECT_FALSE(logLines(folder).empty());
}

// A recording process killed outright a while into a pause: both movies
// hold everything recorded before the pause, picture and sound.
TEST_F(RecordingTest, AKillDuringAPauseKeepsEverythingBeforeIt) {
  Child& window = foreign(kBlue);
  command(window, "animate");
  Child recorder({FV_RECORDING_CHILD, output_.string(), "40", "40", "320", "180", "2.0"}, {.pipes = true});
  const std::string folder = recorder.readLine(30s);
  ASSERT_EQ(recorder.readLine(30s), "recording") << folder;
  const std::string paused = recorder.readLine(30s);
  ASSERT_EQ(paused.rfind("paused ", 0), 0u) << paused;
  const double before = std::stod(paused.substr(7));
  runFor(std::chrono::milliseconds(Engine::kSealAfter / kNanosPerMilli) + 1000ms);
  recorder.kill(SIGKILL);
  recorder.stop();

  for (const char* name : {"screen", "camera"}) {
    SCOPED_TRACE(name);
    const fs::path partial = fs::path(folder) / (std::string(name) + ".partial.mp4");
    EXPECT_EQ(ft::decodeErrors(partial), "");
    // Up to the last frame before the pause (the camera's came up to a
    // frame earlier).
    EXPECT_GE(ft::videoEnd(partial), before - 0.04) << "recorded " << before;
    auto probed = ft::probe(partial);
    ASSERT_TRUE(probed);
    EXPECT_GE(number(ft::streamOf(*probed, "audio")["duration"]), before - 0.1) << "recorded " << before;
  }
}

}  // namespace
}  // namespace fv
