/*
 * Plain value types of doubles with defaulted equality; a Rect keeps origin and size, and its
 * edges and middle are derived from them on each call, with negative sizes never normalised.
 */
#pragma once
// Points, sizes and rectangles in logical points (doubles).
#include <algorithm>

namespace fv {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  // Written as negations so that a NaN width or height also counts as empty.
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  // Edges included.
  bool contains(const Rect& r) const {
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
  }
  bool intersects(const Rect& r) const {
    // Comparisons are strict, so rectangles that only share an edge do not intersect: {0,0,10,10}
    // and {10,0,5,5} fail on 10 < 10. An empty rectangle intersects nothing.
    return r.minX() < maxX() && minX() < r.maxX() && r.minY() < maxY() && minY() < r.maxY() && !isEmpty() &&
           !r.isEmpty();
  }
  Rect intersection(const Rect& r) const {
    // Disjoint inputs give the all-zero Rect, which isEmpty reports as empty.
    if (!intersects(r)) return {};
    double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    return {x0, y0, std::min(maxX(), r.maxX()) - x0, std::min(maxY(), r.maxY()) - y0};
  }
  // A negative d grows the rectangle; a d over half the size leaves a negative width or height,
  // which isEmpty then reports.
  Rect insetBy(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
  bool operator==(const Rect&) const = default;
};

}  // namespace fv
