#pragma once
// The prompter: the script in a floating text panel that takes the keyboard,
// scrolls while playing, moves by its text, resizes by eight handles and
// keeps room for its strip below it; the prompter's part of the panel host.
// Main thread only; frames are window-system coordinates.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/overlays/overlay_host.hpp"
#include "native/overlays/handles.hpp"
#include "native/overlays/overlay_parts.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

class TextPanel;

class Prompter final : public PrompterPart {
 public:
  static constexpr Size kMinimum{320, 120};
  static constexpr Nanos kTick = kNanosPerSecond / 30;

  Prompter(OverlayContext& context, PanelBackend& panels);
  ~Prompter() override;
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;

  // Makes the panel once, at the stored frame or below the top of the
  // region (which must be placed by then).
  void build() override;
  bool built() const { return panel_ != nullptr; }
  // Shows or hides it by promptVisible; stores the layout.
  void order() override;

  // Its frame as we put it (the window manager's moves aside); none before
  // it is built.
  std::optional<Rect> prompterFrame() const override;
  void movePrompter(Point origin) override;
  void resizePrompter(const Rect& requested);
  // A handle drag: the frame at the press, the edge and the pointer's
  // movement since (y up).
  void resizeByHandle(const Rect& initial, std::string_view edge, Point delta);

  void focusPrompter() override;
  void hidePrompter() override;
  void setScriptText(const std::string& text) override;
  void setPromptFont(double size) override;
  void scrollPromptToTop() override;
  // Language, theme, opacity and font, the text made editable, and the
  // scroll timer started or stopped by playing.
  void updatePromptInteraction() override;
  void textDidChange();

  TextPanel* panel() const { return panel_.get(); }
  bool ticking() const { return timer_.active(); }

 private:
  void step();
  void syncTimer();
  void placed(const Rect& frame);

  OverlayContext& context_;
  PanelBackend& panels_;  // for the resize handles
  std::unique_ptr<TextPanel> panel_;
  ResizeHandles handles_;
  Timer timer_;
  Nanos lastTick_ = 0;
};

}  // namespace fv
