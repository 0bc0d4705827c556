// The status record every action answers with, and the device catalog in it.
#include "native/capture/engine.hpp"
#include "native/controller/recorder.hpp"
#include "native/overlays/geometry.hpp"

namespace fv {
namespace {

// Flattens a UI rectangle into the four numbers [x, y, width, height], the shape the status test
// accepts as a "rect".
Json uiArray(const UIRect& r) { return Json::array({r.x, r.y, r.width, r.height}); }

// "1920×1080": the active format of the session's camera.
std::string cameraResolution(Engine* engine) {
  // With no engine, or below with no active camera format, the answer is the empty string, so the
  // key is always text.
  if (!engine) return {};
  const std::optional<CaptureFormat> format = engine->session().cameraFormat();
  return format ? std::to_string(format->width()) + "×" + std::to_string(format->height()) : std::string();
}

}  // namespace

// Rebuilds the camera, microphone and display lists, but keeps a recent catalog instead of asking
// the device services on every poll.
void Recorder::refreshDevices() {
  const Nanos now = clock().now();
  // A catalog whose date is at most 2 × kNanosPerSecond old is kept, and `<=` keeps it at exactly
  // that age too; with no date, it is always built.
  if (monitoring.catalogDate && now - *monitoring.catalogDate <= 2 * kNanosPerSecond) return;
  // The date is stamped before the build, so the throttle counts from the start of this rebuild.
  monitoring.catalogDate = now;
  auto list = [](const std::vector<CaptureDeviceInfo>& devs) {
    Json out = Json::array();
    for (const auto& d : devs) out.push_back({{"id", d.uniqueID}, {"name", d.name}});
    return out;
  };
  Json displays = Json::array();
  // Display ids are the display number as text, the same form that snapshot writes for displayID,
  // and names pass through repairUtf8 first.
  for (const auto& s : screens()) displays.push_back({{"id", std::to_string(s.displayNumber)}, {"name", repairUtf8(s.name)}});
  monitoring.deviceCatalog = {{"cameras", list(devices().devices(MediaType::video))},
                              {"microphones", list(devices().devices(MediaType::audio))},
                              {"displays", std::move(displays)}};
}

// A device that came back is live before a catalog built earlier lists it;
// the catalog is built again then, so that the ready flags and the lists agree.
bool Recorder::readyAndListed(MediaType kind) {
  if (!deviceReady(kind)) return false;
  // True when any engine input of this kind has a device uniqueID equal to some catalog entry's
  // "id" under "cameras" or "microphones".
  auto listed = [&] {
    const Json& list = monitoring.deviceCatalog.value(kind == MediaType::video ? "cameras" : "microphones", Json::array());
    for (const auto& input : session.engine->session().inputs()) {
      if (input->mediaType() != kind) continue;
      for (const auto& entry : list)
        if (entry.value("id", "") == input->device().uniqueID()) return true;
    }
    return false;
  };
  if (listed()) return true;
  // Clearing the date gets past the throttle so the rebuild happens now; if the device is still
  // not listed afterwards, the answer is false.
  monitoring.catalogDate.reset();
  refreshDevices();
  return listed();
}

// Reads every part of the controller into one JSON object, refreshing the catalog (throttled)
// first.
Json Recorder::snapshot() {
  refreshDevices();
  const RecordingConfiguration& c = configuration;
  Engine* engine = session.engine.get();
  const ScreenList list = screens();
  const Screen display = screenFor(list, c.displayID);
  const std::optional<Rect> prompterFrame = overlays().prompterFrame();
  // With no prompter, pf is a default Rect, so the toolbar rectangle is built from that default
  // and sits stripHeight above it.
  const Rect pf = prompterFrame.value_or(Rect{});
  const double stripHeight = promptStripHeight(pf.width, interface.language);
  const Rect promptToolbar{pf.x, pf.y - stripHeight, pf.width, stripHeight};
  // The chosen display's visible frame comes first, then every other screen's, and placement
  // receives them in that order.
  std::vector<Rect> frames{display.visibleFrame};
  for (const auto& s : list) {
    if (!(s == display)) frames.push_back(s.visibleFrame);
  }
  // With no screens, screenFor still produced a display, but its frame is dropped so placement
  // gets no frames at all.
  if (list.empty()) frames.clear();
  const Rect& region = capture.region;
  const StripPlacement strip = regionToolbarPlacement(region, {620, 120}, frames, 12);
  // The camera anchor prefers the live panel's frame, then a non-empty stored previewRect, and
  // falls back to the region.
  Rect cameraAnchor = region;
  if (auto panel = overlays().previewPanelFrame()) cameraAnchor = *panel;
  else if (!preview.previewRect.isEmpty()) cameraAnchor = preview.previewRect;
  const Rect prompterScreen = bestScreen(list, c.displayID, pf).visibleFrame;
  // The prompt uses the screen that suits the prompter only when a prompter exists and overlaps
  // that screen; otherwise it uses the chosen display.
  const Rect promptScreen = prompterFrame && prompterScreen.intersects(pf) ? prompterScreen : display.visibleFrame;
  auto ui = [&](const Rect& r) { return uiArray(toUIRect(r, list)); };
  // Elapsed time is reported only while recording or paused, and is 0 otherwise.
  const bool capturing = phase_ == Phase::recording || phase_ == Phase::paused;

  Json s = Json::object();
  s["beauty"] = preview.beautySettings.json();
  s["systemCameraEffectsAvailable"] = false;
  s["phase"] = std::string(phaseWords(phase_));
  s["error"] = session.error;
  s["remaining"] = session.remaining;
  s["monitoringActive"] = monitoringActive();
  // These two calls may rebuild the catalog, and the catalog is written later, so the record's
  // lists match its ready flags.
  s["cameraReady"] = readyAndListed(MediaType::video);
  s["microphoneReady"] = readyAndListed(MediaType::audio);
  s["monitorError"] = monitoring.monitorError;
  s["elapsed"] = engine && capturing ? engine->elapsed() : 0.0;
  s["quality"] = c.quality;
  s["cameraResolution"] = cameraResolution(engine);
  s["width"] = c.width;
  s["height"] = c.height;
  s["camera"] = c.camera;
  s["microphone"] = c.microphone;
  s["defaultCameraID"] = devices().defaultDeviceID(MediaType::video);
  s["defaultMicrophoneID"] = devices().defaultDeviceID(MediaType::audio);
  s["regionUI"] = ui(region);
  s["catalog"] = monitoring.deviceCatalog;
  s["cameraID"] = c.cameraID;
  s["microphoneID"] = c.microphoneID;
  s["displayID"] = std::to_string(c.displayID);
  s["mirror"] = preview.mirror;
  s["previewShape"] = std::string(bubbleShapeWords(preview.previewShape));
  s["previewLayout"] = std::string(bubbleLayoutWords(preview.previewLayout));
  s["previewPosition"] = std::string(bubblePositionWords(preview.previewPosition));
  s["promptStarted"] = prompter.promptStarted;
  s["promptVisible"] = prompter.promptVisible;
  s["scriptText"] = script();
  s["overlaysVisible"] = capture.overlaysVisible;
  s["promptToolbar"] = ui(promptToolbar);
  s["regionToolbar"] = ui(strip.frame);
  s["cameraAnchor"] = ui(cameraAnchor);
  s["visibleFrame"] = ui(display.visibleFrame);
  s["regionToolbarVisibleFrame"] = ui(strip.visibleFrame);
  s["promptVisibleFrame"] = ui(promptScreen);
  s["playing"] = prompter.playing;
  s["fontSize"] = prompter.fontSize;
  s["promptOpacity"] = prompter.promptOpacity;
  s["promptSpeed"] = prompter.speed;
  s["directory"] = repairUtf8(c.artifacts.string());
  s["result"] = session.result;
  // The level is kept where a poll reads it without entering the sample queue.
  s["level"] = c.microphone && engine ? engine->latestAudioLevel() : 0.0;
  auto deviceName = [&](const char* key) {
    // A missing or non-string metadata value gives empty text, so both device names are always
    // strings.
    if (!engine || !engine->metadata.contains(key) || !engine->metadata[key].is_string()) return std::string();
    return engine->metadata[key].get<std::string>();
  };
  s["devices"] = {{"camera", deviceName("cameraDevice")}, {"microphone", deviceName("microphone")}};
  // The region in its own coordinates, next to regionUI, which is the same rectangle converted for
  // the pages.
  s["region"] = rectArray(region);
  return s;
}

}  // namespace fv
