// The prompter window; shows nothing yet.
#include "overlay_parts.hpp"

namespace fv {
namespace {

class Prompter final : public PrompterPart {
 public:
  void build() override {}
  void order() override {}
  void updatePromptInteraction() override {}
  std::optional<Rect> prompterFrame() const override { return std::nullopt; }
  void movePrompter(Point) override {}
  void focusPrompter() override {}
  void hidePrompter() override {}
  void setScriptText(const std::string&) override {}
  void setPromptFont(double) override {}
  void scrollPromptToTop() override {}
};

}  // namespace

std::unique_ptr<PrompterPart> makePrompterPart(OverlayContext&, PanelBackend&, OverlayHost&) {
  return std::make_unique<Prompter>();
}

}  // namespace fv
