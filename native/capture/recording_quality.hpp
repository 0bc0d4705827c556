#pragma once
// Quality levels and the even pixel size of the screen video.
#include <array>
#include <utility>

namespace fv::RecordingQuality {

inline constexpr std::array<int, 4> levels{720, 1080, 1440, 2160};

// Long edge in pixels; a number that is not a level gives 1920.
int longEdge(int quality);

// The output size for an aspect frame: the long side becomes the level's long
// edge, both sides even (halves rounded away from zero) and at least 2.
std::pair<int, int> dimensions(int width, int height, int quality);

}  // namespace fv::RecordingQuality
