/*
 * Implements the overlay host with one frame panel, eight resize handles and four shades around
 * the capture region, and hands every bubble and prompter call to the two parts it makes at
 * construction. The panels are built lazily by the first showOverlays. Every change to the region,
 * whether placing, dragging or a handle resize, goes through updateFrame. updateFrame re-lays the
 * frame, handles, bubble and shades and then stores the layout. A compositing watch re-runs
 * updateShades, so the shades follow the compositor coming and going.
 */
#include "panel_overlays.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <array>
#include <string_view>

#include "native/overlays/geometry.hpp"
#include "native/overlays/handles.hpp"
#include "native/overlays/overlay_parts.hpp"

namespace fv {
namespace {

// The frame lies this far outside the region on every side but at the
// screen's edges.
constexpr double kFrameMargin = 2;
// The order must match the four rectangles built in updateShades. Coordinates grow upward, so
// "bottom" is the band from the screen's lower edge up to the region.
constexpr std::array<std::string_view, 4> kShadeSides = {"bottom", "top", "left", "right"};

class PanelOverlays final : public OverlayHost {
 public:
  // Both parts receive this host. The compositing callback ignores its flag because updateShades
  // reads panels_->composited() itself.
  PanelOverlays(OverlayContext& context, std::unique_ptr<PanelBackend> panels)
      : OverlayHost(context), panels_(std::move(panels)) {
    bubble_ = makeBubblePart(context, *panels_, *this);
    prompter_ = makePrompterPart(context, *panels_, *this);
    compositing_ = panels_->watchCompositing([this](bool) { updateShades(); });
  }

  // showRegion can only set overlaysVisible, never clear it, so showOverlays(false) for the
  // prompter keeps a hidden region hidden.
  void showOverlays(bool showRegion) override {
    CaptureRegion& c = capture();
    if (showRegion) c.overlaysVisible = true;
    // build() already runs placeRegion and thus updateFrame on a first showing. The updateFrame
    // after it still lays out panels that existed before.
    if (!frame_) build();
    updateFrame();
    applyLocked(context().locked());
    updateShades();
    prompter_->updatePromptInteraction();
    orderRegion(c.overlaysVisible);
    prompter_->order();
    bubble_->showCameraPreview();
  }

  // overlaysVisible is left unchanged here, so a later updateShades shows the shades again while
  // it stays true.
  void hideRegion() override {
    for (auto& shade : shades_) shade->orderOut();
    orderRegion(false);
  }

  void placeRegion() override {
    const RecordingConfiguration& config = context().configuration();
    // For 1080 × 1920 on a visible frame 1040 points high, the tests expect a region 650 points
    // high.
    capture().region = defaultRegion(context().screen().visibleFrame, config.width, config.height);
    updateFrame();
  }

  void updateFrame() override {
    const Rect& region = capture().region;
    // With a region {100, 100, 1000, 500} the frame becomes {98, 98, 1004, 504}. At a screen edge
    // the margin is dropped on that side, for example {0, 78, 1002, 504} for x = 0.
    if (frame_) frame_->setFrame(regionFrame(region, kFrameMargin, context().screen().frame));
    layoutResizeHandles(handles_, region, capture().overlaysVisible);
    bubble_->layoutPreview();
    updateShades();
    context().persistLayout();
  }

  void moveRegion(Point origin) override {
    Rect& region = capture().region;
    region = movedRegion(region, origin, regionBounds());
    updateFrame();
  }

  // Any one of the four conditions hides all shades. The shade panels are only created once they
  // would actually show.
  void updateShades() override {
    const Rect& region = capture().region;
    // Without a compositor a shade would hide the desktop under black.
    if (!capture().overlaysVisible || context().locked() || region.isEmpty() || !panels_->composited()) {
      for (auto& shade : shades_) shade->orderOut();
      return;
    }
    if (shades_.empty()) makeShades();
    const Rect f = context().screen().frame;
    // A region wholly off this screen leaves an empty intersection and no shades.
    const Rect c = region.intersection(f);
    if (c.isEmpty()) {
      for (auto& shade : shades_) shade->orderOut();
      return;
    }
    // The shades span the whole screen frame, top bar included. For region {100, 100, 1000, 500}
    // on 1920 × 1080 they are {0,0,1920,100}, {0,600,1920,480}, {0,100,100,500} and
    // {1100,100,820,500}.
    const std::array<Rect, 4> rects = {
        Rect{f.minX(), f.minY(), f.width, c.minY() - f.minY()},
        Rect{f.minX(), c.maxY(), f.width, f.maxY() - c.maxY()},
        Rect{f.minX(), c.minY(), c.minX() - f.minX(), c.height},
        Rect{c.maxX(), c.minY(), f.maxX() - c.maxX(), c.height},
    };
    for (std::size_t i = 0; i < shades_.size(); ++i) {
      shades_[i]->setFrame(rects[i]);
      // A region touching an edge gives that side a zero-width band, which is ordered out rather
      // than shown empty.
      if (rects[i].isEmpty())
        shades_[i]->orderOut();
      else
        shades_[i]->orderFront();
    }
  }

  void applyLocked(bool locked) override {
    if (frame_) frame_->setPassThrough(locked);
    for (auto& h : handles_) h.panel->setPassThrough(locked);
  }

  void layoutPreview() override { bubble_->layoutPreview(); }
  void showCameraPreview() override { bubble_->showCameraPreview(); }
  void hideCameraPreview() override { bubble_->hideCameraPreview(); }
  std::optional<Rect> previewPanelFrame() const override { return bubble_->previewPanelFrame(); }
  void setCameraSettingsLabel(const std::string& label) override { bubble_->setCameraSettingsLabel(label); }
  void presentCameraFrame(const Sample& frame) override { bubble_->presentCameraFrame(frame); }
  void updatePromptInteraction() override { prompter_->updatePromptInteraction(); }
  std::optional<Rect> prompterFrame() const override { return prompter_->prompterFrame(); }
  void movePrompter(Point origin) override { prompter_->movePrompter(origin); }
  void focusPrompter() override { prompter_->focusPrompter(); }
  void hidePrompter() override { prompter_->hidePrompter(); }
  void setScriptText(const std::string& text) override { prompter_->setScriptText(text); }
  void setPromptFont(double size) override { prompter_->setPromptFont(size); }
  void scrollPromptToTop() override { prompter_->scrollPromptToTop(); }

 private:
  CaptureRegion& capture() { return context().capture(); }
  bool editable() { return !context().locked(); }
  // Moved or resized, the region reaches the visible frame's edges.
  Rect regionBounds() { return context().screen().visibleFrame; }

  void build() {
    frame_ = panels_->makePanel({.role = "region-frame", .layer = PanelLayer::frame, .outline = 1});
    frame_->setPassThrough(context().locked());
    // allowed is asked during the drag, so a lock that arrives mid-drag stops the motion.
    drag_.allowed = [this] { return editable(); };
    // The region itself moves: its frame is not always as far from it.
    drag_.origin = [this] { return Point{capture().region.x, capture().region.y}; };
    drag_.moved = [this](Point p) { moveRegion(p); };
    drag_.attach(*frame_);
    frame_->setDraw([this](cairo_t* cr, Size size, bool composited) {
      drag_.draw(cr, size, composited);
      if (composited) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
      } else {
        // Only this border is left of the panel by its shape.
        cairo_set_source_rgb(cr, 204 / 255.0, 204 / 255.0, 204 / 255.0);
      }
      cairo_set_line_width(cr, 1);
      cairo_rectangle(cr, 0.5, 0.5, size.width - 1, size.height - 1);
      cairo_stroke(cr);
    });

    // Each handle reads the current region as its body and receives the rectangle it had at press.
    handles_ = makeResizeHandles(*panels_, "region-handle-", PanelLayer::regionHandle);
    for (auto& h : handles_) {
      h.view->allowed = [this] { return editable(); };
      h.view->body = [this] { return capture().region; };
      h.view->resized = [this](const Rect& rect, std::string_view edge, Point delta) { resize(rect, edge, delta); };
    }
    if (capture().region.isEmpty()) placeRegion();
    // The prompter is built after the region is placed because its default frame is taken from the
    // region.
    prompter_->build();
  }

  void resize(const Rect& rect, std::string_view edge, Point delta) {
    // This is checked again because a lock can begin while a handle is still held.
    if (!editable()) return;
    const RecordingConfiguration& config = context().configuration();
    // resizedRegion yields both the new rectangle and an output size. Side handles change the size
    // and corners keep it, so setOutputSize runs only on a real change.
    const RegionResize r = resizedRegion(rect, edge, delta, regionBounds(), config.width, config.height);
    capture().region = r.rect;
    if (r.width != config.width || r.height != config.height) context().setOutputSize(r.width, r.height);
    updateFrame();
  }

  void makeShades() {
    for (std::string_view side : kShadeSides) {
      auto shade = panels_->makePanel({.role = "region-shade-" + std::string(side), .layer = PanelLayer::shade});
      shade->setPassThrough(true);
      // The shades only dim, and they pass the pointer through to the desktop beneath.
      shade->setDraw([](cairo_t* cr, Size, bool) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.22);
        cairo_paint(cr);
      });
      shades_.push_back(std::move(shade));
    }
  }

  void orderRegion(bool front) {
    if (frame_) front ? frame_->orderFront() : frame_->orderOut();
    for (auto& h : handles_) front ? h.panel->orderFront() : h.panel->orderOut();
  }

  std::unique_ptr<PanelBackend> panels_;
  std::unique_ptr<BubblePart> bubble_;
  std::unique_ptr<PrompterPart> prompter_;
  std::unique_ptr<Panel> frame_;
  RegionDragView drag_;
  ResizeHandles handles_;
  std::vector<std::unique_ptr<Panel>> shades_;
  Watch compositing_;
};

}  // namespace

std::unique_ptr<OverlayHost> makePanelOverlays(OverlayContext& context, std::unique_ptr<PanelBackend> panels) {
  return std::make_unique<PanelOverlays>(context, std::move(panels));
}

OverlayFactory desktopOverlays() {
  // Without a default GDK display this returns an empty function.
  if (!gdk_display_get_default()) return {};
  return [](OverlayContext& context) { return makePanelOverlays(context, makeGtkPanels()); };
}

}  // namespace fv
