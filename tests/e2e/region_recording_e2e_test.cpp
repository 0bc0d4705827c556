// The region's panels while a recording runs: let through, and left out
// of the screen file.
// GoogleTest before Xlib, whose macros (None, Bool) clash with it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "tests/e2e/region_fixture.hpp"

namespace fv::e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(RegionPanels, TheLockedFrameLetsClicksThrough) {
  value({{"action", "configure"}, {"width", 1280}, {"height", 720}, {"quality", 720},
         {"directory", (dir_ / "videos").string()}});
  const auto [x, y, w, h] = regionUI(value({{"action", "area"}}));
  ASSERT_TRUE(waitFor([&] { return mapped("region-frame"); }));
  const std::string inside = std::to_string(x + w / 3) + " " + std::to_string(y + h / 3);
  clicks();
  xdotool("mousemove " + inside + " click 1");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(clicks(), 0) << "the inside of an editable frame takes the pointer";

  EXPECT_EQ(value({{"action", "start"}})["phase"], "recording");
  xdotool("mousemove " + inside + " click 1");
  EXPECT_TRUE(waitFor([&] { return clicks() > 0; }, 5s));
  // A locked handle too.
  xdotool("mousemove " + std::to_string(x + w) + " " + std::to_string(y + h / 2) + " click 1");
  EXPECT_TRUE(waitFor([&] { return clicks() > 0; }, 5s));
  EXPECT_EQ(value({{"action", "stop"}})["phase"], "saved");
}

// The screen file shows what lies below our panels: where a screenshot has
// a handle inside the region, the recording has the test window's colour.
TEST_F(RegionPanels, RecordingLeavesThePanelsOut) {
  value({{"action", "configure"}, {"width", 1280}, {"height", 720}, {"quality", 720},
         {"directory", (dir_ / "videos").string()}});
  const auto [x, y, w, h] = regionUI(value({{"action", "area"}}));
  ASSERT_TRUE(waitFor([&] { return mapped("region-handle-left"); }));
  // Two pixels inside the left edge, on the handle's grey.
  const int px = x + 2, py = y + h / 2;
  ASSERT_TRUE(waitFor([&] { return near(pixel(px, py), {140, 140, 140}, 2); })) << pixel(px, py);
  ASSERT_EQ(std::system(("import -window root " + (dir_ / "screen.png").string()).c_str()), 0);

  EXPECT_EQ(value({{"action", "start"}})["phase"], "recording");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(value({{"action", "stop"}})["phase"], "saved");
  fs::path movie;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "videos"))
    if (e.path().filename() == "screen.mp4") movie = e.path();
  ASSERT_FALSE(movie.empty());
  // Two by two pixels of a frame a second in, at the same place within the
  // region (even, for the chroma planes).
  const int ox = int(double(px - x) / w * 1280) & ~1, oy = int(double(py - y) / h * 720) & ~1;
  const fs::path raw = dir_ / "frame.rgb";
  const std::string ffmpeg = "ffmpeg -v error -ss 1 -i " + movie.string() + " -frames:v 1 -vf crop=2:2:" +
                             std::to_string(ox) + ":" + std::to_string(oy) + " -f rawvideo -pix_fmt rgb24 -y " +
                             raw.string();
  ASSERT_EQ(std::system(ffmpeg.c_str()), 0);
  const std::string bytes = readFile(raw);
  ASSERT_EQ(bytes.size(), 12u);
  const Rgb got{static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
                static_cast<unsigned char>(bytes[2])};
  EXPECT_TRUE(near(got, {200, 100, 50}, 24)) << got;
}

}  // namespace
}  // namespace fv::e2e
