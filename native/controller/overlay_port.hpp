/*
 * Adapts the Recorder to the OverlayContext interface that its panels are built over. Each
 * override forwards to the Recorder field or private method it names. The mutable settings come
 * back as references to the Recorder's own fields, so a panel that changes them changes the
 * controller's live state. The Port keeps only a reference and is owned by the Recorder through
 * port_, so it cannot outlive the object it points at.
 */
#pragma once
// What the controller lends its panels (the OverlayContext), over the
// controller's own state. Internal to the controller.
#include "native/controller/recorder.hpp"

namespace fv {

class Recorder::Port final : public OverlayContext {
 public:
  explicit Port(Recorder& recorder) : r_(recorder) {}

  CaptureRegion& capture() override { return r_.capture; }
  PreviewSettings& preview() override { return r_.preview; }
  PrompterSettings& prompter() override { return r_.prompter; }
  const RecordingConfiguration& configuration() const override { return r_.configuration; }
  const InterfaceSettings& interface() const override { return r_.interface; }
  std::shared_ptr<Engine> engine() const override { return r_.session.engine; }
  bool locked() const override { return r_.locked(); }
  ScreenList screens() const override { return r_.screens(); }
  Screen screen() const override { return r_.screen(); }
  Screen bestScreenFor(const Rect& rect) const override { return r_.bestScreenFor(rect); }
  Clock& clock() override { return r_.clock(); }
  void persistLayout() override { r_.persistLayout(); }
  void persistPreview() override { r_.persistPreview(); }
  void setOutputSize(std::int64_t width, std::int64_t height) override { r_.setOutputSize(width, height); }
  std::string script() const override { return r_.script(); }
  void setScript(const std::string& text) override { r_.storeScript(text); }
  void openPreviewMenu(std::optional<UIRect> anchor) override { r_.cameraSettings(anchor); }
  // Stores the bubble's on-screen size before refitting, because fitCameraFrames sizes the camera
  // frames from bubblePixels_ while the bubble alone takes them.
  void cameraPreviewSized(Size pixels) override {
    r_.bubblePixels_ = pixels;
    r_.fitCameraFrames();
  }

 private:
  Recorder& r_;
};

}  // namespace fv
