/*
 * Runs the prompter: a single text panel with eight resize handles that shows and stores the
 * script and scrolls it on a timer while playing. build makes the panel once, at the host's first
 * showing, and every other method does nothing without it. Moves and resizes keep the panel inside
 * a screen's visible frame, less the strip above it, then go through placed, which sets the frame,
 * lays the handles and stores the layout. The playing flag in the controller's settings drives the
 * timer: syncTimer starts or stops it, and step scrolls by speed times elapsed time until the end.
 */
#include "prompter.hpp"

#include <algorithm>

#include "native/overlays/geometry.hpp"
#include "platform/desktop/text_panel.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

Rgba rgb255(int r, int g, int b, double alpha = 1) { return {r / 255.0, g / 255.0, b / 255.0, alpha}; }

// Any theme other than "light" gets the dark colours. The opacity applies to the background only,
// never to the text.
TextPanelLook lookFor(const InterfaceSettings& ui, const PrompterSettings& p) {
  const bool light = ui.theme == "light";
  return {.background = light ? rgb255(255, 255, 255, p.promptOpacity) : rgb255(32, 34, 38, p.promptOpacity),
          .text = light ? rgb255(24, 24, 27) : rgb255(250, 250, 250),
          .fontSize = p.fontSize};
}

// The origin that keeps a panel of this size inside bounds; the lower
// edges win.
Point placedIn(const Rect& bounds, Size size, Point origin) {
  // The inner min is taken first, so a panel larger than the bounds lands on the lower edge. For
  // bounds 0..100 and width 150, min(-50, origin) gives -50 and max(0, -50) gives 0.
  return {std::max(bounds.minX(), std::min(bounds.maxX() - size.width, origin.x)),
          std::max(bounds.minY(), std::min(bounds.maxY() - size.height, origin.y))};
}

// Half-open, so a point on a shared edge belongs to only one of two adjoining screens.
bool holds(const Rect& r, Point p) { return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY(); }

}  // namespace

Prompter::Prompter(OverlayContext& context, PanelBackend& panels) : context_(context), panels_(panels) {}

Prompter::~Prompter() = default;

void Prompter::build() {
  // Panels drawn by others (tests' fakes) without a display: no prompter.
  if (panel_ || !TextPanel::canShow()) return;
  const PrompterSettings& p = context_.prompter();
  Rect frame;
  if (p.storedPromptFrame) {
    // A stored frame is used as stored, without clamping to the current screens.
    frame = *p.storedPromptFrame;
  } else {
    const Rect& region = context_.capture().region;
    const Rect vf = context_.screen().visibleFrame;
    // The default is 640 × 200, centred on the region, its top 40 points below the region's top.
    // It is clamped into the visible frame inset 8 at the sides and 120 at top and bottom.
    frame = clampedOverlay({region.midX() - 320, region.maxY() - 240, 640, 200},
                           {vf.minX() + 8, vf.minY() + 120, vf.width - 16, vf.height - 240}, {0, 0});
  }
  panel_ = std::make_unique<TextPanel>("prompter-panel");
  panel_->setFrame(frame);
  // The limits are set before the text, so the script is cut to kScriptLimits when it is loaded.
  panel_->setLimits(kScriptLimits);
  // Kept whole in the store until the user edits the shorter text shown.
  if (!panel_->setText(context_.script()))
    log::warning("the stored script holds characters the prompter cannot show or is longer than it takes: "
                 "it shows them replaced and its beginning only");
  panel_->setLook(lookFor(context_.interface(), p));
  panel_->textChanged = [this] { textDidChange(); };
  // Any press on the panel pauses the scrolling and stops the timer.
  panel_->pressed = [this] {
    context_.prompter().playing = false;
    updatePromptInteraction();
  };
  panel_->dragged = [this](Point origin) { movePrompter(origin); };

  handles_ = makeResizeHandles(panels_, "prompter-handle-", PanelLayer::prompterHandle);
  for (auto& h : handles_) {
    // An empty body once the panel is gone.
    h.view->body = [this] { return panel_ ? panel_->frame() : Rect{}; };
    h.view->resized = [this](const Rect& atPress, std::string_view edge, Point delta) {
      resizeByHandle(atPress, edge, delta);
    };
  }
  panel_->keepAbove(PanelLayer::prompterHandle);
}

void Prompter::order() {
  if (!panel_) return;
  const bool visible = context_.prompter().promptVisible;
  if (visible) {
    panel_->show();
  } else {
    panel_->hide();
  }
  layoutResizeHandles(handles_, panel_->frame(), visible);
  // Visibility belongs to the stored layout, so each ordering writes it.
  context_.persistLayout();
}

std::optional<Rect> Prompter::prompterFrame() const {
  if (!panel_) return std::nullopt;
  return panel_->frame();
}

void Prompter::placed(const Rect& frame) {
  panel_->setFrame(frame);
  layoutResizeHandles(handles_, frame, context_.prompter().promptVisible);
  context_.persistLayout();
}

void Prompter::movePrompter(Point origin) {
  if (!panel_) return;
  const Rect f = panel_->frame();
  const ScreenList screens = context_.screens();
  auto on = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return holds(s.visibleFrame, origin); });
  // The screen under the new origin wins; an origin between screens falls back to the screen that
  // best holds the current frame.
  const Rect vf = on != screens.end() ? on->visibleFrame : context_.bestScreenFor(f).visibleFrame;
  const double strip = promptStripHeight(f.width, context_.interface().language);
  const Point at = placedIn(promptBounds(vf, strip), {f.width, f.height}, origin);
  placed({at.x, at.y, f.width, f.height});
}

void Prompter::resizePrompter(const Rect& r) {
  if (!panel_) return;
  const Rect vf = context_.bestScreenFor(panel_->frame()).visibleFrame;
  const double w = std::min(vf.width - 16, std::max(r.width, kMinimum.width));
  const double strip = promptStripHeight(w, context_.interface().language);
  // The width stays between the minimum and the visible width less 16. The height is capped by the
  // visible height less the strip and 8, using the strip for the new width.
  const double h = std::min(vf.height - strip - 8, std::max(r.height, kMinimum.height));
  const Point at = placedIn(promptBounds(vf, strip), {w, h}, {r.x, r.y});
  // The scroll offset is read before the frame changes and handed back after it, since a new width
  // rewraps the text.
  const double offset = panel_->offset();
  placed({at.x, at.y, w, h});
  panel_->keepOffsetThroughRelayout(offset);
}

void Prompter::resizeByHandle(const Rect& initial, std::string_view edge, Point delta) {
  if (!panel_) return;
  // The strip's height follows the width, so a first pass against the whole
  // visible frame gives the width that decides the bounds of the second.
  const Rect vf = context_.bestScreenFor(panel_->frame()).visibleFrame;
  const Rect first = resizedOverlay(initial, edge, delta, vf, kMinimum);
  const double strip = promptStripHeight(first.width, context_.interface().language);
  resizePrompter(resizedOverlay(initial, edge, delta, promptBounds(vf, strip), kMinimum));
}

void Prompter::focusPrompter() {
  if (panel_) panel_->present();
}

void Prompter::hidePrompter() {
  syncTimer();
  if (!panel_) return;
  panel_->hide();
  for (auto& h : handles_) h.panel->orderOut();
}

void Prompter::setScriptText(const std::string& text) {
  if (panel_) panel_->setText(text);
}

void Prompter::setPromptFont(double size) {
  if (!panel_) return;
  TextPanelLook look = lookFor(context_.interface(), context_.prompter());
  look.fontSize = size;
  panel_->setLook(look);
}

void Prompter::scrollPromptToTop() {
  if (panel_) panel_->scrollTo(0);
  syncTimer();
}

void Prompter::updatePromptInteraction() {
  if (panel_) {
    panel_->setAccessibleName(context_.interface().language == "en" ? "Script body" : "口播稿正文");
    // This also re-applies the theme, opacity and font size from the settings, and syncTimer makes
    // play or pause take effect.
    panel_->setEditable(true);
    panel_->setLook(lookFor(context_.interface(), context_.prompter()));
  }
  syncTimer();
}

void Prompter::textDidChange() {
  // Every edit is stored at once, replacing the stored script with the panel's text.
  if (panel_) context_.setScript(panel_->text());
}

void Prompter::syncTimer() {
  if (!panel_ || !context_.prompter().playing) {
    timer_.stop();
  } else if (!timer_.active()) {
    // lastTick_ is reset on each start, so the first step measures from now and not from an
    // earlier run.
    lastTick_ = context_.clock().now();
    timer_ = Timer(context_.clock(), kTick, [this] { step(); }, true);
  }
}

void Prompter::step() {
  PrompterSettings& p = context_.prompter();
  // Checked again because a press or the controller may have cleared playing between ticks.
  if (!panel_ || !p.playing) {
    timer_.stop();
    return;
  }
  // A loaded machine skips ticks: a late one moves as far as the time since
  // the last asks, so the speed holds.
  const Nanos now = context_.clock().now();
  // Elapsed time is capped at half a second. At a speed of 24, a tick two seconds late scrolls 12
  // rather than 48.
  const double seconds = double(std::min(now - lastTick_, kNanosPerSecond / 2)) / double(kNanosPerSecond);
  lastTick_ = now;
  const double end = panel_->end();
  const double y = std::min(panel_->offset() + p.speed * seconds, end);
  panel_->scrollTo(y);
  // Reaching the end clears playing, so the next updatePromptInteraction does not restart the
  // timer.
  if (y >= end) {
    p.playing = false;
    timer_.stop();
  }
}

// The host is not needed by the prompter.
std::unique_ptr<PrompterPart> makePrompterPart(OverlayContext& context, PanelBackend& panels, OverlayHost&) {
  return std::make_unique<Prompter>(context, panels);
}

}  // namespace fv
