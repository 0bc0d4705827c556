// The processor on a real face (python3-skimage's astronaut, filling the
// height of a 1280 × 720 frame as the test camera shows it) with the real
// face model and this machine's OpenCL driver.
#include "beauty_processor.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/media/media.hpp"
#include "tests/devices/test_cameras.hpp"

namespace fv {
namespace {

using namespace std::chrono_literals;
constexpr int kW = 1280, kH = 720;

struct Picture {
  std::vector<std::uint8_t> bytes;  // BGRA, kW × kH
  const std::uint8_t* at(int x, int y) const { return bytes.data() + (std::size_t(y) * kW + std::size_t(x)) * 4; }
  double luma(int x, int y) const {
    const std::uint8_t* p = at(x, y);
    return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
  }
  // Mean and variance of the luma over a square patch.
  std::pair<double, double> patch(int cx, int cy, int half = 8) const {
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = cy - half; y < cy + half; ++y)
      for (int x = cx - half; x < cx + half; ++x, ++n) {
        const double l = luma(x, y);
        sum += l;
        squares += l * l;
      }
    const double mean = sum / n;
    return {mean, squares / n - mean * mean};
  }
  // The mean squared difference of each pixel's luma from its four
  // neighbours': the fine grain of a patch.
  double grain(int cx, int cy, int half = 8) const {
    double sum = 0;
    int n = 0;
    for (int y = cy - half; y < cy + half; ++y)
      for (int x = cx - half; x < cx + half; ++x, ++n) {
        const double d = 4 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) - luma(x, y + 1);
        sum += d * d;
      }
    return sum / n;
  }
  bool samePatch(const Picture& other, int cx, int cy, int half = 8) const {
    for (int y = cy - half; y < cy + half; ++y)
      if (std::memcmp(at(cx - half, y), other.at(cx - half, y), std::size_t(half) * 8) != 0) return false;
    return true;
  }
  vision::BgraView view() const { return {bytes.data(), kW, kH, kW * 4}; }
};

Picture pictureOf(const Sample& frame) {
  Picture p;
  p.bytes.resize(gst_buffer_get_size(frame.buffer()));
  gst_buffer_extract(frame.buffer(), 0, p.bytes.data(), p.bytes.size());
  return p;
}

Sample sampleOf(const Picture& picture) {
  initMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, kW, kH);
  GstBuffer* buffer = gst_buffer_new_memdup(picture.bytes.data(), picture.bytes.size());
  return Sample::adopt(SampleKind::camera, buffer, gst_video_info_to_caps(&info), {});
}

// The astronaut scaled to the frame's height, centred on black.
Picture astronaut() {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(testcams::kFaceImage, &error);
  EXPECT_NE(image, nullptr) << (error ? error->message : "");
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, kH, kH, GDK_INTERP_BILINEAR);
  Picture p;
  p.bytes.assign(std::size_t(kW) * kH * 4, 0);
  const int channels = gdk_pixbuf_get_n_channels(scaled), stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_get_pixels(scaled);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kH; ++x) {
      const guchar* s = pixels + y * stride + x * channels;
      std::uint8_t* d = p.bytes.data() + (std::size_t(y) * kW + std::size_t(x + (kW - kH) / 2)) * 4;
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
  for (std::size_t i = 3; i < p.bytes.size(); i += 4) p.bytes[i] = 255;
  g_object_unref(scaled);
  g_object_unref(image);
  return p;
}

BeautySettings only(float BeautySettings::*strength) {
  BeautySettings s;
  s.enabled = true;
  s.*strength = 1;
  return s;
}

class BeautyProcessorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    face_ = new Picture(astronaut());
    faces_ = new vision::FaceLandmarks();
  }
  static void TearDownTestSuite() {
    delete faces_;
    delete face_;
  }

  // The astronaut's face as the model finds it on the unprocessed frame.
  static vision::Face found(const Picture& picture) {
    faces_->reset();
    auto list = faces_->analyze(picture.view());
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? vision::Face{} : list.front();
  }

  // Frames pass unchanged while the model and the kernel are prepared;
  // then the first enhanced one.
  static Sample firstEnhanced(BeautyProcessor& processor, const Sample& input) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      Sample out = processor.process(input);
      if (out.buffer() != input.buffer()) return out;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "never enhanced";
    return input;
  }

  static Picture* face_;
  static vision::FaceLandmarks* faces_;
};
Picture* BeautyProcessorTest::face_ = nullptr;
vision::FaceLandmarks* BeautyProcessorTest::faces_ = nullptr;

TEST_F(BeautyProcessorTest, FindsTheOneFaceWithItsLandmarks) {
  const vision::Face face = found(*face_);
  ASSERT_EQ(face.landmarks.size(), 68u);
  // Somewhere in the picture's upper half, the size of a face.
  EXPECT_GT(face.box.x, 280);
  EXPECT_LT(face.box.x + face.box.width, 1000);
  EXPECT_LT(face.box.y + face.box.height / 2, 360);
  EXPECT_GT(face.box.width, 120);
  EXPECT_LT(face.box.width, 400);
  for (const vision::PointF& p : face.contour()) EXPECT_NEAR(p.x, face.box.x + face.box.width / 2, face.box.width);
  // The eyes on either side, above the mouth.
  const auto mean = [](const std::vector<vision::PointF>& points) {
    vision::PointF m;
    for (auto p : points) m.x += p.x / float(points.size()), m.y += p.y / float(points.size());
    return m;
  };
  EXPECT_LT(mean(face.leftEye()).x, mean(face.rightEye()).x);
  EXPECT_LT(mean(face.leftEye()).y, mean(face.outerLips()).y);
}

TEST_F(BeautyProcessorTest, SmoothingSoftensTheSkin) {
  const vision::Face face = found(*face_);
  BeautyProcessor processor;
  processor.change(only(&BeautySettings::smoothing));
  const Picture out = pictureOf(firstEnhanced(processor, sampleOf(*face_)));
  // A cheek, between the eye and the jaw.
  const int cx = int((face.landmarks[36].x + face.landmarks[3].x) / 2), cy = int((face.landmarks[41].y + face.landmarks[3].y) / 2);
  const double before = face_->grain(cx, cy), after = out.grain(cx, cy);
  EXPECT_LT(after, before * 0.5) << "grain " << before << " → " << after;
  EXPECT_NEAR(out.patch(cx, cy).first, face_->patch(cx, cy).first, 3);
  // The eyes stay sharp.
  EXPECT_TRUE(out.samePatch(*face_, int(face.landmarks[37].x), int(face.landmarks[37].y), 2));
}

TEST_F(BeautyProcessorTest, SlimmingMovesTheJawInward) {
  const vision::Face before = found(*face_);
  BeautyProcessor processor;
  processor.change(only(&BeautySettings::slim));
  const vision::Face after = found(pictureOf(firstEnhanced(processor, sampleOf(*face_))));
  ASSERT_EQ(after.landmarks.size(), 68u);
  auto moved = [&](int first, int last) {
    float sum = 0;
    for (int i = first; i <= last; ++i) sum += after.landmarks[std::size_t(i)].x - before.landmarks[std::size_t(i)].x;
    return sum / float(last - first + 1);
  };
  // The frame's left side moves right, its right side left.
  EXPECT_GT(moved(3, 5), 1.5f);
  EXPECT_LT(moved(11, 13), -1.5f);
  // The nose stays.
  EXPECT_NEAR(after.landmarks[30].x, before.landmarks[30].x, 1.5f);
}

TEST_F(BeautyProcessorTest, LightBrightensTheFaceAndNothingFarFromIt) {
  const vision::Face face = found(*face_);
  BeautyProcessor processor;
  processor.change(only(&BeautySettings::front));
  const Picture out = pictureOf(firstEnhanced(processor, sampleOf(*face_)));
  const int cx = int(face.box.x + face.box.width / 2), cy = int(face.box.y + face.box.height / 2);
  EXPECT_GT(out.patch(cx, cy).first, face_->patch(cx, cy).first + 10);
  // The shoulder below the face, the black border.
  EXPECT_TRUE(out.samePatch(*face_, cx, 680));
  EXPECT_TRUE(out.samePatch(*face_, 100, 100));
}

TEST_F(BeautyProcessorTest, WithoutAnythingToDoTheInputItselfComesBack) {
  BeautyProcessor processor;
  const Sample input = sampleOf(*face_);
  BeautySettings on = only(&BeautySettings::front);
  processor.change(on);
  firstEnhanced(processor, input);
  EXPECT_TRUE(processor.oldParameters);

  BeautySettings off = on;
  off.enabled = false;
  BeautySettings zero;
  zero.enabled = true;
  for (const BeautySettings& settings : {off, zero}) {
    processor.change(on);
    EXPECT_NE(processor.process(input).buffer(), input.buffer());
    processor.settings = settings;
    EXPECT_EQ(processor.process(input).buffer(), input.buffer());
    EXPECT_FALSE(processor.oldParameters);
  }

  // A face that left: its box is followed until the next search.
  processor.change(on);
  EXPECT_NE(processor.process(input).buffer(), input.buffer());
  Picture grey;
  grey.bytes.assign(std::size_t(kW) * kH * 4, 128);
  const Sample empty = sampleOf(grey);
  Sample out;
  for (int i = 0; i < vision::FaceLandmarks::kSearchInterval; ++i) out = processor.process(empty);
  EXPECT_EQ(out.buffer(), empty.buffer());
  EXPECT_FALSE(processor.oldParameters);
}

TEST_F(BeautyProcessorTest, AFailedPreparationIsThrownOnceAndTriedAgainAfterAChange) {
  BeautyProcessor processor(BeautyProcessor::Options{"/nonexistent/shape_predictor.dat"});
  processor.change(only(&BeautySettings::front));
  const Sample input = sampleOf(*face_);
  auto throwsWithin = [&](std::chrono::seconds limit) -> std::string {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        // Until the failure is known the frames pass as they came.
        EXPECT_EQ(processor.process(input).buffer(), input.buffer());
      } catch (const std::exception& e) {
        return e.what();
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  };
  EXPECT_NE(throwsWithin(60s), "");
  // Not again for each frame: they pass.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(processor.process(input).buffer(), input.buffer());
  EXPECT_FALSE(processor.prepared());
  processor.change(only(&BeautySettings::front));
  EXPECT_NE(throwsWithin(60s), "");
}

}  // namespace
}  // namespace fv
