#pragma once
// The output size of the screen video as the user chooses it: each side even,
// from 240 to 3840 pixels.
#include <cstdint>

namespace fv {

inline constexpr std::int64_t kMinimumOutputSide = 240;
inline constexpr std::int64_t kMaximumOutputSide = 3840;

constexpr bool isOutputSide(std::int64_t pixels) {
  return pixels >= kMinimumOutputSide && pixels <= kMaximumOutputSide && pixels % 2 == 0;
}

}  // namespace fv
