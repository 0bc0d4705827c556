#pragma once
// The prompter: the script in a floating text panel that takes the keyboard,
// scrolls while playing, moves by its text and keeps room for its strip
// below it. The panel host owns one and hands it the prompter's calls. Main
// thread only; frames are window-system coordinates.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/controller/overlay_host.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

class TextPanel;

class Prompter {
 public:
  static constexpr Size kMinimum{320, 120};
  static constexpr Nanos kTick = kNanosPerSecond / 30;

  explicit Prompter(OverlayContext& context);
  ~Prompter();
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;

  // Makes the panel once, at the stored frame or below the top of the
  // region (which must be placed by then).
  void build();
  bool built() const { return panel_ != nullptr; }
  // Shows or hides it by promptVisible, with its handles; stores the layout.
  void order();

  // Its frame as we put it (the window manager's moves aside); none before
  // it is built.
  std::optional<Rect> prompterFrame() const;
  void movePrompter(Point origin);
  void resizePrompter(const Rect& requested);
  // A handle drag: the frame at the press, the edge and the pointer's
  // movement since (y up).
  void resizeByHandle(const Rect& initial, std::string_view edge, Point delta);

  void focusPrompter();
  void hidePrompter();
  void setScriptText(const std::string& text);
  void setPromptFont(double size);
  void scrollPromptToTop();
  // Language, theme, opacity and font, the text made editable, and the
  // scroll timer started or stopped by playing.
  void updatePromptInteraction();
  void textDidChange();

  // Places and shows or hides the handles around a frame; set by the host.
  std::function<void(const Rect& frame, bool visible)> placeHandles;

  TextPanel* panel() const { return panel_.get(); }
  bool ticking() const { return timer_.active(); }

 private:
  void step();
  void syncTimer();
  void placed(const Rect& frame);

  OverlayContext& context_;
  std::unique_ptr<TextPanel> panel_;
  Timer timer_;
};

// Until the region's panels are drawn: their rules headless, the prompter
// real.
class PrompterOverlays final : public OverlayHost {
 public:
  explicit PrompterOverlays(OverlayContext& context);

  void showOverlays(bool showRegion) override;
  void hideRegion() override { region_->hideRegion(); }
  void placeRegion() override { region_->placeRegion(); }
  void updateFrame() override { region_->updateFrame(); }
  void moveRegion(Point origin) override { region_->moveRegion(origin); }
  void updateShades() override { region_->updateShades(); }
  void applyLocked(bool locked) override { region_->applyLocked(locked); }
  void layoutPreview() override { region_->layoutPreview(); }
  void showCameraPreview() override { region_->showCameraPreview(); }
  void hideCameraPreview() override { region_->hideCameraPreview(); }
  std::optional<Rect> previewPanelFrame() const override { return region_->previewPanelFrame(); }
  void setCameraSettingsLabel(const std::string& label) override { region_->setCameraSettingsLabel(label); }
  void updatePromptInteraction() override { prompter_.updatePromptInteraction(); }
  std::optional<Rect> prompterFrame() const override { return prompter_.prompterFrame(); }
  void movePrompter(Point origin) override { prompter_.movePrompter(origin); }
  void focusPrompter() override { prompter_.focusPrompter(); }
  void hidePrompter() override { prompter_.hidePrompter(); }
  void setScriptText(const std::string& text) override { prompter_.setScriptText(text); }
  void setPromptFont(double size) override { prompter_.setPromptFont(size); }
  void scrollPromptToTop() override { prompter_.scrollPromptToTop(); }

  Prompter& prompter() { return prompter_; }

 private:
  std::unique_ptr<OverlayHost> region_;
  Prompter prompter_;
};

// PrompterOverlays where there is a display to show them on, else empty.
OverlayFactory prompterOverlays();

}  // namespace fv
