// The enhancement's rules without a device: the settings' reading rule, the
// choice of the face, the parameter vectors of a face and their blending
// from one frame to the next.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native/capture/enhancement/beauty_processor.hpp"

namespace fv {
namespace {

using vision::BoxF;
using vision::Face;
using vision::PointF;

// ---- settings ------------------------------------------------------------

TEST(BeautySettings, ReadsThePercentForm) {
  // Used by the not_finite_or_null case: ±infinity, like null and a boolean, leaves every setting
  // at its default, just as an empty object does.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json percent;
    BeautySettings expected;
  };
  // Expected values list enabled, smoothing, slim, front, left, right. Percents are divided by 100
  // and clamped to 0…1, so smoothing 150 gives 1, slim −5 gives 0, left 40 gives 0.4 and front
  // 12.5 gives 0.125. A string such as "40" gives 0, and enabled is true only for the JSON boolean
  // true, not for 1.
  const Case cases[] = {
      {"empty", Json::object(), {}},
      {"not_an_object", Json::array({1, 2}), {}},
      {"clamped_and_zeroed",
       {{"enabled", true}, {"smoothing", 150}, {"slim", -5}, {"front", "40"}, {"left", 40}, {"right", 100}},
       {true, 1, 0, 0, 0.4f, 1}},
      {"enabled_only_as_a_boolean", {{"enabled", 1}, {"smoothing", 50}}, {false, 0.5f, 0, 0, 0, 0}},
      {"not_finite_or_null", {{"smoothing", inf}, {"slim", -inf}, {"front", nullptr}, {"left", true}}, {}},
      {"fractions_kept", {{"enabled", true}, {"front", 12.5}}, {true, 0, 0, 0.125f, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BeautySettings read = BeautySettings::fromJson(c.percent);
    EXPECT_EQ(read, c.expected);
    // The percent form reads back as the same settings.
    EXPECT_EQ(BeautySettings::fromJson(read.json()), read);
  }
  // 35 percent is stored as the float 0.35, which is not exact, so writing it back gives only
  // about 35.0; hence the tolerance.
  EXPECT_NEAR(BeautySettings::fromJson({{"smoothing", 35}}).json()["smoothing"].get<double>(), 35.0, 1e-4);
}

// Enabled with every strength at zero does not apply, and neither does disabled with front at 100.
// Enabled with right at 1 percent (0.01) does.
TEST(BeautySettings, AppliesWhenOnWithSomeStrength) {
  EXPECT_FALSE(BeautySettings::fromJson({{"enabled", true}}).applies());
  EXPECT_FALSE(BeautySettings::fromJson({{"enabled", false}, {"front", 100}}).applies());
  EXPECT_TRUE(BeautySettings::fromJson({{"enabled", true}, {"right", 1}}).applies());
}

// ---- the face ---------------------------------------------------------------

Face box(float x, float y, float w, float h) { return Face{{x, y, w, h}, {}, 0}; }

// largestFace gives the index of the box with the largest area, or nullopt when there are no
// faces. On a tie the earlier box stays, so only a strictly larger area takes over.
TEST(LargestFace, TheFirstOfTheLargestBoxes) {
  struct Case {
    const char* name;
    std::vector<Face> faces;
    std::optional<std::size_t> chosen;
  };
  // 100×100 and 50×200 are both 10000, so index 0 stays, while 101×100 = 10100 wins. In the last
  // case boxes 1 and 2 tie at 40000 and the first of them is chosen.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"one", {box(0, 0, 10, 10)}, 0},
      {"equal_areas_first_wins", {box(0, 0, 100, 100), box(300, 0, 50, 200)}, 0},
      {"a_larger_second_wins", {box(0, 0, 100, 100), box(300, 0, 101, 100)}, 1},
      {"largest_in_the_middle", {box(0, 0, 50, 50), box(100, 0, 200, 200), box(400, 0, 200, 200)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(largestFace(c.faces), c.chosen);
  }
}

// ---- geometry -------------------------------------------------------------

constexpr float kW = 1280, kH = 720;
// The box's centre is (200, 170), where withJaw puts every landmark, so unlisted jaw points sit in
// the middle of the face.
const BoxF kBox{100, 50, 200, 240};

// A face whose 68 landmarks all sit at its centre, with the jaw points given
// relative to the box (the rest of the jaw stays at the centre too).
Face withJaw(std::vector<std::pair<int, PointF>> jaw, float yaw = 0) {
  Face face{kBox, std::vector<PointF>(68, PointF{200, 170}), yaw};
  for (auto [index, r] : jaw) face.landmarks[std::size_t(index)] = {kBox.x + r.x * kBox.width, kBox.y + r.y * kBox.height};
  return face;
}

BeautySettings strengths() { return {true, 0.4f, 1.0f, 0.3f, 0.2f, 0.1f}; }

void expectNear(BeautyVector got, BeautyVector want) {
  EXPECT_NEAR(got.x, want.x, 1e-4);
  EXPECT_NEAR(got.y, want.y, 1e-4);
  EXPECT_NEAR(got.z, want.z, 1e-4);
  EXPECT_NEAR(got.w, want.w, 1e-4);
}

TEST(Geometry, TheFixedVectors) {
  const BeautySettings s = strengths();
  Face face = withJaw({});
  // Left eye points at x 150…155 average to 152.5, and right eye points at y 130…140 average to
  // 135. The mouth points 48–59 all sit at (200, 230).
  for (int i = 36; i <= 41; ++i) face.landmarks[std::size_t(i)] = {150.0f + float(i - 36), 140};
  for (int i = 42; i <= 47; ++i) face.landmarks[std::size_t(i)] = {250, 130.0f + float(i - 42) * 2};
  for (int i = 48; i <= 59; ++i) face.landmarks[std::size_t(i)] = {200, 230};
  face.landmarks[60] = {0, 0};  // inner lips are no part of the mouth
  const BeautyParameters p = geometry(face, kW, kH, s);
  ASSERT_EQ(p.size(), 7u);
  expectNear(p[0], BeautyVector{kW, kH, 0.4f, 1.0f});
  expectNear(p[1], BeautyVector{100, 50, 200, 240});
  expectNear(p[2], BeautyVector{152.5f, 140, 38, 28.8f});
  expectNear(p[3], BeautyVector{250, 135, 38, 28.8f});
  expectNear(p[4], BeautyVector{200, 230, 54, 31.2f});
  expectNear(p[5], BeautyVector{0.3f, 1, 0, 0.2f});
  expectNear(p[6], BeautyVector{0.1f, 0, 0, 0});
}

// Without landmarks the eyes land at 0.3 and 0.7 of the box width and 0.4 of its height (100 +
// 0.3·200 = 160, 50 + 0.4·240 = 146). The mouth lands at the centre x and 0.76 of the height
// (232.4). Sizes are as before, with no cheeks.
TEST(Geometry, MissingLandmarksFallBackOnTheBox) {
  const BeautyParameters p = geometry(Face{kBox, {}, 0}, kW, kH, strengths());
  ASSERT_EQ(p.size(), 7u);
  expectNear(p[2], {160, 146, 38, 28.8f});
  expectNear(p[3], {240, 146, 38, 28.8f});
  expectNear(p[4], {200, 232.4f, 54, 31.2f});
  EXPECT_EQ(p[5].z, 0);
}

// Only even jaw points become cheeks, and only inside a band away from the middle and the top and
// bottom. Unlisted jaw points stay at the centre and so are never kept.
TEST(Geometry, CheeksFromEvenJawPointsInsideTheBand) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, PointF>> jaw;
    std::vector<int> kept;  // jaw indices that become cheeks, in order
  };
  // Across the box, 0.265 of the width is kept but 0.275 is not, and 0.735 is kept but 0.725 is
  // not. Down the box, 0.285 and 0.855 of the height are kept but 0.275 and 0.865 are not. Cheeks
  // come in jaw index order.
  const Case cases[] = {
      {"inside_the_band_on_both_sides", {{2, {0.10f, 0.5f}}, {14, {0.90f, 0.5f}}}, {2, 14}},
      {"too_near_the_middle", {{2, {0.275f, 0.5f}}, {4, {0.265f, 0.5f}}, {14, {0.725f, 0.5f}}, {12, {0.735f, 0.5f}}},
       {4, 12}},
      {"too_high_or_too_low", {{2, {0.1f, 0.275f}}, {4, {0.1f, 0.285f}}, {6, {0.1f, 0.855f}}, {8, {0.1f, 0.865f}}},
       {4, 6}},
      {"odd_points_never", {{1, {0.1f, 0.5f}}, {3, {0.1f, 0.6f}}, {15, {0.9f, 0.5f}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Face face = withJaw(c.jaw);
    const BeautyParameters p = geometry(face, kW, kH, strengths());
    ASSERT_EQ(p.size(), 7 + c.kept.size());
    EXPECT_EQ(p[5].z, float(c.kept.size()));
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const PointF at = face.landmarks[std::size_t(c.kept[i])];
      const bool left = at.x - kBox.x < 0.5f * kBox.width;
      // 0.035 × face width × slim, towards the middle.
      const float shift = left ? -7.0f : 7.0f;
      SCOPED_TRACE(c.kept[i]);
      // Each cheek vector is {x − shift, y, shift, 48}, so a left cheek's centre moves 7 to the
      // right and a right cheek's 7 to the left.
      expectNear(p[7 + i], {at.x - shift, at.y, shift, 48});
    }
  }
}

TEST(Geometry, AtMostEightCheeksAndYawTakesTheShift) {
  std::vector<std::pair<int, PointF>> jaw;
  // Nine even jaw points 0…16: points 0–6 go left, points 8–16 go right, at heights 0.30 to 0.78
  // of the box, all inside the band.
  for (int i = 0; i <= 16; i += 2) jaw.push_back({i, {i < 8 ? 0.1f : 0.9f, 0.3f + 0.06f * float(i / 2)}});
  const BeautyParameters all = geometry(withJaw(jaw), kW, kH, strengths());
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all[5].z, 8);
  // Point 16, the ninth, is left out.
  EXPECT_EQ(all[14].y, withJaw(jaw).landmarks[14].y);

  struct Case {
    float yaw, shift;
  };
  // With slim at 1 the shift is 7 at yaw 0, halves to 3.5 at ±0.325 and is 0 at 0.65 and beyond,
  // yet all eight cheeks stay. p[7] is jaw point 0 (left) and p[14] is jaw point 14 (right).
  for (const Case c : {Case{0.325f, 3.5f}, Case{-0.325f, 3.5f}, Case{0.65f, 0}, Case{-1.2f, 0}}) {
    SCOPED_TRACE(c.yaw);
    const BeautyParameters p = geometry(withJaw(jaw, c.yaw), kW, kH, strengths());
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(p[5].z, 8);
    EXPECT_NEAR(p[14].z, c.shift, 1e-5);
    EXPECT_NEAR(p[7].z, -c.shift, 1e-5);
  }
}

// ---- blending ---------------------------------------------------------------

BeautyParameters vectors(float faceX, int cheeks, float value) {
  BeautyParameters p(std::size_t(7 + cheeks), BeautyVector{value, value, value, value});
  p[1] = {faceX, 50, 200, 240};
  return p;
}

TEST(Blending, OnlyAFaceThatStaysAndKeepsItsCheeks) {
  struct Case {
    const char* name;
    std::optional<BeautyParameters> old;
    BeautyParameters fresh;
    bool blended;
  };
  // Blending needs an old list of the same length whose box x moved strictly less than half the
  // 200 face width. A move of exactly 100, or of 200, starts afresh; a move of 99 either way
  // blends.
  const Case cases[] = {
      {"first_frame", std::nullopt, vectors(100, 2, 1), false},
      {"another_cheek_count", vectors(100, 1, 0), vectors(100, 2, 1), false},
      {"moved_half_a_face_width", vectors(0, 2, 0), vectors(100, 2, 1), false},
      {"moved_more", vectors(300, 2, 0), vectors(100, 2, 1), false},
      {"moved_less", vectors(1, 2, 0), vectors(100, 2, 1), true},
      {"moved_back_less", vectors(199, 2, 0), vectors(100, 2, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BeautyParameters out = blended(c.old, c.fresh);
    ASSERT_EQ(out.size(), c.fresh.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      BeautyVector want = c.fresh[i];
      // Blended vectors are 0.65 of the fresh one plus 0.35 of the old one, except vectors 0, 5
      // and 6, which are always taken fresh.
      if (c.blended && i != 0 && i != 5 && i != 6) {
        const BeautyVector o = (*c.old)[i], n = c.fresh[i];
        want = {0.65f * n.x + 0.35f * o.x, 0.65f * n.y + 0.35f * o.y, 0.65f * n.z + 0.35f * o.z,
                0.65f * n.w + 0.35f * o.w};
      }
      EXPECT_EQ(out[i], want);
    }
  }
}

}  // namespace
}  // namespace fv
