#pragma once
// Running controller requests to completion from a test.
#include <exception>
#include <optional>
#include <string>

#include "native/controller/recorder.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace fv::testing {

// Records the menu it is given and answers with a preset choice.
class ChosenItem final : public MenuHost {
 public:
  std::optional<Json> choice;
  std::vector<MenuItem> shown;
  Point at;
  Task<std::optional<Json>> popUp(std::vector<MenuItem> items, Point p) override {
    shown = std::move(items);
    at = p;
    co_return choice;
  }
};

// Panels that pass every call on to other panels (headless by default), for
// tests that watch or change a few of them.
class ForwardingOverlays : public OverlayHost {
 public:
  explicit ForwardingOverlays(OverlayContext& context)
      : OverlayHost(context), inner_(makeHeadlessOverlays(context)) {}
  void showOverlays(bool s) override { inner_->showOverlays(s); }
  void hideRegion() override { inner_->hideRegion(); }
  void placeRegion() override { inner_->placeRegion(); }
  void updateFrame() override { inner_->updateFrame(); }
  void moveRegion(Point p) override { inner_->moveRegion(p); }
  void updateShades() override { inner_->updateShades(); }
  void applyLocked(bool locked) override { inner_->applyLocked(locked); }
  void layoutPreview() override { inner_->layoutPreview(); }
  void showCameraPreview() override { inner_->showCameraPreview(); }
  void hideCameraPreview() override { inner_->hideCameraPreview(); }
  void presentCameraFrame(const Sample& frame) override { inner_->presentCameraFrame(frame); }
  std::optional<Rect> previewPanelFrame() const override { return inner_->previewPanelFrame(); }
  void setCameraSettingsLabel(const std::string& l) override { inner_->setCameraSettingsLabel(l); }
  void updatePromptInteraction() override { inner_->updatePromptInteraction(); }
  std::optional<Rect> prompterFrame() const override { return inner_->prompterFrame(); }
  void movePrompter(Point p) override { inner_->movePrompter(p); }
  void focusPrompter() override { inner_->focusPrompter(); }
  void hidePrompter() override { inner_->hidePrompter(); }
  void setScriptText(const std::string& t) override { inner_->setScriptText(t); }
  void setPromptFont(double f) override { inner_->setPromptFont(f); }
  void scrollPromptToTop() override { inner_->scrollPromptToTop(); }

 private:
  std::unique_ptr<OverlayHost> inner_;
};

struct Outcome {
  std::optional<Json> value;
  std::string error;  // set when the request failed
  bool done = false;
};

// Starts the request; the outcome fills in when it finishes.
inline std::shared_ptr<Outcome> startRequest(Recorder& r, Json request) {
  auto out = std::make_shared<Outcome>();
  spawn([&r, request = std::move(request), out]() -> Task<void> {
    try {
      out->value = co_await r.request(request);
    } catch (const std::exception& e) {
      out->error = e.what();
    }
    out->done = true;
  });
  return out;
}

// Runs one request to its end; the error text when it fails, else "".
inline Outcome runRequest(Recorder& r, Json request) {
  auto out = startRequest(r, std::move(request));
  runMainUntil([&] { return out->done; });
  return *out;
}

}  // namespace fv::testing
