// Helpers for tests that use the synthetic cameras of libgstfolvanetest.so.
// The test's environment must carry GST_PLUGIN_PATH=<build>/tests/devices
// (see tests/devices/CMakeLists.txt); gst_init must have run.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/devices/frame_code.h"

namespace fv::testcams {

// The provider's factory name; the monitor lists its cameras in this order.
inline constexpr const char* kProvider = "folvanetestcameras";
inline constexpr const char* kCameraNames[] = {"Folvane Test Camera", "Folvane Test Camera 2"};
inline constexpr int kCameraCount = 2;

// A face for the camera enhancement: from python3-skimage.
inline constexpr const char* kFaceImage = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

inline GstDeviceProvider* provider() {
  GstDeviceProvider* p = gst_device_provider_factory_get_by_name(kProvider);
  if (p == nullptr) g_error("device provider %s not found: is GST_PLUGIN_PATH set to <build>/tests/devices?", kProvider);
  return p;
}

inline bool emit(const char* signal, int camera) {
  GstDeviceProvider* p = provider();
  gboolean changed = FALSE;
  g_signal_emit_by_name(p, signal, static_cast<guint>(camera), &changed);
  gst_object_unref(p);
  return changed;
}

// Unplugs camera `index` (0 or 1): a running monitor gets device-removed and
// every running source of that camera fails with a GST_RESOURCE_ERROR_READ at
// its next frame. False when it was unplugged already.
inline bool unplug(int index) { return emit("unplug", index); }

// Plugs it back in: a running monitor gets device-added with a new device
// carrying the same bus info and card. False when it was plugged already.
inline bool plug(int index) { return emit("plug", index); }

// Both cameras unplugged and plugged back as two nodes of one USB camera:
// one bus info and one display name and card, given as bytes (FV_TEST_CAMERA_NAME
// and FV_TEST_CAMERA_BUS_INFO while they are plugged). A running monitor
// lists them anew.
inline void replugAsOneCamera(const char* name, const char* busInfo) {
  setenv("FV_TEST_CAMERA_NAME", name, 1);
  setenv("FV_TEST_CAMERA_BUS_INFO", busInfo, 1);
  for (int i = 0; i < kCameraCount; ++i) unplug(i);
  for (int i = 0; i < kCameraCount; ++i) plug(i);
  unsetenv("FV_TEST_CAMERA_NAME");
  unsetenv("FV_TEST_CAMERA_BUS_INFO");
}

// The cameras as they are without those variables.
inline void replugAsUsual() {
  for (int i = 0; i < kCameraCount; ++i) unplug(i);
  for (int i = 0; i < kCameraCount; ++i) plug(i);
}

// Card names that drivers cut at 31 bytes (the V4L2 field is 32): between
// characters, and inside one, which GStreamer keeps out of the device's
// properties but not out of its name. Each with the name a listing shows.
struct CutName {
  const char* given;
  const char* shown;
};
inline constexpr CutName kCutCardNames[] = {
    {"Integrated Camera: Integrated C", "Integrated Camera: Integrated C"},
    {"Integrated Camera \xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4 \xE7\xBA",
     "Integrated Camera \xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4 \xEF\xBF\xBD"},
};

// Sources started from now on show this image (scaled to the frame height,
// centred on black) instead of their test pattern; nullptr restores the
// pattern. The frame number and code are drawn either way.
inline void setStillImage(const char* path) {
  GstDeviceProvider* p = provider();
  g_object_set(p, "image", path, nullptr);
  gst_object_unref(p);
}

struct FrameCode {
  int camera;
  long frame;
};

namespace detail {
struct Plane {
  const uint8_t* data;
  int stride;
  int pixel;  // bytes per pixel
  int r, g, b;  // byte offsets for RGB, or r = luma offset and g = -1
};
inline int luma(int x, int y, const void* p) {
  const Plane& pl = *static_cast<const Plane*>(p);
  const uint8_t* px = pl.data + static_cast<ptrdiff_t>(y) * pl.stride + static_cast<ptrdiff_t>(x) * pl.pixel;
  if (pl.g < 0) return px[pl.r];
  return (px[pl.r] * 77 + px[pl.g] * 150 + px[pl.b] * 29) >> 8;
}
inline std::optional<FrameCode> read(int width, int height, const Plane& plane) {
  int camera = 0;
  long frame = 0;
  if (fv_code_read(width, height, luma, &plane, &camera, &frame) != 0) return std::nullopt;
  return FrameCode{camera, frame};
}
}  // namespace detail

// The frame code of a BGRA (or BGRx) picture, e.g. an engine's camera sample.
inline std::optional<FrameCode> readFrameCodeBgra(const uint8_t* data, int width, int height, int stride) {
  return detail::read(width, height, {data, stride, 4, 2, 1, 0});
}

// The frame code of a raw video sample in any 8-bit YUV, gray or RGB format.
inline std::optional<FrameCode> readFrameCode(GstSample* sample) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return std::nullopt;
  if (GST_VIDEO_INFO_COMP_DEPTH(&info, 0) != 8) return std::nullopt;
  if (GST_VIDEO_INFO_IS_RGB(&info) && GST_VIDEO_INFO_N_PLANES(&info) != 1) return std::nullopt;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return std::nullopt;
  detail::Plane plane{};
  if (GST_VIDEO_INFO_IS_RGB(&info)) {
    const uint8_t* base = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    auto offset = [&](int c) {
      return static_cast<int>(static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c)) - base);
    };
    plane = {base, GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0), offset(0),
             offset(1), offset(2)};
  } else {
    plane = {static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, 0)), GST_VIDEO_FRAME_COMP_STRIDE(&frame, 0),
             GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0), 0, -1, -1};
  }
  auto code = detail::read(GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame), plane);
  gst_video_frame_unmap(&frame);
  return code;
}

}  // namespace fv::testcams
