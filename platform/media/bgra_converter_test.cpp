// Camera formats made BGRA, against GStreamer's own converter on the same
// frames.
#include "bgra_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "media.hpp"
#include "testing/media_testing.hpp"

namespace fv {
namespace {

namespace ft = fv::testing;

// One frame of videotestsrc's picture in the caps given; with `reference`,
// made BGRA by videoconvert.
GstSample* frame(const std::string& caps, bool reference, const std::string& picture = "pattern=smpte") {
  return ft::firstSample("videotestsrc num-buffers=1 " + picture + " ! " + caps +
                         (reference ? " ! videoconvert dither=none ! video/x-raw,format=BGRA" : "") +
                         " ! appsink name=sink sync=false");
}

// libyuv's fixed-point coefficients land within a few levels of
// GStreamer's; a wrong matrix is 11 levels off on saturated red and moves a
// sixth of the colour bars' values by more than 16.
struct Difference {
  double mean = 1e9;
  double far = 1;  // the share of channel values more than 16 apart
};

Difference compare(GstSample* a, GstSample* b) {
  GstVideoInfo ia, ib;
  if (!gst_video_info_from_caps(&ia, gst_sample_get_caps(a)) || !gst_video_info_from_caps(&ib, gst_sample_get_caps(b)))
    return {};
  EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&ia), GST_VIDEO_FORMAT_BGRA);
  EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&ia), GST_VIDEO_INFO_WIDTH(&ib));
  EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&ia), GST_VIDEO_INFO_HEIGHT(&ib));
  GstVideoFrame fa, fb;
  if (!gst_video_frame_map(&fa, &ia, gst_sample_get_buffer(a), GST_MAP_READ)) return {};
  if (!gst_video_frame_map(&fb, &ib, gst_sample_get_buffer(b), GST_MAP_READ)) {
    gst_video_frame_unmap(&fa);
    return {};
  }
  double sum = 0;
  long far = 0, count = 0;
  for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&ia); ++y) {
    auto* ra =
        static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&fa, 0)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&fa, 0);
    auto* rb =
        static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&fb, 0)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&fb, 0);
    for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&ia); ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(int(ra[x * 4 + ch]) - int(rb[x * 4 + ch]));
        sum += d;
        far += d > 16;
        ++count;
      }
  }
  gst_video_frame_unmap(&fb);
  gst_video_frame_unmap(&fa);
  return {sum / double(count), double(far) / double(count)};
}

TEST(BgraConverter, MatchesGStreamersConverterForEachCameraFormat) {
  initMedia();
  const struct Case {
    const char* format;
    const char* colorimetry;
    int width, height;
  } cases[] = {
      // clang-format off
      {"YUY2", "bt709", 1280, 720},  // a webcam's usual HD format
      {"YUY2", "bt601", 640, 480},
      {"YUY2", "bt601", 321, 181},   // an odd width: the last pixel has chroma of its own
      {"UYVY", "bt709", 320, 180},
      {"I420", "bt601", 640, 360},
      {"I420", "bt709", 322, 182},   // rows that are not a multiple of 4 bytes of chroma
      {"I420", "jpeg", 640, 480},    // full range, as decoded JPEG frames come
      {"NV12", "bt709", 1280, 720},
      {"NV12", "bt2020", 640, 360},
      // clang-format on
  };
  for (const Case& c : cases) {
    const std::string caps = std::string("video/x-raw,format=") + c.format + ",width=" + std::to_string(c.width) +
                             ",height=" + std::to_string(c.height) + ",colorimetry=" + c.colorimetry;
    for (const char* picture : {"pattern=smpte", "pattern=solid-color foreground-color=0xffe02020"}) {
      SCOPED_TRACE(caps + " " + picture);
      GstSample* input = frame(caps, false, picture);
      GstSample* expected = frame(caps, true, picture);
      ASSERT_TRUE(input && expected);
      GST_BUFFER_PTS(gst_sample_get_buffer(input)) = 123 * GST_MSECOND;
      GST_BUFFER_DURATION(gst_sample_get_buffer(input)) = 33 * GST_MSECOND;
      BgraConverter converter;
      for (int round = 0; round < 2; ++round) {  // the second from the kept set-up
        GstSample* made = converter.convert(input);
        ASSERT_NE(made, nullptr);
        const Difference d = compare(made, expected);
        EXPECT_LT(d.mean, 5.0);
        EXPECT_LT(d.far, 0.05);
        GstBuffer* buffer = gst_sample_get_buffer(made);
        EXPECT_EQ(GST_BUFFER_PTS(buffer), 123 * GST_MSECOND);
        EXPECT_EQ(GST_BUFFER_DURATION(buffer), 33 * GST_MSECOND);
        EXPECT_EQ(gst_sample_get_segment(made)->format, gst_sample_get_segment(input)->format);
        gst_sample_unref(made);
      }
      gst_sample_unref(expected);
      gst_sample_unref(input);
    }
  }
}

TEST(BgraConverter, PassesBgraAndRefusesWhatItCannotConvert) {
  initMedia();
  BgraConverter converter;
  GstSample* bgra = frame("video/x-raw,format=BGRA,width=64,height=48", false);
  ASSERT_NE(bgra, nullptr);
  GstSample* same = converter.convert(bgra);
  EXPECT_EQ(same, bgra);
  if (same) gst_sample_unref(same);
  for (const char* format : {"RGB", "GRAY8", "v210"}) {
    SCOPED_TRACE(format);
    GstSample* other = frame(std::string("video/x-raw,format=") + format + ",width=64,height=48", false);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(converter.convert(other), nullptr);
    gst_sample_unref(other);
  }
  // And it takes BGRA again after them.
  same = converter.convert(bgra);
  EXPECT_EQ(same, bgra);
  if (same) gst_sample_unref(same);
  gst_sample_unref(bgra);
}

}  // namespace
}  // namespace fv
