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

TEST(BgraConverter, CoveringSizeKeepsTheAspectWithEvenSidesAndNeverGrows) {
  const struct Case {
    VideoSize frame, cover, expected;
  } cases[] = {
      // clang-format off
      {{1280, 720}, {224, 126}, {224, 126}},    // the bubble over a 16:9 camera
      {{1280, 720}, {200, 200}, {356, 200}},    // a square bubble: the height decides, the width rounds up to even
      {{640, 480}, {120, 200}, {268, 200}},
      {{1280, 720}, {1280, 720}, {1280, 720}},  // as large as the frame: the frame's own size
      {{1280, 720}, {2000, 300}, {1280, 720}},  // wider than the frame
      {{1280, 720}, {1279, 10}, {1280, 720}},   // even rounding would reach the frame's width
      {{321, 181}, {100, 40}, {100, 58}},       // an odd frame: even sides all the same
      {{1280, 720}, {0, 126}, {1280, 720}},     // no cover
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height) + " over " +
                 std::to_string(c.cover.width) + "x" + std::to_string(c.cover.height));
    EXPECT_EQ(coveringSize(c.frame, c.cover), c.expected);
  }
}

// Each format scaled in its own layout shows what its whole BGRA frame
// scaled the same way shows; on smooth pictures that is also what
// GStreamer's own scaler and converter show.
TEST(BgraConverter, ScalesDownToCoverInEachFormatAsItsWholeFrameScales) {
  initMedia();
  const struct Case {
    const char* format;
    int width, height;
  } cases[] = {{"YUY2", 1280, 720}, {"UYVY", 640, 480}, {"I420", 1280, 720},
               {"NV12", 640, 360},  {"BGRA", 1280, 720}, {"YUY2", 322, 182}};
  const VideoSize cover{224, 126};
  for (const Case& c : cases) {
    const std::string caps = std::string("video/x-raw,format=") + c.format + ",width=" + std::to_string(c.width) +
                             ",height=" + std::to_string(c.height) + ",colorimetry=bt601";
    const VideoSize size = coveringSize({c.width, c.height}, cover);
    for (const char* picture : {"pattern=smpte", "pattern=gradient", "pattern=solid-color foreground-color=0xffe02020"}) {
      SCOPED_TRACE(caps + " " + picture);
      GstSample* input = frame(caps, false, picture);
      ASSERT_NE(input, nullptr);
      GST_BUFFER_PTS(gst_sample_get_buffer(input)) = 123 * GST_MSECOND;
      BgraConverter converter, scaler;
      GstSample* whole = converter.convert(input);
      ASSERT_NE(whole, nullptr);
      GstSample* wholeScaled = scaler.convert(whole, cover);
      ASSERT_NE(wholeScaled, nullptr);
      for (int round = 0; round < 2; ++round) {
        GstSample* made = converter.convert(input, cover);
        ASSERT_NE(made, nullptr);
        // The bars' edges fall between other samples where a packed pair
        // of pixels is scaled as one.
        const bool edges = std::string(picture) == "pattern=smpte";
        const Difference d = compare(made, wholeScaled);
        EXPECT_LT(d.mean, edges ? 5.0 : 1.0);
        EXPECT_LT(d.far, edges ? 0.06 : 0.005);
        EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(made)), 123 * GST_MSECOND);
        gst_sample_unref(made);
      }
      if (std::string(picture) != "pattern=smpte") {
        GstSample* expected = ft::firstSample(
            "videotestsrc num-buffers=1 " + std::string(picture) + " ! " + caps +
            " ! videoscale method=bilinear ! video/x-raw,width=" + std::to_string(size.width) + ",height=" +
            std::to_string(size.height) + " ! videoconvert dither=none ! video/x-raw,format=BGRA ! appsink name=sink");
        ASSERT_NE(expected, nullptr);
        const Difference d = compare(wholeScaled, expected);
        EXPECT_LT(d.mean, 3.0);
        EXPECT_LT(d.far, 0.01);
        gst_sample_unref(expected);
      }
      // Without a cover again, the whole frame.
      GstSample* again = converter.convert(input);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(compare(again, whole).mean, 0);
      gst_sample_unref(again);
      gst_sample_unref(wholeScaled);
      gst_sample_unref(whole);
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
