/*
 * Checks the quality levels, their long edges and the scaled even output sizes, including unknown
 * levels and very thin frames.
 */
#include "recording_quality.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fv {
namespace {

TEST(RecordingQuality, LevelsAndLongEdges) {
  EXPECT_EQ(std::vector<int>(RecordingQuality::levels.begin(), RecordingQuality::levels.end()),
            (std::vector<int>{720, 1080, 1440, 2160}));
  EXPECT_EQ(RecordingQuality::longEdge(720), 1280);
  EXPECT_EQ(RecordingQuality::longEdge(1080), 1920);
  EXPECT_EQ(RecordingQuality::longEdge(1440), 2560);
  EXPECT_EQ(RecordingQuality::longEdge(2160), 3840);
  // Any number that is not a level, 0 included, falls back to 1920.
  EXPECT_EQ(RecordingQuality::longEdge(999), 1920);
  EXPECT_EQ(RecordingQuality::longEdge(0), 1920);
}

TEST(RecordingQuality, Dimensions) {
  struct Row {
    int width, height, quality, outWidth, outHeight;
  };
  // 1080 × 1350 at 720 scales by 1280/1350, giving 1024 × 1280. 3840 × 240 scales by 1/3, giving a
  // short side of 80. In 3840 × 2 the short side becomes 0.67, its half rounds to 0, and the floor
  // of 2 applies.
  const Row rows[] = {
      {1080, 1920, 1080, 1080, 1920},
      {1080, 1920, 720, 720, 1280},
      {1080, 1920, 2160, 2160, 3840},
      {1920, 1080, 1440, 2560, 1440},
      {1080, 1350, 720, 1024, 1280},
      {1042, 2560, 720, 522, 1280},  // 260.5 rounds away from zero
      {1920, 1080, 999, 1920, 1080},  // not a level: the 1080 sizes
      {1080, 1920, 999, 1080, 1920},
      {3840, 240, 720, 1280, 80},
      {3840, 2, 720, 1280, 2},  // never below 2
      {240, 240, 2160, 3840, 3840},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " at " << r.quality);
    auto [w, h] = RecordingQuality::dimensions(r.width, r.height, r.quality);
    EXPECT_EQ(w, r.outWidth);
    EXPECT_EQ(h, r.outHeight);
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(h % 2, 0);
  }
}

}  // namespace
}  // namespace fv
