/*
 * Maps a quality level to a long edge in pixels and scales a frame size so its longer side matches
 * that edge.
 */
#include "recording_quality.hpp"

#include <algorithm>
#include <cmath>

namespace fv::RecordingQuality {

int longEdge(int quality) {
  switch (quality) {
    case 720: return 1280;
    case 1080: return 1920;
    case 1440: return 2560;
    case 2160: return 3840;
    default: return 1920;
  }
}

std::pair<int, int> dimensions(int width, int height, int quality) {
  const int longest = std::max(width, height);
  if (longest <= 0) return {2, 2};  // no aspect to scale
  const double s = double(longEdge(quality)) / double(longest);
  // Each side is halved, rounded and doubled, so 521 becomes 260.5, then 261, then 522; no side
  // goes below 2.
  auto side = [s](int v) { return std::max(2, 2 * int(std::round(s * std::max(0, v) / 2.0))); };
  return {side(width), side(height)};
}

}  // namespace fv::RecordingQuality
