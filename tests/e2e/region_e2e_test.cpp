// Where the region's panels are, what the handles and the inside do under
// the real pointer, and how they look with and without a compositor.
// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/extensions/Xfixes.h>

#include "tests/e2e/region_fixture.hpp"

namespace fv::e2e {
namespace {

using namespace std::chrono_literals;

const char* kEdges[] = {"left", "right", "top", "bottom", "top-left", "top-right", "bottom-left", "bottom-right"};

TEST_F(RegionThroughFvreq, ShownAroundTheRegionOverOtherClientsWithoutShades) {
  const json s = value({{"action", "area"}});
  const auto [x, y, w, h] = regionUI(s);
  ASSERT_TRUE(waitFor([&] { return mapped("region-frame") && mapped("region-handle-bottom-right"); }));
  auto all = panels();
  auto near1 = [](std::array<int, 4> got, std::array<int, 4> want) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(got[i] - want[i]) > 1) return false;
    return true;
  };
  EXPECT_TRUE(near1(x_->frame(all["region-frame"]), {x - 2, y - 2, w + 4, h + 4}))
      << ::testing::PrintToString(x_->frame(all["region-frame"]));
  EXPECT_TRUE(near1(x_->frame(all["region-handle-right"]), {x + w - 4, y + 12, 8, h - 24}));
  EXPECT_TRUE(near1(x_->frame(all["region-handle-top-left"]), {x - 6, y - 6, 12, 12}));
  EXPECT_TRUE(near1(x_->frame(all["region-handle-bottom"]), {x + 12, y + h - 4, w - 24, 8}));
  for (const char* edge : kEdges) EXPECT_TRUE(mapped(std::string("region-handle-") + edge)) << edge;
  // No compositor: a shade would be black.
  for (const char* side : {"bottom", "top", "left", "right"}) EXPECT_FALSE(mapped(std::string("region-shade-") + side));

  // Stacking: the test window, then the frame, then every handle.
  ASSERT_TRUE(waitFor([&] {
    Display* d = x_->display();
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    std::vector<::Window> order(kids, kids + n);
    if (kids) XFree(kids);
    auto at = [&](::Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    all = panels();
    bool ok = at(testWindow_) < at(all["region-frame"]);
    for (const char* edge : kEdges) ok = ok && at(all["region-frame"]) < at(all[std::string("region-handle-") + edge]);
    return ok;
  }));
}

// The corner cursors as the server shows them over the handles: screen y
// down, so "top-left" falls from the top left and "top-right" rises.
TEST_F(RegionThroughFvreq, CornerHandlesShowTheirDiagonals) {
  int event = 0, error = 0;
  ASSERT_TRUE(XFixesQueryExtension(x_->display(), &event, &error));
  const auto [x, y, w, h] = regionUI(value({{"action", "area"}}));
  ASSERT_TRUE(waitFor([&] { return mapped("region-handle-top-right"); }));
  struct Case {
    const char* edge;
    int cx, cy;
    bool rising;
  };
  const Case cases[] = {{"top-left", x, y, false}, {"top-right", x + w, y, true},
                        {"bottom-left", x, y + h, true}, {"bottom-right", x + w, y + h, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    xdotool("mousemove " + std::to_string(c.cx) + " " + std::to_string(c.cy));
    const int yOn = c.rising ? 12 : 7, yOff = c.rising ? 7 : 12;
    EXPECT_TRUE(waitFor([&] {
      XFixesCursorImage* image = XFixesGetCursorImage(x_->display());
      if (!image) return false;
      auto at = [&](int px, int py) { return std::uint32_t(image->pixels[py * image->width + px]); };
      const bool ok = image->width == 20 && image->height == 20 && image->xhot == 10 && image->yhot == 10 &&
                      (at(7, yOn) >> 24) == 255 && (at(7, yOn) & 0xff) < 100 && (at(7, yOff) >> 24) == 0;
      XFree(image);
      return ok;
    }, 5s));
  }
}

TEST_F(RegionThroughFvreq, HandleAndInsideDragsUnderTheRealPointer) {
  // The default region for 1080 × 1920 on the 1920 × 1080 screen: 650 high.
  json s = value({{"action", "area"}});
  EXPECT_EQ(s["width"], 1080);
  std::array<int, 4> r = regionUI(s);
  int x = r[0], y = r[1], w = r[2], h = r[3];
  ASSERT_TRUE(waitFor([&] { return mapped("region-handle-right"); }));
  xdotool("mousemove " + std::to_string(x + w) + " " + std::to_string(y + h / 2) + " mousedown 1 mousemove_relative 30 0 "
          "mousemove_relative 30 0 mouseup 1");
  ASSERT_TRUE(waitFor([&] { return value({{"action", "status"}})["width"] == 1258; }, 10s))
      << value({{"action", "status"}}).dump();
  s = value({{"action", "status"}});
  EXPECT_EQ(s["height"], 1920);
  EXPECT_EQ(s["phase"], "idle");

  // The inside: 100 right and 50 down on the screen.
  r = regionUI(s);
  x = r[0], y = r[1], w = r[2], h = r[3];
  xdotool("mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) +
          " mousedown 1 mousemove_relative 50 25 mousemove_relative 50 25 mouseup 1");
  ASSERT_TRUE(waitFor([&] { return regionUI(value({{"action", "status"}}))[0] == x + 100; }, 10s));
  EXPECT_EQ(regionUI(value({{"action", "status"}})), (std::array<int, 4>{x + 100, y + 50, w, h}));

  // Against the screen's top left corner: the region reaches it, and its
  // frame, kept on the screen, lies over the region's edge there.
  xdotool("mousemove " + std::to_string(x + 100 + w / 2) + " " + std::to_string(y + 50 + h / 2) +
          " mousedown 1 mousemove 200 100 mousemove 0 0 mouseup 1");
  ASSERT_TRUE(waitFor([&] { return regionUI(value({{"action", "status"}}))[0] == 0; }, 10s));
  EXPECT_EQ(regionUI(value({{"action", "status"}})), (std::array<int, 4>{0, 0, w, h}));
  ASSERT_TRUE(waitFor([&] { return x_->frame(panels()["region-frame"]) == std::array<int, 4>{0, 0, w + 2, h + 2}; }))
      << ::testing::PrintToString(x_->frame(panels()["region-frame"]));
}

TEST_F(RegionThroughFvreq, ShadesAndTranslucencyFollowTheCompositor) {
  const auto [x, y, w, h] = regionUI(value({{"action", "area"}}));
  ASSERT_TRUE(waitFor([&] { return mapped("region-frame"); }));
  // Shaped: the border opaque, the inside showing the test window.
  ASSERT_TRUE(waitFor([&] { return near(pixel(x - 2, y + 9), {204, 204, 204}, 2); }))
      << pixel(x - 2, y + 9);
  EXPECT_TRUE(near(pixel(x + w / 2, y + h / 2), {200, 100, 50}, 2)) << pixel(x + w / 2, y + h / 2);

  startCompositor();
  ASSERT_TRUE(waitFor([&] { return mapped("region-shade-left") && mapped("region-shade-top"); }))
      << "the shades come with the compositor";
  const Rgb dimmed{156, 78, 39};  // 0.78 × the background
  ASSERT_TRUE(waitFor([&] { return near(pixel(x / 2, y + h / 2), dimmed, 3); })) << pixel(x / 2, y + h / 2);
  EXPECT_TRUE(near(pixel(x + w / 2, 5), dimmed, 3)) << pixel(x + w / 2, 5);
  EXPECT_TRUE(near(pixel(x + w / 2, y + h / 2), {200, 100, 50}, 2)) << pixel(x + w / 2, y + h / 2);
  const Rgb border = pixel(x - 2, y + 9);
  EXPECT_GT(border.r, 230) << border;
  EXPECT_GT(border.b, 210) << border;
  // A click on a shade reaches the test window.
  clicks();
  xdotool("mousemove " + std::to_string(x / 2) + " " + std::to_string(y + h / 2) + " click 1");
  EXPECT_TRUE(waitFor([&] { return clicks() > 0; }, 5s));

  compositor_.stop();
  compositor_ = Child();
  ASSERT_TRUE(waitFor([&] { return !mapped("region-shade-left"); })) << "the shades leave with the compositor";
  ASSERT_TRUE(waitFor([&] { return near(pixel(x - 2, y + 9), {204, 204, 204}, 2); }))
      << pixel(x - 2, y + 9);
  EXPECT_TRUE(near(pixel(x / 2, y + h / 2), {200, 100, 50}, 2)) << pixel(x / 2, y + h / 2);
}

}  // namespace
}  // namespace fv::e2e
