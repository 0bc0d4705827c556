// A machine without an OpenCL driver: the test runs with an empty folder of
// drivers (OCL_ICD_VENDORS).
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "native/capture/enhancement/beauty_error.hpp"
#include "native/capture/enhancement/beauty_processor.hpp"
#include "native/capture/enhancement/beauty_renderer.hpp"
#include "platform/media/media.hpp"

namespace fv {
namespace {

TEST(WithoutOpenCL, TheEnhancementIsUnavailableOnceAndFramesPass) {
  try {
    BeautyRenderer renderer;
    FAIL() << "made a renderer without a driver";
  } catch (const BeautyError& e) {
    EXPECT_STREQ(e.what(), "OpenCL 不可用");
  }

  initMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, 1280, 720);
  const Sample frame = Sample::adopt(SampleKind::camera, gst_buffer_new_allocate(nullptr, info.size, nullptr),
                                     gst_video_info_to_caps(&info), {});
  BeautyProcessor processor;
  BeautySettings on;
  on.enabled = true;
  on.front = 1;
  processor.change(on);
  std::vector<std::string> thrown;
  // The face model still loads beside the failing driver: slow on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thrown.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      EXPECT_EQ(processor.process(frame).buffer(), frame.buffer());
    } catch (const std::exception& e) {
      thrown.push_back(e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(thrown, std::vector<std::string>{"OpenCL 不可用"});
  EXPECT_EQ(processor.process(frame).buffer(), frame.buffer());
}

}  // namespace
}  // namespace fv
