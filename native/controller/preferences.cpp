// What the controller keeps in the stored preferences: read once at
// creation, each value checked, and written back as it changes.
#include <cmath>

#include "native/capture/recording_quality.hpp"
#include "native/capture/session_folder.hpp"
#include "native/common/output_size.hpp"
#include "native/controller/recorder.hpp"
#include "native/overlays/geometry.hpp"

namespace fv {
namespace {

// The first listed screen counts as the main display; an empty list gives 0.
std::uint32_t mainDisplayNumber(const ScreenList& screens) { return screens.empty() ? 0 : screens.front().displayNumber; }

}  // namespace

// Runs once from the constructor, after every service is filled in. A stored value replaces a
// field only when it passes its check, so a missing or malformed key leaves the field as it was.
// The three preview lists instead fall back to a fixed choice.
void Recorder::readPreferences() {
  PreferenceStore& p = preferences();
  // A missing key reads as a null Json, so the helpers below test the type without first checking
  // that the key is present.
  auto get = [&](const char* key) { return p.value(key).value_or(Json()); };
  auto number = [&](const char* key) -> std::optional<double> {
    Json v = get(key);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  };
  auto text = [&](const char* key) { return get(key).is_string() ? get(key).get<std::string>() : std::string(); };

  RecordingConfiguration& c = configuration;
  // Links on the way are followed now: Start refuses a folder that is a link.
  c.artifacts = resolvedFolder(defaultOutputFolder());
  // The main display is the starting choice. A stored displayID may replace it below, and it is
  // checked against the live screens again afterwards.
  c.displayID = mainDisplayNumber(screens());
  preview.beautySettings = BeautySettings::fromJson(get("beautySettings"));
  // Only "dark" is kept; any other answer, or no appearance service, gives "light".
  interface.theme = services_.appearance ? services_.appearance() : "light";
  if (interface.theme != "dark") interface.theme = "light";
  // Opacity must be a finite number in [0, 1], so a stored 1.5 is dropped and the default stays.
  if (auto o = number("promptOpacity"); o && std::isfinite(*o) && *o >= 0 && *o <= 1) prompter.promptOpacity = *o;

  const Json stored = get("recordingConfiguration");
  if (stored.is_object()) {
    auto w = param::integer(stored, "width"), h = param::integer(stored, "height");
    // The stored object is taken only when both sides pass isOutputSide; otherwise every field in
    // it is ignored, the folder and the display included. For example, a width of 1921, or "1920"
    // stored as text, leaves every default in place.
    if (w && h && isOutputSide(*w) && isOutputSide(*h)) {
      auto q = param::integer(stored, "quality");
      // An unknown level such as 900 falls back to 1080, while the rest of the configuration is
      // still taken.
      c.quality = q && RecordingQuality::isLevel(*q) ? *q : 1080;
      c.width = *w;
      c.height = *h;
      c.camera = param::flag(stored, "camera").value_or(false);
      c.microphone = param::flag(stored, "microphone").value_or(false);
      c.cameraID = param::text(stored, "cameraID").value_or("");
      c.microphoneID = param::text(stored, "microphoneID").value_or("");
      // Only a whole number within 32 bits names a display.
      auto d = param::integer(stored, "displayID");
      // Rejects negatives and values above the 32-bit range, such as 1e12, before narrowing to
      // uint32.
      if (d && *d >= 0 && *d <= 0xFFFFFFFFll) c.displayID = std::uint32_t(*d);
      // Anything else would record under whatever the current folder is.
      if (auto dir = param::text(stored, "directory"); dir && isAbsoluteFolderName(*dir))
        c.artifacts = resolvedFolder(*dir);
    }
  }

  PreviewSettings& b = preview;
  // Only a JSON true turns the mirror on; a stored 1 does not.
  b.mirror = get("previewMirror") == Json(true);
  // Values outside their lists would make every later "preview" fail.
  b.previewLayout = bubbleLayoutWords.find(text("previewLayout")).value_or(BubbleLayout::small);
  b.previewShape = bubbleShapeWords.find(text("previewShape")).value_or(BubbleShape::square);
  b.previewPosition = bubblePositionWords.find(text("previewPosition")).value_or(BubblePosition::bottomRight);
  // Both bounds are inclusive: a font size of 20 is dropped, while a speed of 100 is kept.
  if (auto f = number("promptFont"); f && *f >= 24 && *f <= 48) prompter.fontSize = *f;
  if (auto v = number("promptSpeed"); v && *v >= 2 && *v <= 100) prompter.speed = *v;

  const ScreenList list = screens();
  // Runs after the stored configuration is read, so a display that no longer exists falls back to
  // the main one. A stored 7, for instance, names none of the test's screens.
  if (!hasScreen(list, c.displayID)) c.displayID = mainDisplayNumber(list);
  capture.overlaysVisible = get("regionVisible") == Json(true);
  prompter.promptVisible = get("promptVisible") == Json(true);
  // The region is fitted to the chosen screen and the output size. A frame that cannot be restored
  // gives an empty Rect, which persistLayout then never writes back.
  capture.region = storedRegion(get("regionFrame"), screenFor(list, c.displayID), c.width, c.height).value_or(Rect{});
  prompter.storedPromptFrame = storedPromptFrame(get("promptFrame"), list, c.displayID, interface.language);
  b.previewRect = storedCameraFrame(get("cameraFrame"), list, c.displayID).value_or(Rect{});
}

// The visibility flags are written every time, but a frame only when one exists, so an empty
// region or camera rect never overwrites a stored frame.
void Recorder::persistLayout() {
  PreferenceStore& p = preferences();
  p.setValue("regionVisible", capture.overlaysVisible);
  p.setValue("promptVisible", prompter.promptVisible);
  if (!capture.region.isEmpty()) p.setValue("regionFrame", rectArray(capture.region));
  // The prompter frame comes from the panel host rather than a field, and is written only when the
  // host reports one.
  if (auto frame = overlays().prompterFrame()) p.setValue("promptFrame", rectArray(*frame));
  if (!preview.previewRect.isEmpty()) p.setValue("cameraFrame", rectArray(preview.previewRect));
}

void Recorder::persistConfiguration() {
  const RecordingConfiguration& c = configuration;
  // All nine fields are written as one object, which readPreferences accepts or rejects as a whole
  // depending on the stored size.
  preferences().setValue("recordingConfiguration", {{"quality", c.quality},
                                                    {"width", c.width},
                                                    {"height", c.height},
                                                    {"camera", c.camera},
                                                    {"microphone", c.microphone},
                                                    {"directory", repairUtf8(c.artifacts.string())},
                                                    {"cameraID", c.cameraID},
                                                    {"microphoneID", c.microphoneID},
                                                    {"displayID", c.displayID}});
}

void Recorder::persistPreview() {
  PreferenceStore& p = preferences();
  // Enums are stored as their words, which readPreferences maps back through the same lists.
  p.setValue("previewShape", std::string(bubbleShapeWords(preview.previewShape)));
  p.setValue("previewMirror", preview.mirror);
  p.setValue("previewLayout", std::string(bubbleLayoutWords(preview.previewLayout)));
  p.setValue("previewPosition", std::string(bubblePositionWords(preview.previewPosition)));
}

// Persists at once, so the stored configuration always carries the latest size.
void Recorder::setOutputSize(std::int64_t width, std::int64_t height) {
  configuration.width = width;
  configuration.height = height;
  persistConfiguration();
}

std::string Recorder::script() const {
  // Reads the store directly because the method is const. A missing value, or one that is not a
  // string, gives an empty script.
  const std::optional<Json> stored = services_.preferences->value("script");
  return stored && stored->is_string() ? stored->get<std::string>() : std::string();
}

void Recorder::storeScript(const std::string& text) { preferences().setValue("script", text); }

}  // namespace fv
