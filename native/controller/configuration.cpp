// The settings actions: the recording configuration ("configure"), the
// camera bubble ("preview") and the prompter ("prompt"), each validated in
// its order before anything changes.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "native/capture/recording_quality.hpp"
#include "native/capture/session_folder.hpp"
#include "native/common/output_size.hpp"
#include "native/common/probe_error.hpp"
#include "native/controller/arguments.hpp"
#include "native/controller/recorder.hpp"
#include "native/overlays/geometry.hpp"

namespace fv {
namespace {

// Decimal digits with an optional sign, within 0 to 4294967295.
std::optional<std::uint32_t> parseDisplayNumber(const std::string& text) {
  // Worked: "+42" gives 42 and "-0" gives 0. A bare sign, "-5" and "4294967296" give nothing.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(text[i] - '0');
    // Checked after every digit, so the 64-bit value stays below ten times the 32-bit maximum and
    // cannot overflow.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // A minus sign is accepted only on zero.
  if (negative && value != 0) return std::nullopt;
  return std::uint32_t(value);
}

// Matches the exact unique ID against the current device list of that media type.
bool listsDevice(DeviceDirectory& directory, MediaType kind, const std::string& id) {
  const std::vector<CaptureDeviceInfo> devices = directory.devices(kind);
  return std::any_of(devices.begin(), devices.end(), [&](const CaptureDeviceInfo& d) { return d.uniqueID == id; });
}

// An output folder must be an existing, writable directory named by an
// absolute path; it is kept in canonical form because it is later handed
// to the file browser.
std::optional<std::filesystem::path> usableDirectory(const std::string& text) {
  std::filesystem::path path(text);
  // A name that is not absolute is refused before the file system is touched.
  if (!isAbsoluteFolderName(text)) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // is_directory reports through the same error code, so a failed status query also refuses the
  // folder.
  if (ec || !std::filesystem::is_directory(canonical, ec) || ec) return std::nullopt;
  // Both write and search permission are needed to create files inside the folder.
  if (access(canonical.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return canonical;
}

}  // namespace

// Every check comes before the first field changes, so a refused request leaves the configuration
// as it was.
Task<void> Recorder::configure(const Arguments& args) {
  RecordingConfiguration& c = configuration;
  const std::int64_t q = args.integer("quality").value_or(c.quality);
  if (!RecordingQuality::isLevel(q)) throw ProbeError("invalid_quality");
  const std::int64_t w = args.integer("width").value_or(c.width);
  const std::int64_t h = args.integer("height").value_or(c.height);
  if (!isOutputSide(w) || !isOutputSide(h)) throw ProbeError("invalid_size");
  const std::string camID = args.text("cameraID").value_or(c.cameraID);
  const std::string micID = args.text("microphoneID").value_or(c.microphoneID);
  // An ID is checked only when the request names it. An empty ID skips the check, and a stored ID
  // is not checked again.
  if (args.present("cameraID") && !camID.empty() && !listsDevice(devices(), MediaType::video, camID))
    throw ProbeError("device_missing");
  if (args.present("microphoneID") && !micID.empty() && !listsDevice(devices(), MediaType::audio, micID))
    throw ProbeError("device_missing");
  std::uint32_t display = c.displayID;
  // A display ID that does not parse falls back to the current one, which is still checked against
  // the screens when the key is present.
  if (auto text = args.text("displayID")) display = parseDisplayNumber(*text).value_or(c.displayID);
  if (args.present("displayID") && !hasScreen(screens(), display)) throw ProbeError("display_missing");
  // The folder is the last check and is stored at once; nothing after it can throw a ProbeError.
  if (auto dir = args.text("directory")) {
    auto usable = usableDirectory(*dir);
    if (!usable) throw ProbeError("directory_unwritable");
    c.artifacts = *usable;
  }
  const bool cam = args.flag("camera").value_or(c.camera);
  const bool mic = args.flag("microphone").value_or(c.microphone);
  // A change of quality, device or device switch resets the phase to idle. Size or display changes
  // only place the region again.
  const bool resetChange =
      q != c.quality || camID != c.cameraID || micID != c.microphoneID || cam != c.camera || mic != c.microphone;
  const bool placementChange = w != c.width || h != c.height || display != c.displayID;
  c.quality = q;
  c.width = w;
  c.height = h;
  c.cameraID = camID;
  c.microphoneID = micID;
  c.displayID = display;
  c.camera = cam;
  c.microphone = mic;
  persistConfiguration();
  if (resetChange) setPhase(Phase::idle);
  if (placementChange) overlays().placeRegion();
  // Whether the monitoring capture is rebuilt, and whether it may ask for access.
  const bool askCamera = c.camera && (args.flag("camera") == true || args.present("cameraID"));
  const bool askMicrophone = c.microphone && (args.flag("microphone") == true || args.present("microphoneID"));
  // Worked: {"microphone": true} with the camera already on but untouched rebuilds monitoring with
  // camera false and microphone true.
  if (askMicrophone) {
    co_await prepareMonitoring({.camera = askCamera, .microphone = true});
  } else if (resetChange || askCamera || (!session.engine && (c.camera || c.microphone))) {
    co_await prepareMonitoring({.camera = askCamera, .microphone = false});
  }
}

// Absent fields fall back to the word for the current value, so only an unknown word refuses. All
// three are checked before anything changes.
void Recorder::setPreview(const Arguments& args) {
  PreviewSettings& b = preview;
  const auto shape = bubbleShapeWords.find(args.text("shape").value_or(std::string(bubbleShapeWords(b.previewShape))));
  const auto layout =
      bubbleLayoutWords.find(args.text("layout").value_or(std::string(bubbleLayoutWords(b.previewLayout))));
  const auto position =
      bubblePositionWords.find(args.text("position").value_or(std::string(bubblePositionWords(b.previewPosition))));
  if (!shape || !layout || !position) throw ProbeError("invalid_preview");
  b.mirror = args.flag("mirror").value_or(b.mirror);
  b.previewLayout = *layout;
  b.previewPosition = *position;
  b.previewShape = *shape;
  // A new shape squares the bubble on its shorter side, at least 120, and clamps it into the inset
  // screen. Worked: 224 by 126 becomes 126 by 126, and 100 by 80 becomes 120 by 120.
  if (args.present("shape")) {
    const double side = std::max(120.0, std::min(b.previewRect.width, b.previewRect.height));
    const Rect bounds = bestScreenFor(b.previewRect).visibleFrame.insetBy(12);
    b.previewRect = clampedOverlay({b.previewRect.x, b.previewRect.y, side, side}, bounds, {0, 0});
  }
  persistPreview();
  // Any position other than manual snaps the bubble into a corner of the visible frame inset by
  // 12. An empty rect first gets a 224 by 126 default.
  if (*position != BubblePosition::manual) {
    if (b.previewRect.isEmpty()) {
      const Rect vf = screen().visibleFrame;
      b.previewRect = {vf.x + 12, vf.y + 12, 224, 126};
    }
    const Rect inset = bestScreenFor(b.previewRect).visibleFrame.insetBy(12);
    b.previewRect.x = isLeft(*position) ? inset.minX() : inset.maxX() - b.previewRect.width;
    // Top positions put the rect's top edge at the inset's maxY; bottom positions put its bottom
    // at minY.
    b.previewRect.y = isTop(*position) ? inset.maxY() - b.previewRect.height : inset.minY();
  }
  overlays().layoutPreview();
}

// Only opacity can refuse the request. A font size outside 24 to 48 or a speed outside 2 to 100 is
// silently ignored.
void Recorder::setPrompt(const Arguments& args) {
  PrompterSettings& p = prompter;
  // Opacity is checked by presence, so a key that holds another JSON type is refused rather than
  // ignored.
  if (args.present("opacity")) {
    auto opacity = args.number("opacity");
    if (!opacity || !std::isfinite(*opacity) || *opacity < 0 || *opacity > 1) throw ProbeError("invalid_prompt_opacity");
    p.promptOpacity = *opacity;
    preferences().setValue("promptOpacity", *opacity);
  }
  // Starting playback marks the prompter as started; stopping leaves promptStarted as it is.
  if (auto playing = args.flag("playing")) {
    p.playing = *playing;
    if (*playing) p.promptStarted = true;
  }
  // Reset runs after playing, so {"playing": true, "reset": true} ends stopped and scrolled to the
  // top.
  if (args.flag("reset") == true) {
    p.playing = false;
    p.promptStarted = false;
    overlays().scrollPromptToTop();
  }
  // NaN fails both comparisons and is ignored.
  if (auto f = args.number("fontSize"); f && *f >= 24 && *f <= 48) {
    p.fontSize = *f;
    overlays().setPromptFont(*f);
    preferences().setValue("promptFont", *f);
  }
  if (auto s = args.number("speed"); s && *s >= 2 && *s <= 100) {
    p.speed = *s;
    preferences().setValue("promptSpeed", *s);
  }
  overlays().updatePromptInteraction();
}

}  // namespace fv
