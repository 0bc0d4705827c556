#pragma once
// How GoogleTest prints points and rectangles in a failure.
#include <ostream>

#include "platform/desktop/rect.hpp"

namespace fv {

inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

}  // namespace fv
