// The kernel on this machine's OpenCL driver (PoCL), on flat 1280 × 720
// frames with parameter vectors made by hand.
#include "beauty_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "platform/media/media.hpp"

namespace fv {
namespace {

constexpr int kW = 1280, kH = 720;

// A BGRA frame whose pixel (x, y) is grey level(x, y).
Sample frame(int width, int height, const std::function<std::uint8_t(int, int)>& level) {
  initMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, guint(width), guint(height));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = map.data + std::size_t(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + std::size_t(x) * 4;
      p[0] = p[1] = p[2] = level(x, y);
      p[3] = 255;
    }
  gst_buffer_unmap(buffer, &map);
  return Sample::adopt(SampleKind::camera, buffer, gst_video_info_to_caps(&info), {});
}

Sample flat(std::uint8_t level) {
  return frame(kW, kH, [level](int, int) { return level; });
}

struct Pixels {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  const std::uint8_t* at(int x, int y) const { return bytes.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
  int grey(int x, int y) const { return at(x, y)[1]; }
};

Pixels pixels(GstBuffer* buffer, int width) {
  Pixels p;
  p.width = width;
  p.bytes.resize(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, p.bytes.data(), p.bytes.size());
  return p;
}

// A face of `size` pixels with its centre at (cx, cy), eyes and mouth far
// away, no cheeks; the strengths as given.
BeautyParameters face(float cx, float cy, float size, float smoothing, float front) {
  return {{float(kW), float(kH), smoothing, 0},
          {cx - size / 2, cy - size / 2, size, size},
          {-1000, -1000, 1, 1},
          {-1000, -1000, 1, 1},
          {-1000, -1000, 1, 1},
          {front, 1, 0, 0},
          {0, 0, 0, 0}};
}

double toLinear(double byte) { return std::pow(byte / 255.0, 2.2); }

class BeautyRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { renderer_ = new BeautyRenderer(); }
  static void TearDownTestSuite() {
    delete renderer_;
    renderer_ = nullptr;
  }
  static BeautyRenderer* renderer_;
};
BeautyRenderer* BeautyRendererTest::renderer_ = nullptr;

// Front light 1 alone at the face centre: amount 1.6 (1 − e^(−1/1.6)) ≈ 0.744,
// a gain of 2^(0.744 × 1.15) ≈ 1.81 for dark colours, highlights rolled off.
TEST_F(BeautyRendererTest, FrontLightLiftsMidGreyAndKeepsWhite) {
  struct Case {
    std::uint8_t in;
    double linearOut;
  };
  for (const Case c : {Case{117, 0.284}, Case{255, 1.0}, Case{0, 0.0}}) {
    SCOPED_TRACE(int(c.in));
    const Sample input = flat(c.in);
    BufferPtr out = renderer_->render(input, face(640, 360, 200, 0, 1));
    const Pixels got = pixels(out.get(), kW);
    EXPECT_NEAR(toLinear(got.grey(640, 360)), c.linearOut, 0.004);
    // Far outside the face: as it came.
    EXPECT_EQ(got.grey(20, 20), c.in);
    EXPECT_EQ(got.at(640, 360)[3], 255);
  }
  // 0.18 in linear light is byte 117.
  EXPECT_NEAR(toLinear(117), 0.18, 0.001);
}

TEST_F(BeautyRendererTest, NothingToDoGivesTheSamePictureInANewBuffer) {
  const Sample input = frame(kW, kH, [](int x, int y) { return std::uint8_t((x * 7 + y * 3) & 0xff); });
  const Pixels in = pixels(input.buffer(), kW);
  // No cheeks, no strength: nothing is drawn.
  BeautyParameters still = face(640, 360, 250, 0, 0);
  BufferPtr out = renderer_->render(input, still);
  EXPECT_NE(out.get(), input.buffer());
  EXPECT_EQ(pixels(out.get(), kW).bytes, in.bytes);
  EXPECT_TRUE(changedBox(still, kW, kH).empty());

  // Cheeks that shift nothing change nothing either.
  still[5].z = 2;
  still.push_back({600, 400, 0, 60});
  still.push_back({680, 400, 0, 60});
  EXPECT_TRUE(changedBox(still, kW, kH).empty());
  EXPECT_EQ(pixels(renderer_->render(input, still).get(), kW).bytes, in.bytes);
}

// The smoothing window is 5 × 5 taps, max(1, face width / 100) pixels apart:
// of the pixels left of a thin line, those a tap lands on take some of it.
TEST_F(BeautyRendererTest, SmoothingTapsAreOnePixelApartForSmallFacesAndThreeFor300) {
  constexpr int kLine = 640;
  const Sample input = frame(kW, kH, [](int x, int) { return std::uint8_t(x == kLine ? 142 : 128); });
  struct Case {
    float faceWidth;
    std::vector<int> reached, missed;  // distances left of the line
  };
  for (const Case& c : {Case{80, {1}, {3, 4}}, Case{300, {3}, {1, 2, 4, 5, 7}}}) {
    SCOPED_TRACE(c.faceWidth);
    BufferPtr out = renderer_->render(input, face(kLine, 360, c.faceWidth, 1, 0));
    const Pixels got = pixels(out.get(), kW);
    for (int d : c.reached) EXPECT_GT(got.grey(kLine - d, 360), 128) << d;
    for (int d : c.missed) EXPECT_EQ(got.grey(kLine - d, 360), 128) << d;
  }
}

TEST_F(BeautyRendererTest, ANewFrameSizeGetsANewPool) {
  const Sample big = flat(100);
  BufferPtr first = renderer_->render(big, face(640, 360, 200, 0, 1));
  BufferPtr second = renderer_->render(big, face(640, 360, 200, 0, 1));
  ASSERT_NE(first->pool, nullptr);
  EXPECT_EQ(first->pool, second->pool);
  EXPECT_EQ(renderer_->width(), kW);

  const Sample small = frame(640, 360, [](int, int) { return std::uint8_t(100); });
  BufferPtr third = renderer_->render(small, face(320, 180, 100, 0, 1));
  EXPECT_NE(third->pool, first->pool);
  EXPECT_EQ(gst_buffer_get_size(third.get()), std::size_t(640 * 360 * 4));
  EXPECT_EQ(renderer_->width(), 640);
  EXPECT_EQ(renderer_->height(), 360);
  EXPECT_GT(pixels(third.get(), 640).grey(320, 180), 100);
}

}  // namespace
}  // namespace fv
