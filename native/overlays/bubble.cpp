// The camera bubble: a panel with the live camera picture and the settings
// button, and the eight handles that resize it while it is small.
#include <cairo.h>

#include <optional>
#include <string>
#include <string_view>

#include "native/capture/engine.hpp"
#include "native/overlays/bubble_layout.hpp"
#include "native/overlays/bubble_painter.hpp"
#include "native/overlays/handles.hpp"
#include "native/overlays/overlay_parts.hpp"

namespace fv {
namespace {

// Only "zh-CN" picks the Chinese label; every other language gets "Camera settings".
std::string settingsLabel(const std::string& language) {
  return language == "zh-CN" ? "摄像头设置" : "Camera settings";
}

// The bubble's inside: drags move it, and it shows what the bubble paints.
class PreviewDragView final : public DragHandle {
 public:
  // Set by Bubble::build; while it is empty, the view draws nothing.
  std::function<void(cairo_t*, Size)> paint;
  void draw(cairo_t* cr, Size size, bool) const override {
    if (paint) paint(cr, size);
  }
};

// Builds its panel, gear button and resize handles on the first showing, then repaints a cached
// image from the newest camera frame.
class Bubble final : public BubblePart {
 public:
  Bubble(OverlayContext& context, PanelBackend& panels, OverlayHost& host)
      : context_(context), panels_(panels), host_(host) {}

  void showCameraPreview() override {
    // Hides instead when the camera is off in the configuration, there is no engine, the engine's
    // camera is disabled, or it runs a cameraID other than the configured one.
    if (!runsTheWantedCamera()) {
      orderOut();
      return;
    }
    if (!panel_) build();
    // A new showing starts from the black shape, never from an old frame.
    latest_.reset();
    dirty_ = true;
    layoutPreview();
    panel_->orderFront();
    // The resize handles appear only in the small layout.
    layoutResizeHandles(handles_, panel_->frame(), context_.preview().previewLayout == BubbleLayout::small);
  }

  void hideCameraPreview() override { orderOut(); }

  void layoutPreview() override {
    // Before the first build, or while the bubble has no place, nothing is laid out.
    if (!panel_) return;
    const PreviewSettings& p = context_.preview();
    const Rect r = shownBubbleFrame(p, context_.capture());
    if (r.isEmpty()) return;
    const bool circular = bubbleIsCircular(p);
    // The button first: where it was could hold the window above its new size.
    if (gear_) gear_->setFrame(bubbleGearFrame({r.width, r.height}));
    // The shape is set again on each layout because the layout or shape may have switched between
    // round and rounded.
    panel_->setShape([circular](cairo_t* cr, Size size) { bubbleWindowShape(cr, size, circular); });
    panel_->setFrame(r);
    dirty_ = true;
    panel_->redraw();
    // The handles show only when the camera is configured, the panel is visible and the layout is
    // small.
    layoutResizeHandles(handles_, r,
                        context_.configuration().camera && panel_->isVisible() && p.previewLayout == BubbleLayout::small);
    context_.persistLayout();
  }

  std::optional<Rect> previewPanelFrame() const override {
    return panel_ ? std::optional<Rect>(panel_->frame()) : std::nullopt;
  }

  void setCameraSettingsLabel(const std::string& label) override {
    label_ = label;
    if (gear_) gear_->setLabel(label);
  }

  void presentCameraFrame(const Sample& frame) override {
    // Frames that arrive before the panel exists are dropped; a hidden panel keeps the frame and
    // draws it on its next redraw.
    if (!panel_) return;
    // Only the newest frame waits; one not yet drawn is replaced.
    latest_ = frame;
    dirty_ = true;
    if (panel_->isVisible()) panel_->redraw();
  }

 private:
  bool runsTheWantedCamera() const {
    const RecordingConfiguration& c = context_.configuration();
    const std::shared_ptr<Engine> engine = context_.engine();
    return c.camera && engine && engine->cameraEnabled && engine->cameraID == c.cameraID;
  }

  void orderOut() {
    if (panel_) panel_->orderOut();
    for (auto& h : handles_) h.panel->orderOut();
  }

  void build() {
    PreviewSettings& p = context_.preview();
    // The first build with no stored frame places the bubble at initialBubbleFrame of the
    // context's screen.
    if (p.previewRect.isEmpty()) p.previewRect = initialBubbleFrame(context_.screen().visibleFrame);
    panel_ = panels_.makePanel({.role = "camera-bubble", .layer = PanelLayer::bubble});
    view_ = std::make_unique<PreviewDragView>();
    view_->attach(*panel_);
    view_->paint = [this](cairo_t* cr, Size size) { paint(cr, size); };
    view_->moved = [this](Point origin) { moved(origin); };
    // A label set earlier through setCameraSettingsLabel is kept.
    if (label_.empty()) label_ = settingsLabel(context_.interface().language);
    gear_ = panel_->addButton({.icon = "emblem-system-symbolic",
                               .text = "⚙",
                               .label = label_,
                               .clicked = [this] { openSettings(); }});
    handles_ = makeResizeHandles(panels_, "camera-bubble-handle-", PanelLayer::bubble);
    for (auto& h : handles_) {
      h.view->body = [this] { return panel_ ? panel_->frame() : Rect{}; };
      h.view->resized = [this](const Rect& atPress, std::string_view edge, Point delta) {
        resized(atPress, edge, delta);
      };
    }
  }

  void paint(cairo_t* cr, Size size) {
    // Both scales default to 1, and only the first one is used.
    double scale = 1, unused = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &scale, &unused);
    const PreviewSettings& p = context_.preview();
    const Look look{size, scale, bubbleIsCircular(p), p.mirror};
    // Camera frames no larger than the picture they make here.
    const Size pixels{size.width * scale, size.height * scale};
    if (pixels != reportedPixels_) {
      reportedPixels_ = pixels;
      context_.cameraPreviewSized(pixels);
    }
    // The cached image is redrawn only for a new frame, a changed look, or a missing image;
    // otherwise it is reused.
    if (dirty_ || look != painted_ || !painter_.image()) {
      cairo_surface_t* target = cairo_get_target(cr);
      // With no frame, or when painting the frame fails, the empty shape is drawn.
      if (!latest_ || !painter_.paint(*latest_, size, scale, look.circular, look.mirror, target))
        painter_.paintEmpty(size, scale, look.circular, target);
      painted_ = look;
      dirty_ = false;
    }
    // SOURCE copies the image's alpha too, so transparent parts of the shape replace what is
    // underneath instead of blending over it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, painter_.image(), 0, 0);
    cairo_paint(cr);
  }

  void moved(Point origin) {
    PreviewSettings& p = context_.preview();
    // Filling the shown region, the bubble is the region's handle.
    if (p.previewLayout == BubbleLayout::fill && context_.capture().overlaysVisible) {
      if (!context_.locked()) host_.moveRegion(origin);
      return;
    }
    const Rect frame = panel_ ? panel_->frame() : p.previewRect;
    const Size size{frame.width, frame.height};
    // The bounds are those of the screen that best fits the rectangle at its new origin, not the
    // one it started on.
    const Rect vf = context_.bestScreenFor({origin.x, origin.y, size.width, size.height}).visibleFrame;
    p.previewRect = draggedBubble(origin, size, vf);
    placedByHand();
  }

  void resized(const Rect& atPress, std::string_view edge, Point delta) {
    PreviewSettings& p = context_.preview();
    p.previewRect = resizedBubble(atPress, edge, delta, context_.bestScreenFor(atPress).visibleFrame);
    placedByHand();
  }

  // Any drag or resize switches the bubble to the small layout with a manual position, saves that,
  // and lays the bubble out again.
  void placedByHand() {
    PreviewSettings& p = context_.preview();
    p.previewLayout = BubbleLayout::small;
    p.previewPosition = BubblePosition::manual;
    context_.persistPreview();
    layoutPreview();
  }

  void openSettings() {
    if (!panel_) return;
    // The button's rectangle on the screen, for the menu to hang from.
    const Rect r = panel_->frame();
    const Rect g = bubbleGearFrame({r.width, r.height});
    // Flips the button's y-down offset into the frame's coordinates: for r = {100, 200, 224, 126},
    // g is {180, 6, 36, 36} and onScreen is {280, 284, 36, 36}.
    const Rect onScreen{r.x + g.x, r.maxY() - g.y - g.height, g.width, g.height};
    context_.openPreviewMenu(toUIRect(onScreen, context_.screens()));
  }

  // Compared with painted_ to tell whether the cached image was made for a different size, scale,
  // shape or mirroring.
  struct Look {
    Size size;
    double scale = 1;
    bool circular = false, mirror = false;
    bool operator==(const Look&) const = default;
  };

  OverlayContext& context_;
  PanelBackend& panels_;
  OverlayHost& host_;
  std::unique_ptr<Panel> panel_;
  std::unique_ptr<PreviewDragView> view_;
  std::unique_ptr<PanelButton> gear_;
  ResizeHandles handles_;
  std::string label_;
  // The newest frame of this showing, and whether the image lags behind it.
  std::optional<Sample> latest_;
  // It starts true, so the first paint always makes an image.
  bool dirty_ = true;
  Look painted_;
  BubblePainter painter_;
  // The last pixel size sent through cameraPreviewSized; it is resent only when it changes.
  Size reportedPixels_;
};

}  // namespace

std::unique_ptr<BubblePart> makeBubblePart(OverlayContext& context, PanelBackend& panels, OverlayHost& host) {
  return std::make_unique<Bubble>(context, panels, host);
}

}  // namespace fv
