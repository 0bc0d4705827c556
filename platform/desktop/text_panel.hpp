#pragma once
// A floating text panel that takes the keyboard: a managed, undecorated,
// keep-above utility window on every workspace, holding a text view that
// scrolls without scroll bars. Its text can be dragged to move the window
// (the owner moves it); a short click edits. Main thread only; frames are
// window-system coordinates.
#include <functional>
#include <memory>
#include <string>

#include "rect.hpp"
#include "stacking.hpp"
#include "text_limits.hpp"

typedef struct _GtkWidget GtkWidget;

namespace fv {

// sRGB components 0 to 1.
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Rgba&) const = default;
};

struct TextPanelLook {
  Rgba background;  // shown opaque without a compositing manager
  Rgba text;        // the text and the caret
  double fontSize = 32;  // CSS pixels
  double cornerRadius = 14;
  bool operator==(const TextPanelLook&) const = default;
};

class TextPanel {
 public:
  // A press that moves the pointer this far or less is a click.
  static constexpr double kClickSlop = 5;

  // Whether GTK has a display to show a panel on.
  static bool canShow();

  explicit TextPanel(const std::string& role);
  ~TextPanel();
  TextPanel(const TextPanel&) = delete;
  TextPanel& operator=(const TextPanel&) = delete;

  // Moves and sizes the window; kept as given, whatever the window manager
  // does with it.
  void setFrame(const Rect& frame);
  const Rect& frame() const;
  void show();
  void hide();
  bool visible() const;
  // Raises and focuses the window with the X server's current time (window
  // managers refuse focus for stale or zero times) and focuses the text.
  void present();

  // The panels of `layer` stay directly above this window (its window
  // manager's frame) while it is shown.
  void keepAbove(PanelLayer layer);

  void setLook(const TextPanelLook& look);
  void setEditable(bool editable);
  void setAccessibleName(const std::string& name);

  // Replaces the text from outside: no undo step (the undo history starts
  // anew) and no textChanged. Text GTK refuses (NUL, ill-formed UTF-8) is
  // repaired and what lies beyond the limits is cut off; false when the
  // panel holds less than it was given.
  bool setText(const std::string& text);
  std::string text() const;
  // Typing or pasting beyond these is refused with the error bell.
  void setLimits(const TextLimits& limits);

  // The vertical scroll offset in points, and its largest value now.
  double offset() const;
  double end() const;
  void scrollTo(double offset);
  // Scrolls to offset once GTK has laid the text out again after a resize,
  // or to the end when the text became too short for it.
  void keepOffsetThroughRelayout(double offset);

  // Every change of the text by the user (typing, pasting, undo).
  std::function<void()> textChanged;
  // A press in the text, before a click or a drag.
  std::function<void()> pressed;
  // While the text is dragged: the window's new origin (window-system).
  std::function<void(Point origin)> dragged;

  // For stacking and tests.
  GtkWidget* window() const;
  GtkWidget* textView() const;
  unsigned long xid() const;
  bool composited() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fv
