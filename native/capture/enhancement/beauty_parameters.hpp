#pragma once
// The kernel's parameter vectors, four floats each, as the processor
// computes them for a face (their meaning: beauty_processor.hpp).
#include <vector>

namespace fv {

struct BeautyVector {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(BeautyVector, BeautyVector) = default;
};
using BeautyParameters = std::vector<BeautyVector>;

}  // namespace fv
