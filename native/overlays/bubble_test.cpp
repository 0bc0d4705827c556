// The camera bubble's layout rules and its painting, on an image in memory.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "native/overlays/bubble_layout.hpp"
#include "native/overlays/bubble_painter.hpp"
#include "platform/desktop/testing/rect_printing.hpp"

namespace fv {

namespace {

const Rect kVisible{0, 0, 1440, 875};

TEST(BubbleLayout, FirstPlaceAndSettingsButton) {
  const Rect first = initialBubbleFrame(kVisible);
  // The first place is 24 in from the right and from minY: 1440 − 24 − 224 = 1192.
  EXPECT_EQ(first, (Rect{1192, 24, 224, 126}));
  // The button is 36 square, 44 in from the right (8 of margin plus its own 36) and 6 from minY,
  // so 224 − 44 = 180.
  EXPECT_EQ(bubbleGearFrame({first.width, first.height}), (Rect{180, 6, 36, 36}));
  // A frame away from the origin moves the place with it: 1440 + 1920 − 24 − 224 = 3112, and 100 +
  // 24 = 124.
  EXPECT_EQ(initialBubbleFrame({1440, 100, 1920, 1000}), (Rect{3112, 124, 224, 126}));
  EXPECT_EQ(bubbleGearFrame({1280, 720}), (Rect{1236, 6, 36, 36}));
}

// A round bubble keeps its settings button at the corner; where the window
// is cut to its shape (no compositor), the shape holds the whole button as
// well as the ellipse, and leaves the other corners out.
TEST(BubbleLayout, ARoundBubblesShapeHoldsItsSettingsButtonAtTheCorner) {
  // A round size, the first place's size and the 120 by 80 minimum are used, so the button's
  // corner meets ellipses of each proportion.
  for (const Size size : {Size{126, 126}, Size{224, 126}, Size{120, 80}}) {
    SCOPED_TRACE(::testing::PrintToString(size));
    const Rect g = bubbleGearFrame(size);
    EXPECT_EQ(g, (Rect{size.width - 44, 6, 36, 36}));
    const int w = int(size.width), h = int(size.height);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(mask);
    // Without antialiasing, each mask byte is either 0 or full, so the in-or-out test below has no
    // partial edge pixels to judge.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    bubbleWindowShape(cr, size, true);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    auto in = [&](int x, int y) { return data[y * stride + x] != 0; };
    int gearOut = 0;
    // Counts every pixel of the button's rectangle that the shape leaves out; none may be left
    // out.
    for (int y = int(g.minY()); y < int(g.maxY()); ++y)
      for (int x = int(g.minX()); x < int(g.maxX()); ++x) gearOut += in(x, y) ? 0 : 1;
    EXPECT_EQ(gearOut, 0) << "pixels of the button cut off";
    EXPECT_TRUE(in(w / 2, h / 2));
    // The three corners away from the button, one pixel in from the edges, must stay outside the
    // shape.
    EXPECT_FALSE(in(1, 1));
    EXPECT_FALSE(in(1, h - 2));
    EXPECT_FALSE(in(w - 2, h - 2));
    cairo_surface_destroy(mask);
  }
}

TEST(BubbleLayout, ShapeAndPlaceFollowTheLayout) {
  const Rect small{1192, 24, 224, 126}, region{100, 100, 640, 360};
  struct Case {
    BubbleLayout layout;
    BubbleShape shape;
    bool overlaysVisible;
    Rect region;
    bool circular;
    Rect frame;
  } cases[] = {
      {BubbleLayout::small, BubbleShape::circle, true, region, true, small},
      {BubbleLayout::small, BubbleShape::square, true, region, false, small},
      {BubbleLayout::fill, BubbleShape::circle, true, region, false, region},
      {BubbleLayout::fill, BubbleShape::square, true, region, false, region},
      // Filling a hidden or unplaced region: the small frame, still not round.
      {BubbleLayout::fill, BubbleShape::circle, false, region, false, small},
      {BubbleLayout::fill, BubbleShape::square, true, Rect{}, false, small},
  };
  for (const Case& c : cases) {
    PreviewSettings p;
    p.previewLayout = c.layout;
    p.previewShape = c.shape;
    p.previewRect = small;
    CaptureRegion capture{c.overlaysVisible, c.region};
    SCOPED_TRACE(std::string(bubbleLayoutWords(c.layout)) + " " + std::string(bubbleShapeWords(c.shape)));
    // Only the small layout with the circle shape is round. A bubble that fills a region keeps
    // square corners whatever the shape.
    EXPECT_EQ(bubbleIsCircular(p), c.circular);
    EXPECT_EQ(shownBubbleFrame(p, capture), c.frame);
  }
}

TEST(BubbleLayout, DragsStayEightPointsInside) {
  struct Case {
    Point origin;
    Size size;
    Rect expected;
  } cases[] = {
      {{500, 300}, {224, 126}, {500, 300, 224, 126}},
      {{-100, 800}, {224, 126}, {8, 741, 224, 126}},
      {{1400, -50}, {224, 126}, {1208, 8, 224, 126}},
      // A bubble below the minimum grows to it.
      {{500, 300}, {60, 40}, {500, 300, 120, 80}},
  };
  // For example, (−100, 800) is pushed to x = 8 and y = 875 − 8 − 126 = 741, and (1400, −50) to x
  // = 1440 − 8 − 224 = 1208 and y = 8.
  for (const Case& c : cases) EXPECT_EQ(draggedBubble(c.origin, c.size, kVisible), c.expected);
}

TEST(BubbleLayout, CornerResizesKeepTheProportionsAndTheMinimum) {
  const Rect atPress{1000, 100, 224, 126};
  struct Case {
    const char* edge;
    Point delta;
  } cases[] = {{"bottom-left", {400, 400}}, {"top-right", {-300, -10}}, {"top-left", {50, -200}},
               {"bottom-right", {-40, 30}}, {"top-right", {100, 20}},   {"bottom-left", {-3000, -3000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    // Each drag, inward or outward, including one far past the screen, must leave a frame at least
    // 120 by 80. The frame must keep the proportion it had at the press and stay 8 points inside.
    const Rect r = resizedBubble(atPress, c.edge, c.delta, kVisible);
    EXPECT_GE(r.width, 120 - 1e-9);
    EXPECT_GE(r.height, 80 - 1e-9);
    EXPECT_NEAR(r.width / r.height, 224.0 / 126.0, 1e-9);
    EXPECT_TRUE(kVisible.insetBy(8).contains(r));
  }
  // Shrinking stops at the height's minimum, the larger of the two scales.
  EXPECT_NEAR(resizedBubble(atPress, "bottom-left", {400, 400}, kVisible).height, 80, 1e-9);
  // A side changes one dimension.
  EXPECT_EQ(resizedBubble(atPress, "left", {-100, 0}, kVisible), (Rect{900, 100, 324, 126}));
}

// A BGRx frame of four upright bars: red, green, blue, white.
Sample colourBars(int width, int height) {
  // Rows are packed with no padding, width × 4 bytes each, which is the stride the caps give for
  // BGRx.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(width) * height * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // Each bar is given as its bytes in BGRx order, blue first.
  const guint8 bars[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::memcpy(map.data + (y * width + x) * 4, bars[x * 4 / width], 4);
  gst_buffer_unmap(buffer, &map);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, nullptr);
  return Sample::adopt(SampleKind::camera, buffer, caps, {});
}

struct Pixel {
  int r, g, b, a;
};
Pixel pixelAt(cairo_surface_t* image, int x, int y) {
  // ARGB32 pixels are native-order 32-bit words, so on a little-endian machine the bytes run blue,
  // green, red, alpha.
  const auto* p = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + x * 4;
  return {p[2], p[1], p[0], p[3]};
}
char colourAt(cairo_surface_t* image, int x, int y) {
  const Pixel p = pixelAt(image, x, y);
  // '.' marks a pixel not fully opaque, either outside the shape or on its antialiased edge. 'K'
  // is an empty bubble's black, and '?' is a blend such as a bar boundary.
  if (p.a < 250) return '.';
  if (p.r > 200 && p.g > 200 && p.b > 200) return 'W';
  if (p.r > 200 && p.g < 60 && p.b < 60) return 'R';
  if (p.g > 200 && p.r < 60 && p.b < 60) return 'G';
  if (p.b > 200 && p.r < 60 && p.g < 60) return 'B';
  if (p.r < 30 && p.g < 30 && p.b < 30) return 'K';
  return '?';
}
// The colour in the middle of each quarter of the middle row.
std::string bars(cairo_surface_t* image) {
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  std::string out;
  // For a width of 64 the probes fall at x = 8, 24, 40 and 56.
  for (int i = 0; i < 4; ++i) out += colourAt(image, w * (2 * i + 1) / 8, h / 2);
  return out;
}

class BubblePainting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  BubblePainter painter;
};

TEST_F(BubblePainting, BarsInOrderAndReversedWhenMirrored) {
  const Sample frame = colourBars(128, 72);
  // 128 by 72 into 64 by 36 scales by max(64/128, 36/72) = 0.5, so the whole frame shows with
  // nothing cut.
  ASSERT_TRUE(painter.paint(frame, {64, 36}, 1, false, false));
  EXPECT_EQ(bars(painter.image()), "RGBW");
  ASSERT_TRUE(painter.paint(frame, {64, 36}, 1, false, true));
  EXPECT_EQ(bars(painter.image()), "WBGR");
}

TEST_F(BubblePainting, FillsKeepingTheAspectAndCutsTheOverflow) {
  // 16:9 into a square at the frame's own height: each bar stays 32 pixels
  // wide, and only the inner ends of red and white are left.
  ASSERT_TRUE(painter.paint(colourBars(128, 72), {72, 72}, 1, false, false));
  cairo_surface_t* image = painter.image();
  std::string row;
  // Here the scale is max(72/128, 72/72) = 1 and the 128-pixel picture is centred in 72, spanning
  // x = −28 to 100. So red covers 0–3, green 4–35, blue 36–67 and white 68–71.
  for (int x = 0; x < 72; ++x) row += colourAt(image, x, 36);
  EXPECT_EQ(std::count(row.begin(), row.end(), 'G'), 32) << row;
  EXPECT_EQ(std::count(row.begin(), row.end(), 'B'), 32) << row;
  EXPECT_EQ(row.front(), 'R');
  EXPECT_EQ(row.back(), 'W');
  // A picture narrower than the bubble: the top and bottom are cut instead.
  ASSERT_TRUE(painter.paint(colourBars(128, 72), {256, 36}, 1, false, false));
  // Here the scale is max(256/128, 36/72) = 2, so the bars are 64 wide and fill the 256 width
  // exactly.
  EXPECT_EQ(bars(painter.image()), "RGBW");
  EXPECT_EQ(cairo_image_surface_get_width(painter.image()), 256);
}

TEST_F(BubblePainting, TheShapeLeavesItsCornersClear) {
  struct Case {
    bool circular;
    Point probe;
    char expected;
  } cases[] = {
      {false, {0, 0}, '.'}, {false, {5, 5}, 'R'},   {false, {65, 30}, 'W'}, {false, {79, 79}, '.'},
      {true, {0, 0}, '.'},  {true, {5, 5}, '.'},    {true, {40, 2}, 'B'},   {true, {2, 40}, 'R'},
      {true, {77, 77}, '.'}, {true, {74, 40}, 'W'},
  };
  // An 80-pixel frame makes bars 20 wide: red 0–19, green 20–39, blue 40–59 and white 60–79.
  const Sample frame = colourBars(80, 80);
  // The point (5, 5) lies inside the 12-point rounded corner, about 9.9 from that corner circle's
  // centre at (12, 12).
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.circular ? "circle" : "rounded") + " at " + std::to_string(int(c.probe.x)) + "," +
                 std::to_string(int(c.probe.y)));
    ASSERT_TRUE(painter.paint(frame, {80, 80}, 1, c.circular, false));
    EXPECT_EQ(colourAt(painter.image(), int(c.probe.x), int(c.probe.y)), c.expected);
  }
  // The black fill goes through the same circular mask, so the middle is 'K' and the corner stays
  // clear.
  painter.paintEmpty({80, 80}, 1, true);
  EXPECT_EQ(colourAt(painter.image(), 40, 40), 'K');
  EXPECT_EQ(colourAt(painter.image(), 3, 3), '.');
  EXPECT_EQ(colourAt(painter.image(), 74, 40), 'K');
  // Each picture replaces the last whole, the shape's edge included.
  ASSERT_TRUE(painter.paint(frame, {80, 80}, 1, false, false));
  // The point (79, 40) lay on the circle's edge in the empty picture; the rectangle's picture
  // covers it fully.
  EXPECT_EQ(colourAt(painter.image(), 79, 40), 'W');
  EXPECT_EQ(colourAt(painter.image(), 5, 5), 'R');
  EXPECT_EQ(colourAt(painter.image(), 1, 1), '.');
}

TEST_F(BubblePainting, PaintsInDevicePixels) {
  // At device scale 2, the 64 by 36 bubble is 128 by 72 device pixels, so there is one device
  // pixel per frame pixel.
  ASSERT_TRUE(painter.paint(colourBars(128, 72), {64, 36}, 2, false, false));
  EXPECT_EQ(cairo_image_surface_get_width(painter.image()), 128);
  EXPECT_EQ(cairo_image_surface_get_height(painter.image()), 72);
  EXPECT_EQ(bars(painter.image()), "RGBW");
}

TEST_F(BubblePainting, FramesItCannotReadPaintNothing) {
  ASSERT_TRUE(painter.paint(colourBars(64, 36), {64, 36}, 1, false, false));
  // The I420 buffer is sized correctly for its format, so it is refused for the format alone.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 64 * 36 * 3 / 2, nullptr);
  GstCaps* i420 = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, 64,
                                      "height", G_TYPE_INT, 36, nullptr);
  EXPECT_FALSE(painter.paint(Sample::adopt(SampleKind::camera, buffer, i420, {}), {64, 36}, 1, false, true));
  // Caps that promise more than the buffer holds.
  GstBuffer* shortBuffer = gst_buffer_new_allocate(nullptr, 64 * 4, nullptr);
  // This buffer holds 256 bytes, but 64 by 36 BGRx needs 256 × 35 + 256 = 9216, so the size check
  // refuses it.
  GstCaps* bgrx = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, 64,
                                      "height", G_TYPE_INT, 36, nullptr);
  EXPECT_FALSE(painter.paint(Sample::adopt(SampleKind::camera, shortBuffer, bgrx, {}), {64, 36}, 1, false, true));
  EXPECT_FALSE(painter.paint(Sample(), {64, 36}, 1, false, true));
  // The last good picture stays.
  EXPECT_EQ(bars(painter.image()), "RGBW");
}

}  // namespace
}  // namespace fv
