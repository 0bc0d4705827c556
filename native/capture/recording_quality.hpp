#pragma once
// Quality levels and the even pixel size of the screen video.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace fv::RecordingQuality {

inline constexpr std::array<int, 4> levels{720, 1080, 1440, 2160};

constexpr bool isLevel(std::int64_t quality) {
  return std::find(levels.begin(), levels.end(), quality) != levels.end();
}

// Long edge in pixels; a number that is not a level gives 1920.
int longEdge(int quality);

// The output size for an aspect frame: the long side becomes the level's long
// edge, both sides even (halves rounded away from zero) and at least 2.
std::pair<int, int> dimensions(int width, int height, int quality);

}  // namespace fv::RecordingQuality
