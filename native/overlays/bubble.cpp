// The camera bubble; shows nothing yet.
#include "overlay_parts.hpp"

namespace fv {
namespace {

class Bubble final : public BubblePart {
 public:
  void layoutPreview() override {}
  void showCameraPreview() override {}
  void hideCameraPreview() override {}
  std::optional<Rect> previewPanelFrame() const override { return std::nullopt; }
  void setCameraSettingsLabel(const std::string&) override {}
};

}  // namespace

std::unique_ptr<BubblePart> makeBubblePart(OverlayContext&, PanelBackend&, OverlayHost&) {
  return std::make_unique<Bubble>();
}

}  // namespace fv
