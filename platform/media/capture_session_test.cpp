// The capture session on the synthetic cameras and the private PulseAudio:
// what reaches the queue, how it is stamped, and how failures surface.
#include "capture_session.hpp"

#include <gst/audio/audio.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_events.hpp"
#include "media.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

namespace tc = fv::testcams;
using namespace std::chrono_literals;

CaptureDevice camera(int index) {
  for (auto& d : captureDevices(MediaType::video))
    if (d.localizedName() == tc::kCameraNames[index]) return d;
  throw std::runtime_error("test camera missing");
}

std::shared_ptr<CaptureDeviceInput> cameraInput(int index, int width, int height, bool jpeg) {
  auto input = std::make_shared<CaptureDeviceInput>(camera(index));
  for (auto& f : input->device().formats())
    if (f.width() == width && f.height() == height && f.isJpeg() == jpeg) input->setActiveFormat(f, 30);
  EXPECT_TRUE(input->activeFormat().has_value());
  return input;
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Frame {
  Sample sample;
  Nanos arrived;  // host clock, when the queue ran the delivery
  std::optional<tc::FrameCode> code;
};

std::optional<tc::FrameCode> codeOf(const Sample& s) {
  auto size = s.videoSize();
  if (!size) return std::nullopt;
  GstMapInfo map;
  if (!gst_buffer_map(s.buffer(), &map, GST_MAP_READ)) return std::nullopt;
  auto code = tc::readFrameCodeBgra(map.data, size->width, size->height, size->width * 4);
  gst_buffer_unmap(s.buffer(), &map);
  return code;
}

// Collects what the session delivers on its queue.
class Collector {
 public:
  void add(const Sample& s) {
    Frame f{s, hostNow(), s.kind() == SampleKind::camera ? codeOf(s) : std::nullopt};
    std::lock_guard lock(m_);
    (s.kind() == SampleKind::camera ? frames_ : audio_).push_back(std::move(f));
    cv_.notify_all();
  }
  bool waitFrames(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
  }
  bool waitAudio(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return audio_.size() >= n; });
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  std::vector<Frame> audio() {
    std::lock_guard lock(m_);
    return audio_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Frame> frames_, audio_;
};

// Session errors posted for one session.
class Errors {
 public:
  explicit Errors(std::uint64_t session)
      : subscription_(CaptureEvents::subscribe([this, session](const CaptureEvent& e) {
          if (e.type != CaptureEvent::Type::sessionError || e.session != session) return;
          std::lock_guard lock(m_);
          texts_.push_back(e.error);
          cv_.notify_all();
        })) {}
  bool wait(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return !texts_.empty(); });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(m_);
    return texts_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  CaptureEvents::Subscription subscription_;
};

class CaptureSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initMedia(); }
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) FAIL() << "run under tests/fixtures/with-pulse (scripts/test does)";
  }
  void TearDown() override {
    for (int i = 0; i < tc::kCameraCount; ++i) tc::plug(i);
  }
  SerialQueue queue{"capture.session.test"};
  Collector got;
};

TEST_F(CaptureSessionTest, CameraAndMicrophoneReachTheQueueStampedOnTheHostClock) {
  CaptureSession session;
  session.addInput(cameraInput(0, 1280, 720, false));
  auto mic = defaultCaptureDevice(MediaType::audio);
  ASSERT_TRUE(mic);
  auto micInput = std::make_shared<CaptureDeviceInput>(*mic);
  ASSERT_TRUE(session.canAddInput(*micInput));
  session.addInput(micInput);
  // One device per media type.
  EXPECT_FALSE(session.canAddInput(CaptureDeviceInput(camera(1))));
  session.addOutput(MediaType::video, queue, [&](const Sample& s) {
    EXPECT_TRUE(queue.isCurrent());
    got.add(s);
  });
  session.addOutput(MediaType::audio, queue, [&](const Sample& s) { got.add(s); });
  EXPECT_FALSE(session.canAddOutput(MediaType::video));

  const Nanos started = hostNow();
  ASSERT_TRUE(session.startRunning());
  EXPECT_TRUE(session.isRunning());
  ASSERT_TRUE(got.waitFrames(10));
  ASSERT_TRUE(got.waitAudio(25));
  session.stopRunning();
  EXPECT_FALSE(session.isRunning());
  queue.sync([] {});

  auto frames = got.frames();
  Nanos previous = started;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Sample& f = frames[i].sample;
    EXPECT_EQ(f.videoSize(), (VideoSize{1280, 720}));
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, f.caps()));
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_BGRA);
    ASSERT_TRUE(frames[i].code);
    EXPECT_EQ(frames[i].code->camera, 0);
    // Captured after the start, before it reached the queue, in order.
    ASSERT_TRUE(f.pts().numeric());
    EXPECT_GE(f.pts().ns, previous);
    EXPECT_LE(f.pts().ns, frames[i].arrived);
    // On the host clock: a frame of another clock would be off by far more
    // than a loaded machine's delay.
    EXPECT_LT(frames[i].arrived - f.pts().ns, 3 * kNanosPerSecond);
    EXPECT_FALSE(f.timing().front().dts.numeric());
    previous = f.pts().ns;
  }
  // 30 frames a second: ten frames span about 300 ms of capture time.
  const double span = double(frames[9].sample.pts().ns - frames[0].sample.pts().ns) / kNanosPerSecond;
  EXPECT_NEAR(span, 0.3, 0.05);

  auto audio = got.audio();
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(i);
    const Sample& a = audio[i].sample;
    auto format = a.audioFormat();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->rate, 48000);
    EXPECT_EQ(format->bytesPerFrame, format->channels * 4);
    GstAudioInfo info;
    ASSERT_TRUE(gst_audio_info_from_caps(&info, a.caps()));
    EXPECT_EQ(GST_AUDIO_INFO_FORMAT(&info), GST_AUDIO_FORMAT_F32LE);
    ASSERT_TRUE(a.duration().numeric());
    EXPECT_NEAR(a.duration().seconds(), 0.020, 0.002);
    ASSERT_TRUE(a.pts().numeric());
    // Captured before it reached the queue (a stamp ahead of that puts the
    // sound late in the movie), on the host clock, and the stream unbroken.
    EXPECT_LE(a.pts().ns + a.duration().ns, audio[i].arrived);
    EXPECT_LT(audio[i].arrived - a.pts().ns, 500 * kNanosPerMilli);
    if (i > 0) {
      const Sample& before = audio[i - 1].sample;
      EXPECT_NEAR(double(a.pts().ns - (before.pts().ns + before.duration().ns)) / kNanosPerMilli, 0.0, 0.5);
    }
  }
}

// A queue that stalls for a second loses camera frames instead of building
// up a backlog: at most one delivery waits, and it brings the newest frame.
TEST_F(CaptureSessionTest, AStalledQueueGetsOnlyTheNewestCameraFrame) {
  CaptureSession session;
  session.addInput(cameraInput(0, 640, 480, false));
  session.addOutput(MediaType::video, queue, [&](const Sample& s) { got.add(s); });
  ASSERT_TRUE(session.startRunning());
  ASSERT_TRUE(got.waitFrames(3));

  std::atomic<long> stallAt{-1};
  queue.async([&] {
    stallAt = long(got.frames().size());
    std::this_thread::sleep_for(1s);
  });
  ASSERT_TRUE(runUntil([&] { return stallAt >= 0 && long(got.frames().size()) >= stallAt + 2; }, 4s));
  session.stopRunning();
  queue.sync([] {});

  auto frames = got.frames();
  const Frame& last = frames[size_t(stallAt) - 1];
  const Frame& first = frames[size_t(stallAt)];
  ASSERT_TRUE(last.code && first.code);
  // The first frame after the stall is about a second newer than the last
  // one before it: the frames in between were dropped, not queued ...
  EXPECT_GE(first.code->frame - last.code->frame, 25);
  EXPECT_GT(first.sample.pts().ns - last.sample.pts().ns, 800 * kNanosPerMilli);
  // ... and the queue caught up at once instead of working off old frames.
  const Frame& next = frames[size_t(stallAt) + 1];
  EXPECT_LT(next.arrived - next.sample.pts().ns, 400 * kNanosPerMilli);
}

TEST_F(CaptureSessionTest, CameraFramesCoverTheAskedSizeUntilWholeFramesAreAskedFor) {
  CaptureSession session;
  session.addInput(cameraInput(0, 1280, 720, false));
  session.setCameraFrameCover(VideoSize{224, 126});
  session.addOutput(MediaType::video, queue, [&](const Sample& s) { got.add(s); });
  ASSERT_TRUE(session.startRunning());
  ASSERT_TRUE(got.waitFrames(3));
  const auto size = [&] { return got.frames().back().sample.videoSize(); };
  EXPECT_EQ(size(), (VideoSize{224, 126}));
  // While running: a square bubble, then whole frames again.
  session.setCameraFrameCover(VideoSize{200, 200});
  EXPECT_TRUE(runUntil([&] { return size() == VideoSize{356, 200}; }, 5s));
  session.setCameraFrameCover(std::nullopt);
  EXPECT_TRUE(runUntil([&] { return size() == VideoSize{1280, 720}; }, 5s));
  session.stopRunning();
  queue.sync([] {});
  // Every frame is at one of the asked sizes, in that order; the whole ones
  // carry their frame code as before.
  int stage = 0;
  const VideoSize stages[] = {{224, 126}, {356, 200}, {1280, 720}};
  for (const Frame& f : got.frames()) {
    while (stage < 2 && f.sample.videoSize() != stages[stage]) ++stage;
    EXPECT_EQ(f.sample.videoSize(), stages[stage]);
  }
  EXPECT_EQ(stage, 2);
  ASSERT_TRUE(got.frames().back().code);
  EXPECT_EQ(got.frames().back().code->camera, 0);
}

TEST_F(CaptureSessionTest, JpegFormatsAreDecodedToBgra) {
  CaptureSession session;
  session.addInput(cameraInput(1, 1280, 720, true));
  session.addOutput(MediaType::video, queue, [&](const Sample& s) { got.add(s); });
  ASSERT_TRUE(session.startRunning());
  ASSERT_TRUE(got.waitFrames(3));
  session.stopRunning();
  queue.sync([] {});
  auto f = got.frames().back();
  EXPECT_EQ(f.sample.videoSize(), (VideoSize{1280, 720}));
  ASSERT_TRUE(f.code);
  EXPECT_EQ(f.code->camera, 1);
}

TEST_F(CaptureSessionTest, AStartWithoutTheCameraFailsAndSaysWhy) {
  CaptureSession session;
  session.addInput(cameraInput(0, 640, 480, false));
  session.addOutput(MediaType::video, queue, [&](const Sample& s) { got.add(s); });
  Errors errors(session.id());
  Errors others(session.id() + 1000);
  ASSERT_TRUE(tc::unplug(0));
  EXPECT_FALSE(session.startRunning());
  EXPECT_FALSE(session.isRunning());
  ASSERT_TRUE(errors.wait());
  ASSERT_EQ(errors.texts().size(), 1u);
  EXPECT_FALSE(errors.texts()[0].empty());
  EXPECT_TRUE(others.texts().empty());

  // Once the camera is back, the same session starts.
  ASSERT_TRUE(tc::plug(0));
  EXPECT_TRUE(session.startRunning());
  EXPECT_TRUE(got.waitFrames(1));
}

TEST_F(CaptureSessionTest, LosingTheCameraWhileRunningIsOneRuntimeError) {
  CaptureSession session;
  session.addInput(cameraInput(0, 640, 480, false));
  session.addOutput(MediaType::video, queue, [&](const Sample& s) { got.add(s); });
  Errors errors(session.id());
  ASSERT_TRUE(session.startRunning());
  ASSERT_TRUE(got.waitFrames(2));
  ASSERT_TRUE(tc::unplug(0));
  ASSERT_TRUE(errors.wait());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(errors.texts().size(), 1u);
  EXPECT_FALSE(session.isRunning());
}

}  // namespace
}  // namespace fv
