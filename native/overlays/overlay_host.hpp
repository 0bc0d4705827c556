#pragma once
// The native panels over the desktop (region frame, shades and handles; the
// camera bubble; the prompter) and what the controller lends them. The panels
// never see the controller itself: they read and change the state below
// through the context, and the controller calls the host when that state
// changed on its side. Main thread only; rectangles are window-system
// coordinates.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native/overlays/overlay_state.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/desktop/screens.hpp"
#include "platform/desktop/text_limits.hpp"
#include "platform/media/sample.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

class Engine;

// The script the prompter takes: far beyond a long talk read aloud, and
// within what the panel lays out without stalling the main loop (larger
// texts stalled it for seconds).
inline constexpr TextLimits kScriptLimits{.bytes = 256 * 1024, .paragraphBytes = 16 * 1024, .runBytes = 1024};

// The controller's side, as the panels see it. It outlives the host.
class OverlayContext {
 public:
  virtual ~OverlayContext() = default;

  // The state the panels show and may change by hand (drags, resizes, the
  // prompter's scrolling); after a change of the layout, persistLayout().
  virtual CaptureRegion& capture() = 0;
  virtual PreviewSettings& preview() = 0;
  virtual PrompterSettings& prompter() = 0;
  // Read only: the region's side handles change the output size through
  // setOutputSize.
  virtual const RecordingConfiguration& configuration() const = 0;
  virtual const InterfaceSettings& interface() const = 0;
  // The current capture engine, whose camera the bubble shows; null without.
  virtual std::shared_ptr<Engine> engine() const = 0;
  // While locked (a busy session, an update being installed) the region
  // cannot be moved or resized.
  virtual bool locked() const = 0;

  virtual ScreenList screens() const = 0;
  // The recording display's screen, else the first.
  virtual Screen screen() const = 0;
  virtual Screen bestScreenFor(const Rect& rect) const = 0;
  // The controller's clock (virtual in tests), for the panels' timers.
  virtual Clock& clock() = 0;

  // Writes the stored layout: region and prompter visibility and the
  // region, prompter and bubble frames.
  virtual void persistLayout() = 0;
  // Writes the bubble's stored shape, layout, position and mirroring.
  virtual void persistPreview() = 0;
  // A new output size from the region's side handles, stored at once.
  virtual void setOutputSize(std::int64_t width, std::int64_t height) = 0;
  // The prompter's text as stored, and its storing on every change.
  virtual std::string script() const = 0;
  virtual void setScript(const std::string& text) = 0;
  // The bubble's settings button: the preview menu, hung from the button's
  // rectangle (page coordinates) or, without one, from the bubble. A failure
  // of the chosen item shows as the status "error".
  virtual void openPreviewMenu(std::optional<UIRect> anchor) = 0;
  // The bubble's picture on the screen, in device pixels, whenever it
  // changes: camera frames need be no larger.
  virtual void cameraPreviewSized(Size pixels) = 0;
};

class OverlayHost {
 public:
  explicit OverlayHost(OverlayContext& context) : context_(context) {}
  virtual ~OverlayHost() = default;
  OverlayHost(const OverlayHost&) = delete;
  OverlayHost& operator=(const OverlayHost&) = delete;

  // Builds the panels once and orders them; sets overlaysVisible when showRegion.
  virtual void showOverlays(bool showRegion) = 0;
  // Orders the shades, the region frame and its handles out.
  virtual void hideRegion() = 0;
  // Gives the region its default place on the display, for the output aspect.
  virtual void placeRegion() = 0;
  virtual void updateFrame() = 0;
  virtual void moveRegion(Point origin) = 0;
  virtual void updateShades() = 0;
  // The frame and its handles let the mouse through while locked.
  virtual void applyLocked(bool locked) = 0;
  virtual void layoutPreview() = 0;
  virtual void showCameraPreview() = 0;
  virtual void hideCameraPreview() = 0;
  // The engine's newest camera frame for the bubble; nothing while the
  // bubble is not showing.
  virtual void presentCameraFrame(const Sample& frame) = 0;
  virtual std::optional<Rect> previewPanelFrame() const = 0;
  virtual void setCameraSettingsLabel(const std::string& label) = 0;
  virtual void updatePromptInteraction() = 0;
  virtual std::optional<Rect> prompterFrame() const = 0;
  virtual void movePrompter(Point origin) = 0;
  // Brings the prompter front as the key window with its text focused.
  virtual void focusPrompter() = 0;
  virtual void hidePrompter() = 0;
  virtual void setScriptText(const std::string& text) = 0;
  virtual void setPromptFont(double size) = 0;
  virtual void scrollPromptToTop() = 0;

 protected:
  OverlayContext& context() const { return context_; }

 private:
  OverlayContext& context_;
};

// Makes the host over the controller's context, once per controller.
using OverlayFactory = std::function<std::unique_ptr<OverlayHost>(OverlayContext&)>;

}  // namespace fv
