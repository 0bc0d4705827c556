#pragma once
// The camera bubble's and the prompter's halves of the panel host, each in
// a file of its own. The host owns them and calls them at its own steps.
#include <memory>
#include <optional>
#include <string>

#include "native/overlays/overlay_host.hpp"
#include "platform/desktop/panel.hpp"

namespace fv {

class BubblePart {
 public:
  virtual ~BubblePart() = default;
  virtual void layoutPreview() = 0;
  virtual void showCameraPreview() = 0;
  virtual void hideCameraPreview() = 0;
  virtual std::optional<Rect> previewPanelFrame() const = 0;
  virtual void setCameraSettingsLabel(const std::string& label) = 0;
  virtual void presentCameraFrame(const Sample& frame) = 0;
};

class PrompterPart {
 public:
  virtual ~PrompterPart() = default;
  // Makes the prompter's panels, at the host's first showing.
  virtual void build() = 0;
  // Orders the prompter front or out by its visibility, lays out its
  // handles and stores the layout.
  virtual void order() = 0;
  virtual void updatePromptInteraction() = 0;
  virtual std::optional<Rect> prompterFrame() const = 0;
  virtual void movePrompter(Point origin) = 0;
  virtual void focusPrompter() = 0;
  virtual void hidePrompter() = 0;
  virtual void setScriptText(const std::string& text) = 0;
  virtual void setPromptFont(double size) = 0;
  virtual void scrollPromptToTop() = 0;
};

// `host` is the whole host (the bubble in the fill layout moves the region).
std::unique_ptr<BubblePart> makeBubblePart(OverlayContext& context, PanelBackend& panels, OverlayHost& host);
std::unique_ptr<PrompterPart> makePrompterPart(OverlayContext& context, PanelBackend& panels, OverlayHost& host);

}  // namespace fv
