#pragma once
// Shapes the panels draw and cut themselves to, in cairo.
#include <cairo.h>

namespace fv {

// Starts a closed sub-path around the rectangle at (x, y), w × h, with
// corners of radius r (which the caller keeps within half of each side).
void roundedRectanglePath(cairo_t* cr, double x, double y, double w, double h, double r);

}  // namespace fv
