#pragma once
// The pointer shapes of the panels: the hands of a drag, the resize arrows of
// the sides, and the two diagonals of the corners, which the themes lack in
// a form that every desktop draws alike, so they are drawn here.
typedef struct _cairo cairo_t;
typedef struct _GdkCursor GdkCursor;
typedef struct _GdkDisplay GdkDisplay;

namespace fv {

enum class PanelCursor { none, openHand, closedHand, leftRight, upDown, risingDiagonal, fallingDiagonal };

// The diagonal cursors' image: 20 × 20 points, y growing upwards like the
// rest of the window-system coordinates; the hot spot is its centre.
inline constexpr int kDiagonalCursorSize = 20;
void drawDiagonalCursor(cairo_t* cr, bool rising);

// Made once per display and kept; null for none.
GdkCursor* gdkCursor(GdkDisplay* display, PanelCursor cursor);

}  // namespace fv
