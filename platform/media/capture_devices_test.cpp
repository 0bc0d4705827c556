// Device discovery over the synthetic cameras of tests/devices and the
// private PulseAudio of tests/fixtures/with-pulse.
#include "capture_devices.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "capture_events.hpp"
#include "media.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

namespace tc = fv::testcams;
using namespace std::chrono_literals;

// An unset variable gives an empty string, so callers can test with empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Keeps the listing's order and only the synthetic cameras; rfind at position 0 is a starts-with
// test on the name.
std::vector<CaptureDevice> testCameras() {
  std::vector<CaptureDevice> out;
  for (auto& d : captureDevices(MediaType::video))
    if (d.localizedName().rfind("Folvane Test Camera", 0) == 0) out.push_back(d);
  return out;
}

class CaptureDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initMedia(); }
  void SetUp() override {
    // Fails rather than skips without PULSE_SERVER, since the microphone checks need the fixture's
    // sound server.
    if (env("PULSE_SERVER").empty()) FAIL() << "run under tests/fixtures/with-pulse (scripts/test does)";
  }
  void TearDown() override {
    // Plugs every test camera back, so a test that unplugged one and stopped early still leaves
    // the next test the full set.
    for (int i = 0; i < tc::kCameraCount; ++i) tc::plug(i);
  }
};

TEST_F(CaptureDevices, CamerasAreListedInOrderWithIdsFromBusAndCard) {
  auto cams = testCameras();
  ASSERT_EQ(cams.size(), 2u);
  // One camera in GStreamer's own V4L2 property names, one in PipeWire's.
  EXPECT_EQ(cams[0].uniqueID(), "v4l2:usb-0000:00:14.0-1/Folvane Test Camera#folvane-test-video0");
  EXPECT_EQ(cams[1].uniqueID(), "v4l2:usb-0000:00:14.0-2/Folvane Test Camera 2#folvane-test-video2");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cams[i].localizedName(), tc::kCameraNames[i]);
    EXPECT_EQ(cams[i].mediaType(), MediaType::video);
    EXPECT_TRUE(cams[i].connected());
  }
  auto all = captureDevices(MediaType::video);
  // The video default must be the first entry of the whole listing, not just of the test cameras.
  auto fallback = defaultCaptureDevice(MediaType::video);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->uniqueID(), all.front().uniqueID());
  // Cameras never show up as microphones.
  for (auto& mic : captureDevices(MediaType::audio)) EXPECT_EQ(mic.localizedName().find("Camera"), std::string::npos);
}

TEST_F(CaptureDevices, NamesCutByTheDriverAreValidTextAndTwoNodesOfOneCameraKeepApart) {
  startDeviceMonitor();
  for (const auto& [given, shown] : tc::kCutCardNames) {
    // Both nodes then share one bus info and one card name, so only the node part can keep their
    // IDs apart.
    tc::replugAsOneCamera(given, "usb-0000:00:14.0-7");
    std::vector<CaptureDevice> nodes;
    for (auto& d : captureDevices(MediaType::video))
      if (d.localizedName().rfind("Integrated Camera", 0) == 0) nodes.push_back(d);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_NE(nodes[0].uniqueID(), nodes[1].uniqueID());
    for (const auto& d : nodes) {
      EXPECT_EQ(d.localizedName(), shown);
      // Validates the exact byte length of the ID, so a multibyte sequence cut by the driver's
      // name limit would fail here.
      EXPECT_TRUE(g_utf8_validate(d.uniqueID().data(), gssize(d.uniqueID().size()), nullptr)) << d.uniqueID();
      auto found = findCaptureDevice(MediaType::video, d.uniqueID());
      ASSERT_TRUE(found) << d.uniqueID();
      // Looking the ID up again must give the same GstDevice, so each ID picks out a single node.
      EXPECT_EQ(found->device(), d.device()) << d.uniqueID();
    }
  }
  tc::replugAsUsual();
}

TEST_F(CaptureDevices, MicrophonesAreSourcesWithoutMonitorsAndTheDefaultIsPulses) {
  auto mics = captureDevices(MediaType::audio);
  std::vector<std::string> ids;
  for (auto& m : mics) ids.push_back(m.uniqueID());
  // Microphone IDs are "pulse:" followed by the source's internal name.
  const std::string source = "pulse:" + env("FV_PULSE_SOURCE");
  EXPECT_NE(std::find(ids.begin(), ids.end(), source), ids.end());
  // The sink's monitor is a pulse source too, but no microphone.
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "pulse:" + env("FV_PULSE_SINK") + ".monitor"), ids.end());
  // Passes only while the fixture's default source is the one named by FV_PULSE_SOURCE.
  auto fallback = defaultCaptureDevice(MediaType::audio);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->uniqueID(), source);
  EXPECT_EQ(fallback->localizedName(), "Folvane Test Microphone");
  EXPECT_EQ(fallback->mediaType(), MediaType::audio);
}

// The broadcaster reports the removal with the device's ID; every copy of the
// old listing is disconnected for good, and the replugged camera is a new,
// connected device under the same ID.
TEST_F(CaptureDevices, UnpluggingDisconnectsTheListingAndIsBroadcast) {
  auto before = testCameras();
  ASSERT_EQ(before.size(), 2u);
  const CaptureDevice first = before[0];

  std::mutex m;
  std::condition_variable cv;
  std::vector<CaptureDevice> removed;
  // The handler runs on a provider thread, so it records under the mutex and wakes the waiting
  // test thread.
  auto subscription = CaptureEvents::subscribe([&](const CaptureEvent& e) {
    if (e.type != CaptureEvent::Type::deviceRemoved || !e.device) return;
    std::lock_guard lock(m);
    removed.push_back(*e.device);
    cv.notify_all();
  });

  ASSERT_TRUE(tc::unplug(0));
  {
    std::unique_lock lock(m);
    // The predicate covers a notification that came before the wait began, and the wait gives up
    // after five seconds.
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !removed.empty(); }));
  }
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].uniqueID(), first.uniqueID());
  EXPECT_FALSE(removed[0].connected());
  // first is a copy made before the unplug, yet it reads disconnected because every copy shares
  // one Presence.
  EXPECT_FALSE(first.connected());
  EXPECT_TRUE(before[1].connected());
  auto left = testCameras();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].uniqueID(), before[1].uniqueID());

  ASSERT_TRUE(tc::plug(0));
  auto again = testCameras();
  ASSERT_EQ(again.size(), 2u);
  const CaptureDevice* back = nullptr;
  for (auto& d : again)
    if (d.uniqueID() == first.uniqueID()) back = &d;
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->connected());
  // The old listing stays disconnected even though a device with its ID is back.
  EXPECT_FALSE(first.connected());

  // The PipeWire-style camera gets a new serial at every plug; its ID stays.
  const std::string second = before[1].uniqueID();
  ASSERT_TRUE(tc::unplug(1));
  ASSERT_TRUE(tc::plug(1));
  bool found = false;
  // Accumulates over all cameras, so any connected match with the old ID passes.
  for (auto& d : testCameras()) found = found || (d.uniqueID() == second && d.connected());
  EXPECT_TRUE(found);
}

TEST_F(CaptureDevices, FormatsKeepTheDevicesOrderAndSkipWhatCannotBeCaptured) {
  // Of these six structures, only three are kept: h264 is skipped by name, DMABuf by its memory
  // feature, and the ranged width because it is no plain int.
  GstCaps* caps = gst_caps_from_string(
      "video/x-raw, format=YUY2, width=640, height=480, framerate={ 30/1, 15/1 }; "
      "video/x-h264, width=1920, height=1080, framerate=30/1; "
      "video/x-raw(memory:DMABuf), format=NV12, width=1920, height=1080, framerate=30/1; "
      "video/x-raw, format=YUY2, width=[ 16, 4096 ], height=[ 16, 4096 ], framerate=30/1; "
      "image/jpeg, width=1280, height=720, framerate=[ 1/1, 30/1 ]; "
      "video/x-raw, format=NV12, width=320, height=240");
  auto formats = captureFormats(caps);
  gst_caps_unref(caps);
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].width(), 640);
  EXPECT_FALSE(formats[0].isJpeg());
  ASSERT_EQ(formats[0].frameRates().size(), 2u);
  // The first structure's list gave 30/1 then 15/1, so only the first range admits 30.
  EXPECT_TRUE(formats[0].frameRates()[0].admits(30));
  EXPECT_FALSE(formats[0].frameRates()[1].admits(30));
  EXPECT_EQ(formats[1].height(), 720);
  EXPECT_TRUE(formats[1].isJpeg());
  // The 320x240 structure has no framerate field.
  EXPECT_TRUE(formats[2].frameRates().empty());

  // Fixed at 30 for the camera's caps filter.
  GstCaps* fixed = formats[1].capsAt(30);
  GstCaps* want = gst_caps_from_string("image/jpeg, width=1280, height=720, framerate=30/1");
  // capsAt replaced the [ 1/1, 30/1 ] range with a fixed 30/1.
  EXPECT_TRUE(gst_caps_is_equal(fixed, want));
  gst_caps_unref(fixed);
  gst_caps_unref(want);

  auto cams = testCameras();
  ASSERT_EQ(cams.size(), 2u);
  auto real = cams[0].formats();
  ASSERT_EQ(real.size(), 6u);
  EXPECT_EQ(real[3].width(), 1920);
  EXPECT_TRUE(real[3].isJpeg());
  EXPECT_EQ(real[5].width(), 3840);
}

}  // namespace
}  // namespace fv
