// The camera, audio and preview menus: built from the controller's state each
// time, popped up at an anchor, and the chosen item run as a request.
#include "menus.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "native/common/probe_error.hpp"
#include "native/controller/recorder.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

// A separator is an item with an empty title and a null payload.
MenuItem separator() { return MenuItem{"", nullptr, false, true}; }

MenuItem item(std::string title, Json payload, bool checked, bool enabled = true) {
  return MenuItem{std::move(title), std::move(payload), checked, enabled};
}

}  // namespace

// The camera and audio menus hold an "off" item followed by one item per device, each carrying a
// configure request. The preview menu adds layout, corner and shape items only while overlays are
// visible, then adds the mirror and effects items. Every non-separator item is disabled while the
// camera is off.
std::vector<MenuItem> Recorder::makeDeviceMenu(MenuKind kind) {
  const bool zh = interface.language == "zh-CN";
  const RecordingConfiguration& c = configuration;
  std::vector<MenuItem> items;
  if (kind == MenuKind::camera || kind == MenuKind::audio) {
    const bool audio = kind == MenuKind::audio;
    const MediaType media = audio ? MediaType::audio : MediaType::video;
    const bool on = audio ? c.microphone : c.camera;
    const std::string flagKey = audio ? "microphone" : "camera", idKey = audio ? "microphoneID" : "cameraID";
    std::string selected = audio ? c.microphoneID : c.cameraID;
    // With no stored ID, the default device is ticked. For example, an empty cameraID with default
    // cam-2 ticks Side Camera. An ID that matches no listed device ticks nothing.
    if (selected.empty()) selected = devices().defaultDeviceID(media);
    // The lock disables the camera and audio items only; the preview items below ignore it.
    const bool enabled = !locked();
    std::string off = audio ? (zh ? "静音录制" : "No microphone") : (zh ? "不录制摄像头" : "No camera");
    items.push_back(item(off, {{"action", "configure"}, {flagKey, false}}, !on, enabled));
    for (const auto& d : devices().devices(media)) {
      items.push_back(item(d.name, {{"action", "configure"}, {flagKey, true}, {idKey, d.uniqueID}},
                           on && d.uniqueID == selected, enabled));
    }
    return items;
  }
  const PreviewSettings& b = preview;
  auto previewRequest = [](const char* key, Json value) { return Json{{"action", "preview"}, {key, std::move(value)}}; };
  if (capture.overlaysVisible) {
    const bool small = b.previewLayout == BubbleLayout::small;
    items.push_back(item(zh ? "小窗" : "Small", previewRequest("layout", "small"), small));
    items.push_back(item(zh ? "填满" : "Fill", previewRequest("layout", "fill"), b.previewLayout == BubbleLayout::fill));
    items.push_back(separator());
    // Corners are disabled when the camera is off or the layout is fill, but the current corner is
    // still ticked.
    const bool positionsEnabled = c.camera && b.previewLayout != BubbleLayout::fill;
    const struct {
      BubblePosition position;
      const char* zh;
      const char* en;
    } corners[] = {{BubblePosition::topLeft, "左上", "Top left"},
                   {BubblePosition::topRight, "右上", "Top right"},
                   {BubblePosition::bottomLeft, "左下", "Bottom left"},
                   {BubblePosition::bottomRight, "右下", "Bottom right"}};
    for (const auto& corner : corners) {
      items.push_back(item(zh ? corner.zh : corner.en,
                           previewRequest("position", std::string(bubblePositionWords(corner.position))),
                           b.previewPosition == corner.position, positionsEnabled));
    }
    items.push_back(separator());
    // Shape items appear only in the small layout.
    if (small) {
      items.push_back(
          item(zh ? "方形" : "Square", previewRequest("shape", "square"), b.previewShape == BubbleShape::square));
      items.push_back(
          item(zh ? "圆形" : "Circle", previewRequest("shape", "circle"), b.previewShape == BubbleShape::circle));
      items.push_back(separator());
    }
  }
  // The payload carries the negated flag, so choosing the item toggles mirroring and the tick
  // shows the current state.
  items.push_back(item(zh ? "左右翻转" : "Flip horizontally", previewRequest("mirror", !b.mirror), b.mirror));
  items.push_back(separator());
  items.push_back(
      item(zh ? "macOS 摄像头效果…" : "macOS Camera Effects…", {{"action", "system-camera-effects"}}, false));
  items.push_back(item(zh ? "美颜与补光…" : "Beauty & Lighting…", {{"action", "beauty-panel"}}, false));
  // This pass runs last, so camera-off overrides every earlier enabled value, positionsEnabled
  // included.
  for (auto& i : items) {
    if (!i.separator()) i.enabled = i.enabled && c.camera;
  }
  return items;
}

// Picks the anchor in this order: exactly four finite numbers, converted from UI coordinates
// against the screens; otherwise the preview panel's frame, except for the audio menu; otherwise
// the centre of the screen's visible frame. The menu opens at the rect's minimum corner. For
// example, {100,200,50,20} on a 900-high primary gives (100, 900−200−20 = 680).
Task<void> Recorder::deviceMenu(MenuKind kind, std::optional<std::vector<double>> anchor) {
  auto items = makeDeviceMenu(kind);
  Rect a;
  if (anchor && anchor->size() == 4 &&
      std::all_of(anchor->begin(), anchor->end(), [](double v) { return std::isfinite(v); })) {
    const auto& v = *anchor;
    a = fromUIRect({v[0], v[1], v[2], v[3]}, screens());
  } else if (auto panel = overlays().previewPanelFrame(); kind != MenuKind::audio && panel) {
    a = *panel;
  } else {
    const Rect vf = screen().visibleFrame;
    a = {vf.midX(), vf.midY(), 0, 0};
  }
  std::optional<Json> chosen = co_await services_.menus->popUp(std::move(items), {a.minX(), a.minY()});
  // The choice runs only after popUp has returned, and an exception from it propagates to the
  // caller. A dismissed menu returns nullopt and does nothing.
  if (chosen) co_await request(std::move(*chosen));
}

// Nothing awaits the spawned coroutine, so a failure is stored in session.error and logged instead
// of propagating. If self_ has expired by the time the coroutine runs, it returns without touching
// the recorder.
void Recorder::cameraSettings(std::optional<UIRect> anchor) {
  std::optional<std::vector<double>> numbers;
  if (anchor) numbers = std::vector<double>{anchor->x, anchor->y, anchor->width, anchor->height};
  std::weak_ptr<Recorder*> weakSelf = self_;
  spawn([weakSelf, numbers]() -> Task<void> {
    auto self = weakSelf.lock();
    if (!self) co_return;
    Recorder& r = **self;
    try {
      co_await r.deviceMenu(MenuKind::preview, numbers);
    } catch (...) {
      r.session.error = errorText(std::current_exception());
      log::info("the preview menu's choice failed: " + r.session.error);
    }
  });
}

}  // namespace fv
