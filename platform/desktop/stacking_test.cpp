// Where the stacking pass puts the panels, and the drawn corner cursors.
#include <cairo.h>
#include <gtest/gtest.h>

#include "cursors.hpp"
#include "stacking.hpp"

namespace fv::stacking {

void PrintTo(const Move& m, std::ostream* os) {
  *os << m.window << (m.above ? " above " : " below ") << (m.sibling ? std::to_string(*m.sibling) : "top");
}

namespace {

struct Case {
  const char* name;
  std::vector<std::uint32_t> children;  // bottom to top
  std::vector<std::uint32_t> panels;
  std::vector<std::uint32_t> ours;
  std::vector<Move> moves;
  Carried carried = {};
};

// Windows: 1, 2 foreign; 10, 11, 12 panels (shade, frame, handle); 20, 21
// ours; 30, 31 panels carried above one of ours.
TEST(Stacking, PanelsGoBelowOurLowestWindowOrOnTopOrAboveTheWindowCarryingThem) {
  const Case cases[] = {
      {"in order below our window", {1, 10, 11, 12, 20, 2}, {10, 11, 12}, {20}, {}},
      {"in order on top without one", {1, 2, 10, 11, 12}, {10, 11, 12}, {}, {}},
      {"a foreign window in between", {10, 1, 11, 12, 20}, {10, 11, 12}, {20},
       {{12, 20}, {11, 12}, {10, 11}}},
      {"our window shown under them", {10, 11, 12, 20, 2, 21}, {10, 11, 12}, {21, 20}, {}},
      {"below the lowest of ours", {1, 20, 10, 11, 12, 21}, {10, 11, 12}, {20, 21},
       {{12, 20}, {11, 12}, {10, 11}}},
      {"swapped layers", {11, 10, 12, 20}, {10, 11, 12}, {20}, {{12, 20}, {11, 12}, {10, 11}}},
      {"a foreign window raised over them", {10, 11, 12, 2}, {10, 11, 12}, {},
       {{12, std::nullopt}, {11, 12}, {10, 11}}},
      {"our window at the bottom", {20, 10, 11}, {10, 11}, {20}, {{11, 20}, {10, 11}}},
      {"no panel shown", {1, 20}, {}, {20}, {}},
      {"carried in order above their window", {10, 11, 20, 30, 31, 2}, {10, 11}, {20}, {}, {20, {30, 31}}},
      {"carried on top of the window on top", {1, 10, 20, 30}, {10}, {20}, {}, {20, {30}}},
      {"the window raised over what it carries", {10, 30, 31, 20}, {10}, {20},
       {{10, 20}, {30, 20, true}, {31, 30, true}}, {20, {30, 31}}},
      {"carried above a higher window of ours", {10, 20, 30, 2, 21}, {10}, {20, 21},
       {{30, 21, true}}, {21, {30}}},
      {"a foreign window between carried panels", {10, 20, 30, 1, 31}, {10}, {20},
       {{30, 20, true}, {31, 30, true}}, {20, {30, 31}}},
      {"only carried panels shown", {1, 20, 30, 2}, {}, {20}, {}, {20, {30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(movesFor(c.children, c.panels, c.ours, c.carried), c.moves);
  }
}

}  // namespace
}  // namespace fv::stacking

namespace fv {
namespace {

// A pixel of the image: alpha and red, 0 to 255.
std::pair<int, int> pixel(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  const auto argb = reinterpret_cast<const std::uint32_t*>(row)[x];
  return {int(argb >> 24), int((argb >> 16) & 0xff)};
}

// Seen on the screen (y down) the rising diagonal runs from the bottom left
// to the top right; black inside its white edge.
TEST(DiagonalCursor, RisesOrFallsAsSeenOnTheScreen) {
  for (bool rising : {true, false}) {
    SCOPED_TRACE(rising ? "rising" : "falling");
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kDiagonalCursorSize, kDiagonalCursorSize);
    cairo_t* cr = cairo_create(image);
    drawDiagonalCursor(cr, rising);
    cairo_destroy(cr);
    // x 7.5 meets the diagonal at screen y 12.5 when rising, 7.5 when falling.
    const auto onLine = pixel(image, 7, rising ? 12 : 7);
    const auto offLine = pixel(image, 7, rising ? 7 : 12);
    EXPECT_EQ(onLine.first, 255);
    EXPECT_LT(onLine.second, 100);
    EXPECT_EQ(offLine.first, 0);
    // The arrow heads lie in the corners the diagonal ends in.
    EXPECT_GT(pixel(image, 4, rising ? 13 : 6).first, 0);
    EXPECT_EQ(pixel(image, 4, rising ? 6 : 13).first, 0);
    // The centre is the hot spot, on the line either way.
    EXPECT_EQ(pixel(image, 10, 10).first, 255);
    cairo_surface_destroy(image);
  }
}

}  // namespace
}  // namespace fv
