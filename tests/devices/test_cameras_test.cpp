// The synthetic cameras as the recorder meets them: through a device monitor
// and the devices' own elements, found on GStreamer's plugin path.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/testing/media_testing.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv::testcams {
namespace {

struct Unref {
  void operator()(gpointer p) const { gst_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

std::string text(const GstStructure* s, const char* field) {
  const char* v = s ? gst_structure_get_string(s, field) : nullptr;
  return v ? v : "";
}

std::string displayName(GstDevice* d) {
  gchar* name = gst_device_get_display_name(d);
  std::string out = name;
  g_free(name);
  return out;
}

// What stays the same across replugs: bus info and card, under either of the
// two property namings a V4L2 camera can come with.
std::string identity(GstDevice* d) {
  GstStructure* p = gst_device_get_properties(d);
  std::string bus = text(p, "v4l2.device.bus_info") + text(p, "api.v4l2.cap.bus_info");
  std::string card = text(p, "v4l2.device.card") + text(p, "api.v4l2.cap.card");
  if (p) gst_structure_free(p);
  return bus.empty() || card.empty() ? "" : bus + "|" + card;
}

bool ours(GstDevice* d) { return displayName(d).rfind("Folvane Test Camera", 0) == 0; }

// A started monitor over Video/Source.
class Monitor {
 public:
  explicit Monitor(bool start = true) : monitor_(gst_device_monitor_new()) {
    gst_device_monitor_add_filter(monitor_.get(), "Video/Source", nullptr);
    if (start) started_ = gst_device_monitor_start(monitor_.get());
  }
  ~Monitor() {
    if (started_) gst_device_monitor_stop(monitor_.get());
  }
  bool started() const { return started_; }

  std::vector<Ref<GstDevice>> cameras() {
    std::vector<Ref<GstDevice>> out;
    GList* all = gst_device_monitor_get_devices(monitor_.get());
    for (GList* l = all; l; l = l->next) {
      auto* d = GST_DEVICE(l->data);
      if (ours(d)) out.emplace_back(GST_DEVICE(gst_object_ref(d)));
    }
    g_list_free_full(all, gst_object_unref);
    return out;
  }

  // The next device-added or device-removed message of one of our cameras.
  Ref<GstDevice> next(GstMessageType type, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    Ref<GstBus> bus(gst_device_monitor_get_bus(monitor_.get()));
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      GstMessage* m = gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND, type);
      if (m == nullptr) continue;
      GstDevice* d = nullptr;
      if (type == GST_MESSAGE_DEVICE_ADDED)
        gst_message_parse_device_added(m, &d);
      else
        gst_message_parse_device_removed(m, &d);
      gst_message_unref(m);
      if (d && ours(d)) return Ref<GstDevice>(d);
      if (d) gst_object_unref(d);
    }
    return nullptr;
  }

 private:
  Ref<GstDeviceMonitor> monitor_;
  bool started_ = false;
};

// device element ! capsfilter ! [jpegdec] ! appsink
class Capture {
 public:
  Capture(GstDevice* device, GstCaps* caps) : pipeline_(gst_pipeline_new(nullptr)) {
    source_ = gst_device_create_element(device, "camera");
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    sink_ = gst_element_factory_make("appsink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline_.get()), source_, filter, sink_, nullptr);
    GstElement* last = filter;
    if (gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg")) {
      GstElement* dec = gst_element_factory_make("jpegdec", nullptr);
      gst_bin_add(GST_BIN(pipeline_.get()), dec);
      gst_element_link(filter, dec);
      last = dec;
    }
    linked_ = gst_element_link(source_, filter) && gst_element_link(last, sink_);
  }
  ~Capture() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  bool linked() const { return linked_; }
  GstElement* source() const { return source_; }
  GstStateChangeReturn set(GstState state) { return gst_element_set_state(pipeline_.get(), state); }

  // The frame code of the next frame, or nullopt when none came.
  std::optional<FrameCode> next(GstCaps** caps = nullptr) {
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 5 * GST_SECOND);
    if (s == nullptr) return std::nullopt;
    auto code = readFrameCode(s);
    if (caps) *caps = gst_caps_ref(gst_sample_get_caps(s));
    gst_sample_unref(s);
    return code;
  }

  // Codes of n frames in a row.
  std::vector<long> frames(int n, int camera) {
    std::vector<long> out;
    for (int i = 0; i < n; ++i) {
      auto code = next();
      if (!code) break;
      EXPECT_EQ(code->camera, camera);
      out.push_back(code->frame);
    }
    return out;
  }

  GstMessage* error(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    Ref<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    return gst_bus_timed_pop_filtered(bus.get(), timeout.count() * GST_MSECOND, GST_MESSAGE_ERROR);
  }

 private:
  Ref<GstElement> pipeline_;
  GstElement* source_ = nullptr;
  GstElement* sink_ = nullptr;
  bool linked_ = false;
};

bool consecutive(const std::vector<long>& frames) {
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i] != frames[i - 1] + 1) return false;
  return true;
}

GstCaps* fixed(const GstStructure* s) {
  GstCaps* caps = gst_caps_new_full(gst_structure_copy(s), nullptr);
  gst_structure_fixate_field_nearest_fraction(gst_caps_get_structure(caps, 0), "framerate", 30, 1);
  return gst_caps_fixate(caps);
}

GstCaps* caps(const char* s) { return gst_caps_from_string(s); }

class TestCameras : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void TearDown() override {
    for (int i = 0; i < kCameraCount; ++i) plug(i);
    setStillImage(nullptr);
  }
};

TEST_F(TestCameras, MonitorListsBothCamerasAsV4l2Devices) {
  Monitor monitor;
  ASSERT_TRUE(monitor.started());
  auto cams = monitor.cameras();
  ASSERT_EQ(cams.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    GstDevice* d = cams[i].get();
    EXPECT_EQ(displayName(d), kCameraNames[i]);
    EXPECT_TRUE(gst_device_has_classes(d, "Video/Source"));
    GstStructure* p = gst_device_get_properties(d);
    EXPECT_EQ(text(p, "device.api"), "v4l2");
    EXPECT_FALSE(text(p, "device.path").empty());
    gst_structure_free(p);
  }
  // One camera in GStreamer's own V4L2 naming, one as PipeWire presents it.
  GstStructure* p0 = gst_device_get_properties(cams[0].get());
  GstStructure* p1 = gst_device_get_properties(cams[1].get());
  EXPECT_FALSE(text(p0, "v4l2.device.bus_info").empty());
  EXPECT_FALSE(text(p1, "api.v4l2.cap.bus_info").empty());
  gst_structure_free(p0);
  gst_structure_free(p1);
  EXPECT_NE(identity(cams[0].get()), "");
  EXPECT_NE(identity(cams[0].get()), identity(cams[1].get()));
}

// Each format a camera advertises negotiates as advertised, is live, and
// delivers frames numbered one after another, raw and JPEG alike.
TEST_F(TestCameras, EveryAdvertisedFormatStreamsNumberedFrames) {
  Monitor monitor;
  auto cams = monitor.cameras();
  ASSERT_EQ(cams.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    GstCaps* all = gst_device_get_caps(cams[i].get());
    ASSERT_GT(gst_caps_get_size(all), 2u);
    bool sawJpeg = false, sawRaw = false;
    for (guint k = 0; k < gst_caps_get_size(all); ++k) {
      GstCaps* want = fixed(gst_caps_get_structure(all, k));
      gchar* desc = gst_caps_to_string(want);
      SCOPED_TRACE(std::string(kCameraNames[i]) + ": " + desc);
      g_free(desc);
      const bool jpeg = gst_structure_has_name(gst_caps_get_structure(want, 0), "image/jpeg");
      (jpeg ? sawJpeg : sawRaw) = true;

      Capture capture(cams[i].get(), want);
      ASSERT_TRUE(capture.linked());
      EXPECT_EQ(capture.set(GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
      ASSERT_NE(capture.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
      GstCaps* got = nullptr;
      auto first = capture.next(&got);
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(first->camera, i);
      GstPad* pad = gst_element_get_static_pad(capture.source(), "src");
      GstCaps* negotiated = gst_pad_get_current_caps(pad);
      ASSERT_NE(negotiated, nullptr);
      EXPECT_TRUE(gst_caps_is_subset(negotiated, want)) << gst_caps_to_string(negotiated);
      GstStructure* s = gst_caps_get_structure(got, 0);
      int w = 0, h = 0;
      gst_structure_get_int(s, "width", &w);
      gst_structure_get_int(s, "height", &h);
      int ww = 0, wh = 0;
      gst_structure_get_int(gst_caps_get_structure(want, 0), "width", &ww);
      gst_structure_get_int(gst_caps_get_structure(want, 0), "height", &wh);
      EXPECT_EQ(w, ww);
      EXPECT_EQ(h, wh);
      auto more = capture.frames(2, i);
      more.insert(more.begin(), first->frame);
      EXPECT_EQ(more.size(), 3u);
      EXPECT_TRUE(consecutive(more)) << more[0] << " " << more.back();
      gst_caps_unref(negotiated);
      gst_object_unref(pad);
      gst_caps_unref(got);
      gst_caps_unref(want);
    }
    EXPECT_TRUE(sawJpeg && sawRaw);
    gst_caps_unref(all);
  }
}

// Unplugging ends the camera for the monitor and for its running source, not
// for the other camera; replugging brings it back with the same identity.
TEST_F(TestCameras, UnplugRemovesTheDeviceAndFailsItsRunningSource) {
  Monitor monitor;
  auto cams = monitor.cameras();
  ASSERT_EQ(cams.size(), 2u);
  const std::string id0 = identity(cams[0].get());

  GstCaps* raw = caps("video/x-raw, width=640, height=480, framerate=30/1");
  GstCaps* jpeg = caps("image/jpeg, width=1280, height=720, framerate=30/1");
  Capture first(cams[0].get(), raw);
  Capture second(cams[1].get(), jpeg);
  ASSERT_NE(first.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_NE(second.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(first.frames(2, 0).size(), 2u);
  ASSERT_EQ(second.frames(2, 1).size(), 2u);

  ASSERT_TRUE(unplug(0));
  EXPECT_FALSE(unplug(0));
  auto removed = monitor.next(GST_MESSAGE_DEVICE_REMOVED);
  ASSERT_TRUE(removed);
  EXPECT_EQ(identity(removed.get()), id0);

  GstMessage* error = first.error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(GST_MESSAGE_SRC(error), GST_OBJECT(first.source()));
  GError* err = nullptr;
  gst_message_parse_error(error, &err, nullptr);
  EXPECT_TRUE(g_error_matches(err, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ)) << err->message;
  g_error_free(err);
  gst_message_unref(error);

  EXPECT_TRUE(consecutive(second.frames(3, 1)));
  auto left = monitor.cameras();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(displayName(left[0].get()), kCameraNames[1]);

  // Opening the gone camera fails the way opening a vanished node does.
  {
    Capture stale(cams[0].get(), raw);
    EXPECT_EQ(stale.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstMessage* m = stale.error(std::chrono::milliseconds(500));
    ASSERT_NE(m, nullptr);
    gst_message_parse_error(m, &err, nullptr);
    EXPECT_TRUE(g_error_matches(err, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND)) << err->message;
    g_error_free(err);
    gst_message_unref(m);
  }

  ASSERT_TRUE(plug(0));
  auto added = monitor.next(GST_MESSAGE_DEVICE_ADDED);
  ASSERT_TRUE(added);
  EXPECT_EQ(identity(added.get()), id0);
  EXPECT_EQ(monitor.cameras().size(), 2u);
  Capture again(added.get(), raw);
  ASSERT_NE(again.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto frames = again.frames(2, 0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], 0);

  // The failed source starts again once its camera is back.
  first.set(GST_STATE_NULL);
  ASSERT_NE(first.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(first.frames(2, 0).size(), 2u);
  gst_caps_unref(raw);
  gst_caps_unref(jpeg);
}

TEST_F(TestCameras, UnpluggedCameraIsMissingFromNewListings) {
  ASSERT_TRUE(unplug(0));
  for (bool start : {true, false}) {
    SCOPED_TRACE(start ? "started monitor" : "probing monitor");
    Monitor monitor(start);
    auto cams = monitor.cameras();
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(displayName(cams[0].get()), kCameraNames[1]);
  }
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / v.size();
}

// Mean B, G, R over a square of a BGRA sample.
std::vector<double> meanColour(GstSample* sample, int cx, int cy, int half) {
  GstVideoInfo info;
  gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
  GstVideoFrame frame;
  std::vector<double> out(3, 0);
  if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return out;
  const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  std::vector<std::vector<double>> c(3);
  for (int y = cy - half; y < cy + half; ++y)
    for (int x = cx - half; x < cx + half; ++x)
      for (int k = 0; k < 3; ++k) c[k].push_back(data[y * stride + x * 4 + k]);
  gst_video_frame_unmap(&frame);
  for (int k = 0; k < 3; ++k) out[k] = mean(c[k]);
  return out;
}

// In still-image mode the picture is the image, scaled to the frame height
// and centred, and still carries the frame code.
TEST_F(TestCameras, StillImageReplacesThePattern) {
  setStillImage(kFaceImage);
  Monitor monitor;
  auto cams = monitor.cameras();
  ASSERT_EQ(cams.size(), 2u);

  Ref<GstElement> pipeline(gst_pipeline_new(nullptr));
  GstElement* src = gst_device_create_element(cams[0].get(), nullptr);
  GstElement* rest = gst_parse_bin_from_description(
      "capsfilter caps=video/x-raw,width=1280,height=720,framerate=30/1 ! tee name=t "
      "t. ! queue ! appsink name=raw t. ! queue ! videoconvert ! video/x-raw,format=BGRA ! appsink name=bgra",
      TRUE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, rest, nullptr);
  ASSERT_TRUE(gst_element_link(src, rest));
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Ref<GstElement> rawSink(gst_bin_get_by_name(GST_BIN(rest), "raw"));
  Ref<GstElement> bgraSink(gst_bin_get_by_name(GST_BIN(rest), "bgra"));
  GstSample* raw = gst_app_sink_try_pull_sample(GST_APP_SINK(rawSink.get()), 5 * GST_SECOND);
  GstSample* frame = gst_app_sink_try_pull_sample(GST_APP_SINK(bgraSink.get()), 5 * GST_SECOND);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(frame, nullptr);
  auto code = readFrameCode(raw);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->camera, 0);

  GstSample* image = fv::testing::firstSample(std::string("filesrc location=") + kFaceImage +
                                " ! pngdec ! videoconvert ! video/x-raw,format=BGRA ! appsink name=sink");
  ASSERT_NE(image, nullptr);
  // The 512x512 image spans x 280..1000 of the 1280x720 frame; compare the
  // face (image centre) and check the black side bars.
  auto want = meanColour(image, 256, 180, 20);
  auto got = meanColour(frame, 280 + 256 * 720 / 512, 180 * 720 / 512, 28);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 12.0) << "channel " << k;
  auto bar = meanColour(frame, 140, 360, 40);
  for (int k = 0; k < 3; ++k) EXPECT_LT(bar[k], 24.0);
  gst_sample_unref(image);
  gst_sample_unref(frame);
  gst_sample_unref(raw);
}

}  // namespace
}  // namespace fv::testcams
