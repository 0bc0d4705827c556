// The kernel on this machine's OpenCL driver (PoCL), on flat 1280 × 720
// frames with parameter vectors made by hand.
#include "beauty_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>

#include "platform/media/media.hpp"

namespace fv {
namespace {

// Pixels indexes rows width × 4 bytes apart.
constexpr int kW = 1280, kH = 720;

// A BGRA frame whose pixel (x, y) is grey level(x, y).
Sample frame(int width, int height, const std::function<std::uint8_t(int, int)>& level) {
  // Rows are written at the plane stride from the video info; blue, green and red get the same
  // level, and alpha is opaque.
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
  // The green byte stands for the grey level; it is used only on frames written with equal B, G
  // and R.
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
  // Vector 0 holds the frame size, the smoothing strength and no slimming, and vector 1 a square
  // face box centred on (cx, cy). The eyes and mouth sit at (−1000, −1000) with unit radii, so
  // their masks are zero on every frame pixel. Vector 5 marks a face with the given front light,
  // no cheeks and no left light; vector 6 has no right light.
  return {{float(kW), float(kH), smoothing, 0},
          {cx - size / 2, cy - size / 2, size, size},
          {-1000, -1000, 1, 1},
          {-1000, -1000, 1, 1},
          {-1000, -1000, 1, 1},
          {front, 1, 0, 0},
          {0, 0, 0, 0}};
}

// Byte to linear light with a 2.2 power, the curve the reference uses; e.g. byte 117 gives about
// 0.18.
double toLinear(double byte) { return std::pow(byte / 255.0, 2.2); }


// The effects per pixel in doubles, straight from their definition, over a
// frame's bytes: what the kernel's every shortcut must agree with.
class Reference {
 public:
  // Keeps a reference to the input pixels, so they must outlive the Reference.
  Reference(const Pixels& in, int width, int height, const BeautyParameters& p)
      : in_(in), w_(width), h_(height), p_(p) {}

  struct Rgb {
    double r, g, b;
  };

  // Cheek shifts move the sample point along x first; smoothing then acts on the shifted sample,
  // and light acts on the smoothed colour.
  Rgb pixel(int gx, int gy) const {
    const auto& p = p_;
    double qx = gx + 0.5, qy = gy + 0.5;
    double offset = 0;
    // Each cheek adds its shift weighted by (1 − d²)², with d the distance in cheek radii: the
    // full shift at the centre, none from one radius out.
    for (int i = 0; i < int(p[5].z); ++i) {
      const BeautyVector c = p[std::size_t(7 + i)];
      const double d = std::hypot(qx - c.x, qy - c.y) / std::max(double(c.w), 1.0);
      const double w = std::max(0.0, 1 - d * d);
      offset += c.z * w * w;
    }
    qx += offset;
    const Rgb o = sample(qx, qy);
    Rgb colour = o;
    const BeautyVector f = p[1];
    if (p[5].y > 0 && p[0].z > 0) {
      // The smoothing weight is the face ellipse with the eye and mouth ellipses cut out, so the
      // eyes and mouth stay sharp.
      const double amount = ellipse(qx, qy, f.x + f.z * 0.5, f.y + f.w * 0.48, f.z * 0.48, f.w * 0.52) *
                            (1 - ellipse(qx, qy, p[2].x, p[2].y, p[2].z, p[2].w)) *
                            (1 - ellipse(qx, qy, p[3].x, p[3].y, p[3].z, p[3].w)) *
                            (1 - ellipse(qx, qy, p[4].x, p[4].y, p[4].z, p[4].w));
      if (amount > 0.001) {
        const double step = std::max(1.0, f.z / 100.0);
        Rgb sum{0, 0, 0};
        double total = 0;
        for (int y = -2; y <= 2; ++y)
          for (int x = -2; x <= 2; ++x) {
            const Rgb s = sample(qx + x * step, qy + y * step);
            const double d2 = sq(s.r - o.r) + sq(s.g - o.g) + sq(s.b - o.b);
            // Bilateral weights: a Gaussian on the tap's offset in steps times one on the colour
            // distance from the centre sample, so taps across a large colour jump barely mix.
            const double w = std::exp(-(x * x + y * y) / 5.0 - d2 / 0.018);
            sum = {sum.r + s.r * w, sum.g + s.g * w, sum.b + s.b * w};
            total += w;
          }
        // t mixes toward the filtered colour, at most 0.85 of the way at full strength; the floor
        // on total guards against a zero sum.
        const double t = amount * p[0].z * 0.85, k = 1 / std::max(total, 0.0001);
        colour = {o.r + (sum.r * k - o.r) * t, o.g + (sum.g * k - o.g) * t, o.b + (sum.b * k - o.b) * t};
      }
    }
    const double front = p[5].x, left = p[5].w, right = p[6].x;
    if (p[5].y > 0 && (front > 0 || left > 0 || right > 0)) {
      // Position relative to the light's ellipse, 0.55 of the face width by 0.60 of its height;
      // the unit floor lets a face of no size divide by 1.
      const double rx = (qx - (f.x + f.z * 0.5)) / (std::max(double(f.z), 1.0) * 0.55);
      const double ry = (qy - (f.y + f.w * 0.5)) / (std::max(double(f.w), 1.0) * 0.60);
      // Full inside 0.72 of the ellipse and fading to nothing at 1.05, the radius changedBox uses.
      const double region = 1 - smoothstep(0.72, 1.05, std::hypot(rx, ry));
      // The left light weighs more on the image's left (negative rx) and the right light on its
      // right, each between 0.12 and 1 of its strength.
      const double total = front + left * std::clamp(0.60 - 0.65 * rx, 0.12, 1.0) +
                           right * std::clamp(0.60 + 0.65 * rx, 0.12, 1.0);
      // The total saturates toward 1.6 and is trimmed by up to 12 % on the lower half of the face.
      const double amount = 1.6 * (1 - std::exp(-total / 1.6)) * region * (1 - 0.12 * std::clamp(ry, 0.0, 1.0));
      const double lr = std::pow(std::max(colour.r, 0.0), 2.2), lg = std::pow(std::max(colour.g, 0.0), 2.2),
                   lb = std::pow(std::max(colour.b, 0.0), 2.2);
      // Rec. 709 luma of the linear colour; brighter pixels get less gain, up to 60 % less once
      // the luma passes 0.9.
      const double y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
      const double gain = std::pow(2.0, amount * 1.15 * (1 - 0.6 * smoothstep(0.4, 0.9, y)));
      // l·g / (1 + l·(g − 1)) keeps 0 at 0 and 1 at 1 and raises everything between, so white
      // never clips; the result goes back through the 1/2.2 power.
      auto lift = [&](double l) { return std::pow(std::max(l * gain / (1 + l * (gain - 1)), 0.0), 1 / 2.2); };
      colour = {lift(lr), lift(lg), lift(lb)};
    }
    return colour;
  }

 private:
  static double sq(double v) { return v * v; }
  static double smoothstep(double a, double b, double v) {
    const double t = std::clamp((v - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
  }
  // 1 inside three quarters of the radii, 0 outside them and smooth between; radii below 1 count
  // as 1.
  static double ellipse(double qx, double qy, double cx, double cy, double rx, double ry) {
    return 1 - smoothstep(0.75, 1.0, std::hypot((qx - cx) / std::max(rx, 1.0), (qy - cy) / std::max(ry, 1.0)));
  }
  // Edge pixels repeat past the frame; the BGRA bytes are returned as RGB in 0..1.
  Rgb texel(int x, int y) const {
    const std::uint8_t* t = in_.at(std::clamp(x, 0, w_ - 1), std::clamp(y, 0, h_ - 1));
    return {t[2] / 255.0, t[1] / 255.0, t[0] / 255.0};
  }
  // Bilinear at texel centres i + 0.5, clamped to the edge.
  Rgb sample(double qx, double qy) const {
    // The half-pixel shift puts integer coordinates on texel centres; e.g. qx = 10.5 reads texel
    // 10 alone, and qx = 11 mixes texels 10 and 11 evenly.
    const double tx = qx - 0.5, ty = qy - 0.5;
    const int x = int(std::floor(tx)), y = int(std::floor(ty));
    const double ax = tx - x, ay = ty - y;
    const Rgb a = texel(x, y), b = texel(x + 1, y), c = texel(x, y + 1), d = texel(x + 1, y + 1);
    auto mix = [&](double pa, double pb, double pc, double pd) {
      const double top = pa + (pb - pa) * ax, bottom = pc + (pd - pc) * ax;
      return top + (bottom - top) * ay;
    };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b)};
  }

  const Pixels& in_;
  int w_, h_;
  BeautyParameters p_;
};

// A colourful frame with soft shading and hard edges.
Sample texture() {
  initMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, kW, kH);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = map.data + (std::size_t(y) * kW + std::size_t(x)) * 4;
      // Every fifth cell of a 37 × 23 grid gets a hard green stripe; the other values vary
      // smoothly within 60..220, so no byte wraps.
      const bool stripe = (x / 37 + y / 23) % 5 == 0;
      p[0] = std::uint8_t(120 + 60 * std::sin(x / 9.0) * std::cos(y / 13.0));
      p[1] = std::uint8_t(stripe ? 230 : 110 + 50 * std::sin((x + y) / 17.0));
      p[2] = std::uint8_t(140 + 80 * std::cos(x / 21.0 - y / 7.0));
      p[3] = 255;
    }
  gst_buffer_unmap(buffer, &map);
  return Sample::adopt(SampleKind::camera, buffer, gst_video_info_to_caps(&info), {});
}

class BeautyRendererTest : public ::testing::Test {
 protected:
  // One renderer serves the whole suite, so the device, program and kernels are made once and the
  // pool carries over between tests.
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
  // Traced for 117: linear 0.18, luma below 0.4 so no roll-off, gain ≈ 1.81, and lift 0.18 × 1.81
  // / (1 + 0.18 × 0.81) ≈ 0.284. Under the lift curve white stays at 1 and black at 0.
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
  // A gradient that wraps around, so any byte that moves or goes missing shows in the comparison.
  const Sample input = frame(kW, kH, [](int x, int y) { return std::uint8_t((x * 7 + y * 3) & 0xff); });
  const Pixels in = pixels(input.buffer(), kW);
  // No cheeks, no strength: nothing is drawn.
  BeautyParameters still = face(640, 360, 250, 0, 0);
  BufferPtr out = renderer_->render(input, still);
  // Even with nothing to do, the renderer hands back its own pooled buffer rather than the
  // input's.
  EXPECT_NE(out.get(), input.buffer());
  EXPECT_EQ(pixels(out.get(), kW).bytes, in.bytes);
  EXPECT_TRUE(changedBox(still, kW, kH).empty());

  // Cheeks that shift nothing change nothing either.
  still[5].z = 2;
  // changedBox skips discs with a shift of 0, so these add nothing to the box.
  still.push_back({600, 400, 0, 60});
  still.push_back({680, 400, 0, 60});
  EXPECT_TRUE(changedBox(still, kW, kH).empty());
  EXPECT_EQ(pixels(renderer_->render(input, still).get(), kW).bytes, in.bytes);
}

// The smoothing window is 5 × 5 taps, max(1, face width / 100) pixels apart:
// of the pixels left of a thin line, those a tap lands on take some of it.
TEST_F(BeautyRendererTest, SmoothingTapsAreOnePixelApartForSmallFacesAndThreeFor300) {
  constexpr int kLine = 640;
  // A single column brighter than the grey around it; only pixels with a tap landing on it can
  // brighten.
  const Sample input = frame(kW, kH, [](int x, int) { return std::uint8_t(x == kLine ? 142 : 128); });
  struct Case {
    float faceWidth;
    std::vector<int> reached, missed;  // distances left of the line
  };
  // At width 80 the step is 1, so taps reach 1 and 2 pixels and distances 3 and 4 stay untouched.
  // At width 300 the step is 3, so distance 3 takes some of the line, while 1, 2, 4, 5 and 7 fall
  // between or beyond the taps.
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
  // The same size twice, so the second buffer comes from the same pool.
  BufferPtr first = renderer_->render(big, face(640, 360, 200, 0, 1));
  BufferPtr second = renderer_->render(big, face(640, 360, 200, 0, 1));
  ASSERT_NE(first->pool, nullptr);
  EXPECT_EQ(first->pool, second->pool);
  EXPECT_EQ(renderer_->width(), kW);

  const Sample small = frame(640, 360, [](int, int) { return std::uint8_t(100); });
  // Half the size, so setup replaces the pool and the new buffers hold 640 × 360 BGRA pixels.
  BufferPtr third = renderer_->render(small, face(320, 180, 100, 0, 1));
  EXPECT_NE(third->pool, first->pool);
  EXPECT_EQ(gst_buffer_get_size(third.get()), std::size_t(640 * 360 * 4));
  EXPECT_EQ(renderer_->width(), 640);
  EXPECT_EQ(renderer_->height(), 360);
  EXPECT_GT(pixels(third.get(), 640).grey(320, 180), 100);
}


// Every effect at once, with cheeks, for a face in the middle and for one
// cut by the frame's corner: the kernel agrees with the definition within a
// level, and nothing outside its box moves.
TEST_F(BeautyRendererTest, AgreesWithTheDefinitionEverywhere) {
  const Sample input = texture();
  const Pixels in = pixels(input.buffer(), kW);
  // Turns on slimming, front light 0.5, left 0.7 and right 0.3, and appends the given cheeks with
  // their count in p[5].z.
  auto withCheeks = [](BeautyParameters p, std::vector<BeautyVector> cheeks) {
    p[0].w = 1;
    p[5] = {0.5f, 1, float(cheeks.size()), 0.7f};
    p[6].x = 0.3f;
    for (const BeautyVector& c : cheeks) p.push_back(c);
    return p;
  };
  // Three cheeks, two shifting in opposite directions and one lower down; the eyes and mouth are
  // placed so their cut-outs fall on the face.
  BeautyParameters middle = withCheeks(face(641, 357, 263, 1, 0), {{545, 400, -9, 63}, {738, 400, 9, 63}, {560, 450, -6, 63}});
  middle[2] = {585, 330, 50, 31};
  middle[3] = {697, 330, 50, 31};
  middle[4] = {641, 440, 71, 34};
  // A face whose box starts at (−80, −90), so the frame's top-left corner cuts it and changedBox
  // has to clamp.
  BeautyParameters corner = withCheeks(face(40, 30, 240, 1, 0), {{2, 60, -8, 58}, {150, 60, 8, 58}});
  corner[4] = {40, 120, 65, 31};
  // A face of no size: its light still has a pixel to divide by.
  BeautyParameters none = face(400.5f, 300.5f, 0, 1, 1);
  struct Case {
    const char* name;
    BeautyParameters p;
    int changes;  // at least
  };
  // Minimum counts of changed pixels, so a kernel that drew nothing cannot pass.
  for (const Case& c : {Case{"middle", middle, 10000}, Case{"corner", corner, 5000}, Case{"no_size", none, 1}}) {
    SCOPED_TRACE(c.name);
    const BeautyParameters& p = c.p;
    BufferPtr out = renderer_->render(input, p);
    const Pixels got = pixels(out.get(), kW);
    const Reference reference(in, kW, kH, p);
    // For the face of no size, smoothing and light centred on (400.5, 300.5) with unit radii give
    // the box {398, 298, 5, 5}.
    const PixelBox box = changedBox(p, kW, kH);
    ASSERT_FALSE(box.empty());
    int far = 0, worst = 0, changed = 0, outside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A 16-pixel band around the box is also compared with the reference; beyond it the output
        // must equal the input byte for byte, alpha included.
        const bool near = x >= box.x - 16 && x < box.x + box.width + 16 && y >= box.y - 16 && y < box.y + box.height + 16;
        const std::uint8_t* g = got.at(x, y);
        const std::uint8_t* i = in.at(x, y);
        if (!near) {
          outside += std::memcmp(g, i, 4) != 0;
          continue;
        }
        const Reference::Rgb want = reference.pixel(x, y);
        // Reordered to BGR to match the byte order of the frames.
        const double expected[3] = {want.b, want.g, want.r};
        for (int c = 0; c < 3; ++c) {
          const int e = int(std::lround(std::clamp(expected[c], 0.0, 1.0) * 255));
          const int d = std::abs(int(g[c]) - e);
          worst = std::max(worst, d);
          // One level of difference is allowed for rounding; far counts anything larger.
          far += d > 1;
          // The definition changes nothing outside the box either.
          const bool inBox = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
          // Checks changedBox itself: where it says nothing changes, the definition must reproduce
          // the input bytes.
          if (!inBox) EXPECT_EQ(e, i[c]) << x << "," << y;
        }
        // Alpha is left out of the change count.
        changed += std::memcmp(g, i, 3) != 0;
      }
    EXPECT_EQ(far, 0) << "worst difference " << worst;
    EXPECT_EQ(outside, 0);
    EXPECT_GE(changed, c.changes);
  }
}

}  // namespace
}  // namespace fv
