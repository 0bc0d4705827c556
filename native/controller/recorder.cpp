#include "recorder.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "native/common/probe_error.hpp"
#include "native/overlays/geometry.hpp"
#include "platform/defaults/preferences.hpp"
#include "platform/desktop/appearance.hpp"

namespace fv {
namespace {

constexpr std::int64_t kQualityLevels[] = {720, 1080, 1440, 2160};

bool isQualityLevel(std::int64_t q) { return std::find(std::begin(kQualityLevels), std::end(kQualityLevels), q) != std::end(kQualityLevels); }

Json rectArray(const Rect& r) { return Json::array({r.x, r.y, r.width, r.height}); }
Json uiArray(const UIRect& r) { return Json::array({r.x, r.y, r.width, r.height}); }

float percentStrength(const Json& v) {
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  if (!std::isfinite(d) || d < 0) return 0;
  return float(std::min(d, 100.0) / 100.0);
}

// Decimal digits with an optional sign, within 0 to 4294967295.
std::optional<std::uint32_t> parseDisplayNumber(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(text[i] - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return std::uint32_t(value);
}

std::uint32_t mainDisplayNumber(const ScreenList& screens) { return screens.empty() ? 0 : screens.front().displayNumber; }

bool isPreviewPosition(const std::string& p) {
  return p == "top-left" || p == "top-right" || p == "bottom-left" || p == "bottom-right" || p == "manual";
}

bool listsDevice(const std::vector<CaptureDeviceInfo>& devices, const std::string& id) {
  return std::any_of(devices.begin(), devices.end(), [&](const CaptureDeviceInfo& d) { return d.uniqueID == id; });
}

// A folder named by an absolute path; a NUL would cut the name short where
// the system reads it.
bool isAbsoluteFolderName(const std::string& text) {
  return !text.empty() && text.find('\0') == std::string::npos && std::filesystem::path(text).is_absolute();
}

// An output folder must be an existing, writable directory named by an
// absolute path; it is kept in canonical form because it is later handed
// to the file browser.
std::optional<std::filesystem::path> usableDirectory(const std::string& text) {
  std::filesystem::path path(text);
  if (!isAbsoluteFolderName(text)) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec) || ec) return std::nullopt;
  if (access(canonical.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return canonical;
}

// "1920×1080": the active format of the session's first camera input.
std::string cameraResolution(Engine* engine) {
  if (!engine) return {};
  for (const auto& input : engine->session().inputs()) {
    if (input->mediaType() != MediaType::video || !input->activeFormat()) continue;
    return std::to_string(input->activeFormat()->width()) + "×" + std::to_string(input->activeFormat()->height());
  }
  return {};
}

}  // namespace

BeautySettings BeautySettings::fromJson(const Json& percent) {
  BeautySettings s;
  if (!percent.is_object()) return s;
  auto get = [&](const char* key) { return percent.contains(key) ? percent[key] : Json(); };
  s.enabled = get("enabled").is_boolean() && get("enabled").get<bool>();
  s.smoothing = percentStrength(get("smoothing"));
  s.slim = percentStrength(get("slim"));
  s.front = percentStrength(get("front"));
  s.left = percentStrength(get("left"));
  s.right = percentStrength(get("right"));
  return s;
}

Json BeautySettings::json() const {
  auto pct = [](float v) { return double(v) * 100.0; };
  return {{"enabled", enabled},  {"smoothing", pct(smoothing)}, {"slim", pct(slim)},
          {"front", pct(front)}, {"left", pct(left)},           {"right", pct(right)}};
}

std::filesystem::path defaultArtifacts() {
  const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
  std::filesystem::path base = videos ? std::filesystem::path(videos) : std::filesystem::path(g_get_home_dir()) / "Videos";
  return base / "Folvane";
}

Recorder& Recorder::shared() {
  // Lives as long as the process, over the user's stored preferences.
  static Recorder* recorder = [] {
    Services services;
    services.preferences = makeStoredPreferences(Preferences::standard());
    services.appearance = systemAppearance;
    services.workspace = makeDesktopWorkspace();
    services.devices = makeSystemDeviceDirectory();
    return new Recorder(std::move(services));
  }();
  return *recorder;
}

Recorder::Recorder() : Recorder(Services{}) {}

Recorder::Recorder(Services services) : services_(std::move(services)) {
  if (!services_.overlays) services_.overlays = makeHeadlessOverlays();
  if (!services_.updater) services_.updater = makeInertUpdater();
  if (!services_.menus) services_.menus = makeInertMenus();
  if (!services_.workspace) services_.workspace = makeInertWorkspace();
  if (!services_.devices) services_.devices = makeEmptyDeviceDirectory();
  if (!services_.clock) services_.clock = &hostClock();
  if (!services_.preferences) services_.preferences = makeMemoryPreferences();
  artifacts = defaultArtifacts();
  displayID = mainDisplayNumber(screens());
  readPreferences();
}

void Recorder::readPreferences() {
  PreferenceStore& p = preferences();
  auto get = [&](const char* key) { return p.value(key).value_or(Json()); };
  auto number = [&](const char* key) -> std::optional<double> {
    Json v = get(key);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  };

  beautySettings = BeautySettings::fromJson(get("beautySettings"));
  theme = services_.appearance ? services_.appearance() : "light";
  if (theme != "dark") theme = "light";
  if (auto o = number("promptOpacity"); o && std::isfinite(*o) && *o >= 0 && *o <= 1) promptOpacity = *o;

  const Json config = get("recordingConfiguration");
  if (config.is_object()) {
    auto w = param::integer(config, "width"), h = param::integer(config, "height");
    auto sizeOk = [](std::optional<std::int64_t> v) { return v && *v >= 240 && *v <= 3840 && *v % 2 == 0; };
    if (sizeOk(w) && sizeOk(h)) {
      auto q = param::integer(config, "quality");
      quality = q && isQualityLevel(*q) ? *q : 1080;
      width = *w;
      height = *h;
      camera = param::flag(config, "camera").value_or(false);
      microphone = param::flag(config, "microphone").value_or(false);
      cameraID = param::text(config, "cameraID").value_or("");
      microphoneID = param::text(config, "microphoneID").value_or("");
      // Only a whole number within 32 bits names a display.
      auto d = param::integer(config, "displayID");
      if (d && *d >= 0 && *d <= 0xFFFFFFFFll) displayID = std::uint32_t(*d);
      // Anything else would record under whatever the current folder is.
      if (auto dir = param::text(config, "directory"); dir && isAbsoluteFolderName(*dir))
        artifacts = std::filesystem::path(*dir);
    }
  }

  mirror = get("previewMirror") == Json(true);
  // Values outside their lists would make every later "preview" fail.
  const std::string layout = get("previewLayout").is_string() ? get("previewLayout").get<std::string>() : "small";
  previewLayout = layout == "fill" ? "fill" : "small";
  previewShape = get("previewShape") == Json("circle") ? "circle" : "square";
  const std::string position =
      get("previewPosition").is_string() ? get("previewPosition").get<std::string>() : "bottom-right";
  previewPosition = isPreviewPosition(position) ? position : "bottom-right";
  if (auto f = number("promptFont"); f && *f >= 24 && *f <= 48) fontSize = *f;
  if (auto v = number("promptSpeed"); v && *v >= 2 && *v <= 100) speed = *v;

  const ScreenList list = screens();
  if (!hasScreen(list, displayID)) displayID = mainDisplayNumber(list);
  overlaysVisible = get("regionVisible") == Json(true);
  promptVisible = get("promptVisible") == Json(true);
  region = storedRegion(get("regionFrame"), screenFor(list, displayID), width, height).value_or(Rect{});
  storedPromptFrame = fv::storedPromptFrame(get("promptFrame"), list, displayID, language);
  previewRect = storedCameraFrame(get("cameraFrame"), list, displayID).value_or(Rect{});
}

void Recorder::setPhase(const std::string& phase) {
  phase_ = phase;
  overlays().applyLocked(*this, locked());
  overlays().updateShades(*this);
  overlays().updatePromptInteraction(*this);
}

bool Recorder::reserveUpdateInstallation() { return updateGate.reserve(phase_); }

bool Recorder::updateInstallationStillSafe() const { return updateGate.reserved && phaseIn(updateSafePhases, phase_); }

void Recorder::sendUIWord(const std::string& word) const {
  if (uiCallback) uiCallback(word);
}

Screen Recorder::screen() const { return screenFor(screens(), displayID); }

Screen Recorder::bestScreenFor(const Rect& rect) const { return bestScreen(screens(), displayID, rect); }

UIRect Recorder::uiRect(const Rect& rect) const { return toUIRect(rect, screens()); }

void Recorder::persistLayout() {
  PreferenceStore& p = preferences();
  p.setValue("regionVisible", overlaysVisible);
  p.setValue("promptVisible", promptVisible);
  if (!region.isEmpty()) p.setValue("regionFrame", rectArray(region));
  if (auto frame = overlays().prompterFrame()) p.setValue("promptFrame", rectArray(*frame));
  if (!previewRect.isEmpty()) p.setValue("cameraFrame", rectArray(previewRect));
}

void Recorder::persistConfiguration() {
  preferences().setValue("recordingConfiguration", {{"quality", quality},
                                                    {"width", width},
                                                    {"height", height},
                                                    {"camera", camera},
                                                    {"microphone", microphone},
                                                    {"directory", repairUtf8(artifacts.string())},
                                                    {"cameraID", cameraID},
                                                    {"microphoneID", microphoneID},
                                                    {"displayID", displayID}});
}

Task<Json> Recorder::request(Json request) {
  if (updateGate.reserved) {
    std::string action = param::text(request, "action").value_or("");
    if (action != "status" && action != "update") throw ProbeError("session_busy");
  }
  co_return co_await dispatch(request);
}

Task<Json> Recorder::dispatch(const Json& req) {
  auto name = param::text(req, "action");
  if (!name) throw ProbeError("unknown_action");
  const std::string& a = *name;

  if (a == "system-camera-effects") {
    if (!camera || !monitoringActive()) throw ProbeError("camera_permission");
    // This desktop has no system camera-effects panel.
    throw ProbeError("camera_effects_unavailable");
  } else if (a == "beauty-panel") {
    sendUIWord("beauty");
  } else if (a == "beauty") {
    Json percent = beautySettings.json();
    for (const char* key : {"enabled", "smoothing", "slim", "front", "left", "right"}) {
      if (param::present(req, key)) percent[key] = req[key];
    }
    beautySettings = BeautySettings::fromJson(percent);
    preferences().setValue("beautySettings", beautySettings.json());
  } else if (a == "beauty-compare") {
  } else if (a == "update") {
    co_return services_.updater->request(param::text(req, "operation").value_or("status"));
  } else if (a == "status") {
  } else if (a == "restore-session") {
    if (!restoredSession) {
      restoredSession = true;
      persistConfiguration();
      if (overlaysVisible || promptVisible) overlays().showOverlays(*this, false);
      try {
        co_await prepareMonitoring(false, false);
      } catch (const std::exception& e) {
        monitorError = e.what();
      }
    }
  } else if (a == "interface") {
    language = param::text(req, "language").value_or(language);
    auto t = param::text(req, "theme");
    if (t && (*t == "light" || *t == "dark")) theme = *t;
    overlays().updatePromptInteraction(*this);
    overlays().setCameraSettingsLabel(language == "zh-CN" ? "摄像头设置" : "Camera settings");
  } else if (a == "show-prompt") {
    promptVisible = true;
    overlays().showOverlays(*this, false);
    overlays().updatePromptInteraction(*this);
    if (!playing) overlays().focusPrompter(*this);
  } else if (a == "focus-prompt") {
    if (promptVisible && !playing) overlays().focusPrompter(*this);
  } else if (a == "hide-prompt") {
    promptVisible = false;
    playing = false;
    overlays().hidePrompter(*this);
  } else if (a == "area") {
    if (locked()) throw ProbeError("session_busy");
    overlays().showOverlays(*this, true);
    try {
      co_await prepareMonitoring(false, false);
    } catch (const std::exception& e) {
      error = e.what();
    }
  } else if (a == "device-menu") {
    co_await deviceMenu(param::text(req, "kind").value_or(""), param::numbers(req, "anchor"));
  } else if (a == "move-overlay") {
    double dx = param::number(req, "dx").value_or(0), dy = param::number(req, "dy").value_or(0);
    if (!std::isfinite(dx) || !std::isfinite(dy)) throw ProbeError("invalid_region");
    auto kind = param::text(req, "kind");
    if (kind == "region") {
      if (locked()) throw ProbeError("session_busy");
      overlays().moveRegion(*this, {region.x + dx, region.y - dy});
    } else if (kind == "prompter") {
      if (auto frame = overlays().prompterFrame()) overlays().movePrompter(*this, {frame->x + dx, frame->y - dy});
    }
  } else if (a == "region") {
    if (locked()) throw ProbeError("session_busy");
    const ScreenList list = screens();
    const UIRect current = toUIRect(region, list);
    const double x = param::number(req, "x").value_or(current.x), y = param::number(req, "y").value_or(current.y);
    const double w = param::number(req, "width").value_or(current.width);
    const double h = param::number(req, "height").value_or(current.height);
    const Rect next{x, primaryTop(list) - y - h, w, h};
    const bool ok = std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && w >= 120 &&
                    h > 0 && std::abs(w / h - double(width) / double(height)) < 0.001 &&
                    screen().visibleFrame.contains(next);
    if (!ok) throw ProbeError("invalid_region");
    region = next;
    overlays().updateFrame(*this);
  } else if (a == "prepare") {
    co_await prepare();
  } else if (a == "start") {
    co_await start();
  } else if (a == "pause") {
    if (phase_ != "recording" || !engine) throw ProbeError("not_recording");
    engine->setPaused(true);
    setPhase("paused");
  } else if (a == "resume") {
    if (phase_ != "paused" || !engine) throw ProbeError("not_paused");
    engine->setPaused(false);
    setPhase("recording");
  } else if (a == "stop") {
    co_await stop();
  } else if (a == "cancel") {
    if (phase_ == "countdown") {
      ++generation;
      setPhase("ready");
      remaining = 0;
    }
  } else if (a == "configure") {
    if (auto monitoring = configure(req)) co_await prepareMonitoring(monitoring->first, monitoring->second);
  } else if (a == "preview") {
    preview(req);
  } else if (a == "script") {
    const std::string text = param::text(req, "text").value_or("");
    preferences().setValue("script", text);
    overlays().setScriptText(text);
  } else if (a == "prompt") {
    prompt(req);
  } else if (a == "open-folder") {
    bool current = param::flag(req, "current").value_or(false);
    auto folder = current || !savedDirectory ? artifacts : *savedDirectory;
    services_.workspace->openFolder(folder.string());
  } else if (a == "hide") {
    if (locked()) throw ProbeError("session_busy");
    overlaysVisible = false;
    overlays().hideRegion(*this);
    overlays().layoutPreview(*this);
  } else {
    throw ProbeError("unknown_action");
  }
  persistLayout();
  co_return snapshot();
}

std::optional<std::pair<bool, bool>> Recorder::configure(const Json& req) {
  if (locked()) throw ProbeError("session_busy");
  const std::int64_t q = param::integer(req, "quality").value_or(quality);
  if (!isQualityLevel(q)) throw ProbeError("invalid_quality");
  const std::int64_t w = param::integer(req, "width").value_or(width);
  const std::int64_t h = param::integer(req, "height").value_or(height);
  auto sizeOk = [](std::int64_t v) { return v >= 240 && v <= 3840 && v % 2 == 0; };
  if (!sizeOk(w) || !sizeOk(h)) throw ProbeError("invalid_size");
  const std::string camID = param::text(req, "cameraID").value_or(cameraID);
  const std::string micID = param::text(req, "microphoneID").value_or(microphoneID);
  if (param::present(req, "cameraID") && !camID.empty() && !listsDevice(devices().devices(MediaType::video), camID))
    throw ProbeError("device_missing");
  if (param::present(req, "microphoneID") && !micID.empty() &&
      !listsDevice(devices().devices(MediaType::audio), micID))
    throw ProbeError("device_missing");
  std::uint32_t display = displayID;
  if (auto text = param::text(req, "displayID")) display = parseDisplayNumber(*text).value_or(displayID);
  if (param::present(req, "displayID") && !hasScreen(screens(), display)) throw ProbeError("display_missing");
  if (auto dir = param::text(req, "directory")) {
    auto usable = usableDirectory(*dir);
    if (!usable) throw ProbeError("directory_unwritable");
    artifacts = *usable;
  }
  const bool cam = param::flag(req, "camera").value_or(camera);
  const bool mic = param::flag(req, "microphone").value_or(microphone);
  const bool resetChange = q != quality || camID != cameraID || micID != microphoneID || cam != camera || mic != microphone;
  const bool placementChange = w != width || h != height || display != displayID;
  quality = q;
  width = w;
  height = h;
  cameraID = camID;
  microphoneID = micID;
  displayID = display;
  camera = cam;
  microphone = mic;
  persistConfiguration();
  if (resetChange) setPhase("idle");
  if (placementChange) overlays().placeRegion(*this);
  // Whether the monitoring capture is rebuilt, and whether it may ask for access.
  const bool askCamera = camera && (param::flag(req, "camera") == true || param::present(req, "cameraID"));
  const bool askMicrophone =
      microphone && (param::flag(req, "microphone") == true || param::present(req, "microphoneID"));
  if (askMicrophone) return std::make_pair(askCamera, true);
  if (resetChange || askCamera || (!engine && (camera || microphone))) return std::make_pair(askCamera, false);
  return std::nullopt;
}

void Recorder::preview(const Json& req) {
  const std::string shape = param::text(req, "shape").value_or(previewShape);
  const std::string layout = param::text(req, "layout").value_or(previewLayout);
  const std::string position = param::text(req, "position").value_or(previewPosition);
  const bool shapeOk = shape == "square" || shape == "circle";
  const bool layoutOk = layout == "small" || layout == "fill";
  const bool positionOk = isPreviewPosition(position);
  if (!shapeOk || !layoutOk || !positionOk) throw ProbeError("invalid_preview");
  mirror = param::flag(req, "mirror").value_or(mirror);
  previewLayout = layout;
  previewPosition = position;
  previewShape = shape;
  preferences().setValue("previewShape", shape);
  if (param::present(req, "shape")) {
    const double side = std::max(120.0, std::min(previewRect.width, previewRect.height));
    const Rect bounds = bestScreenFor(previewRect).visibleFrame.insetBy(12);
    previewRect = clampedOverlay({previewRect.x, previewRect.y, side, side}, bounds, {0, 0});
  }
  preferences().setValue("previewMirror", mirror);
  preferences().setValue("previewLayout", layout);
  preferences().setValue("previewPosition", position);
  if (position != "manual") {
    if (previewRect.isEmpty()) {
      const Rect vf = screen().visibleFrame;
      previewRect = {vf.x + 12, vf.y + 12, 224, 126};
    }
    const Rect inset = bestScreenFor(previewRect).visibleFrame.insetBy(12);
    const bool left = position.ends_with("left"), top = position.starts_with("top");
    previewRect.x = left ? inset.minX() : inset.maxX() - previewRect.width;
    previewRect.y = top ? inset.maxY() - previewRect.height : inset.minY();
  }
  overlays().layoutPreview(*this);
}

void Recorder::prompt(const Json& req) {
  if (param::present(req, "opacity")) {
    auto opacity = param::number(req, "opacity");
    if (!opacity || !std::isfinite(*opacity) || *opacity < 0 || *opacity > 1) throw ProbeError("invalid_prompt_opacity");
    promptOpacity = *opacity;
    preferences().setValue("promptOpacity", *opacity);
  }
  if (auto p = param::flag(req, "playing")) {
    playing = *p;
    if (*p) promptStarted = true;
  }
  if (param::flag(req, "reset") == true) {
    playing = false;
    promptStarted = false;
    overlays().scrollPromptToTop();
  }
  if (auto f = param::number(req, "fontSize"); f && *f >= 24 && *f <= 48) {
    fontSize = *f;
    overlays().setPromptFont(*f);
    preferences().setValue("promptFont", *f);
  }
  if (auto s = param::number(req, "speed"); s && *s >= 2 && *s <= 100) {
    speed = *s;
    preferences().setValue("promptSpeed", *s);
  }
  overlays().updatePromptInteraction(*this);
}

std::vector<MenuItem> Recorder::makeDeviceMenu(const std::string& kind) {
  if (kind != "camera" && kind != "audio" && kind != "preview") throw ProbeError("invalid_device_kind");
  const bool zh = language == "zh-CN";
  std::vector<MenuItem> items;
  if (kind == "camera" || kind == "audio") {
    const bool audio = kind == "audio";
    const MediaType media = audio ? MediaType::audio : MediaType::video;
    const bool on = audio ? microphone : camera;
    const std::string flagKey = audio ? "microphone" : "camera", idKey = audio ? "microphoneID" : "cameraID";
    std::string selected = audio ? microphoneID : cameraID;
    if (selected.empty()) selected = devices().defaultDeviceID(media);
    const bool enabled = !locked();
    std::string off = audio ? (zh ? "静音录制" : "No microphone") : (zh ? "不录制摄像头" : "No camera");
    items.push_back({off, {{"action", "configure"}, {flagKey, false}}, !on, enabled});
    for (const auto& d : devices().devices(media)) {
      items.push_back({d.name, {{"action", "configure"}, {flagKey, true}, {idKey, d.uniqueID}}, on && d.uniqueID == selected, enabled});
    }
    return items;
  }
  auto separator = [] { return MenuItem{"", nullptr, false, true}; };
  auto previewItem = [](std::string title, Json payload, bool checked, bool enabled = true) {
    return MenuItem{std::move(title), std::move(payload), checked, enabled};
  };
  if (overlaysVisible) {
    items.push_back(previewItem(zh ? "小窗" : "Small", {{"action", "preview"}, {"layout", "small"}}, previewLayout == "small"));
    items.push_back(previewItem(zh ? "填满" : "Fill", {{"action", "preview"}, {"layout", "fill"}}, previewLayout == "fill"));
    items.push_back(separator());
    const bool positionsEnabled = camera && previewLayout != "fill";
    const std::pair<const char*, const char*> positions[] = {
        {"top-left", zh ? "左上" : "Top left"},
        {"top-right", zh ? "右上" : "Top right"},
        {"bottom-left", zh ? "左下" : "Bottom left"},
        {"bottom-right", zh ? "右下" : "Bottom right"}};
    for (const auto& [value, title] : positions) {
      items.push_back(previewItem(title, {{"action", "preview"}, {"position", value}}, previewPosition == value, positionsEnabled));
    }
    items.push_back(separator());
    if (previewLayout == "small") {
      items.push_back(previewItem(zh ? "方形" : "Square", {{"action", "preview"}, {"shape", "square"}}, previewShape == "square"));
      items.push_back(previewItem(zh ? "圆形" : "Circle", {{"action", "preview"}, {"shape", "circle"}}, previewShape == "circle"));
      items.push_back(separator());
    }
  }
  items.push_back(previewItem(zh ? "左右翻转" : "Flip horizontally", {{"action", "preview"}, {"mirror", !mirror}}, mirror));
  items.push_back(separator());
  items.push_back(previewItem(zh ? "macOS 摄像头效果…" : "macOS Camera Effects…", {{"action", "system-camera-effects"}}, false));
  items.push_back(previewItem(zh ? "美颜与补光…" : "Beauty & Lighting…", {{"action", "beauty-panel"}}, false));
  for (auto& item : items) {
    if (!item.separator()) item.enabled = item.enabled && camera;
  }
  return items;
}

Task<void> Recorder::deviceMenu(const std::string& kind, std::optional<std::vector<double>> anchor) {
  auto items = makeDeviceMenu(kind);
  const ScreenList list = screens();
  Rect a;
  if (anchor && anchor->size() == 4 &&
      std::all_of(anchor->begin(), anchor->end(), [](double v) { return std::isfinite(v); })) {
    const auto& v = *anchor;
    a = {v[0], primaryTop(list) - v[1] - v[3], v[2], v[3]};
  } else if (auto panel = overlays().previewPanelFrame(); kind != "audio" && panel) {
    a = *panel;
  } else {
    const Rect vf = screen().visibleFrame;
    a = {vf.midX(), vf.midY(), 0, 0};
  }
  menuSelection.reset();
  menuSelection = co_await services_.menus->popUp(std::move(items), {a.minX(), a.minY()});
  if (menuSelection) {
    Json chosen = std::move(*menuSelection);
    menuSelection.reset();
    co_await request(std::move(chosen));
  }
}

void Recorder::refreshDevices() {
  const Nanos now = clock().now();
  if (catalogDate && now - *catalogDate <= 2 * kNanosPerSecond) return;
  catalogDate = now;
  auto list = [](const std::vector<CaptureDeviceInfo>& devs) {
    Json out = Json::array();
    for (const auto& d : devs) out.push_back({{"id", repairUtf8(d.uniqueID)}, {"name", repairUtf8(d.name)}});
    return out;
  };
  Json displays = Json::array();
  for (const auto& s : screens()) displays.push_back({{"id", std::to_string(s.displayNumber)}, {"name", repairUtf8(s.name)}});
  deviceCatalog = {{"cameras", list(devices().devices(MediaType::video))},
                   {"microphones", list(devices().devices(MediaType::audio))},
                   {"displays", std::move(displays)}};
}

Json Recorder::snapshot() {
  refreshDevices();
  const ScreenList list = screens();
  const Screen display = screenFor(list, displayID);
  const std::optional<Rect> prompterFrame = overlays().prompterFrame();
  const Rect pf = prompterFrame.value_or(Rect{});
  const double stripHeight = promptStripHeight(pf.width, language);
  const Rect promptToolbar{pf.x, pf.y - stripHeight, pf.width, stripHeight};
  std::vector<Rect> frames{display.visibleFrame};
  for (const auto& s : list) {
    if (!(s == display)) frames.push_back(s.visibleFrame);
  }
  if (list.empty()) frames.clear();
  const StripPlacement strip = regionToolbarPlacement(region, {620, 120}, frames, 12);
  Rect cameraAnchor = region;
  if (auto panel = overlays().previewPanelFrame()) cameraAnchor = *panel;
  else if (!previewRect.isEmpty()) cameraAnchor = previewRect;
  const Rect promptScreen =
      prompterFrame && bestScreen(list, displayID, pf).visibleFrame.intersects(pf)
          ? bestScreen(list, displayID, pf).visibleFrame
          : display.visibleFrame;
  auto ui = [&](const Rect& r) { return uiArray(toUIRect(r, list)); };

  Json s = Json::object();
  s["beauty"] = beautySettings.json();
  s["systemCameraEffectsAvailable"] = false;
  s["phase"] = phase_;
  s["error"] = error;
  s["remaining"] = remaining;
  s["monitoringActive"] = monitoringActive();
  s["cameraReady"] = deviceReady(MediaType::video);
  s["microphoneReady"] = deviceReady(MediaType::audio);
  s["monitorError"] = monitorError;
  s["elapsed"] = engine && (phase_ == "recording" || phase_ == "paused") ? engine->elapsed() : 0.0;
  s["quality"] = quality;
  s["cameraResolution"] = cameraResolution(engine.get());
  s["width"] = width;
  s["height"] = height;
  s["camera"] = camera;
  s["microphone"] = microphone;
  s["defaultCameraID"] = devices().defaultDeviceID(MediaType::video);
  s["defaultMicrophoneID"] = devices().defaultDeviceID(MediaType::audio);
  s["regionUI"] = ui(region);
  s["catalog"] = deviceCatalog;
  s["cameraID"] = cameraID;
  s["microphoneID"] = microphoneID;
  s["displayID"] = std::to_string(displayID);
  s["mirror"] = mirror;
  s["previewShape"] = previewShape;
  s["previewLayout"] = previewLayout;
  s["previewPosition"] = previewPosition;
  s["promptStarted"] = promptStarted;
  s["promptVisible"] = promptVisible;
  s["scriptText"] = preferences().value("script").value_or(Json()).is_string()
                        ? preferences().value("script")->get<std::string>()
                        : std::string();
  s["overlaysVisible"] = overlaysVisible;
  s["promptToolbar"] = ui(promptToolbar);
  s["regionToolbar"] = ui(strip.frame);
  s["cameraAnchor"] = ui(cameraAnchor);
  s["visibleFrame"] = ui(display.visibleFrame);
  s["regionToolbarVisibleFrame"] = ui(strip.visibleFrame);
  s["promptVisibleFrame"] = ui(promptScreen);
  s["playing"] = playing;
  s["fontSize"] = fontSize;
  s["promptOpacity"] = promptOpacity;
  s["promptSpeed"] = speed;
  s["directory"] = repairUtf8(artifacts.string());
  s["result"] = result;
  // The level is kept where a poll reads it without entering the sample queue.
  s["level"] = microphone && engine ? engine->latestAudioLevel() : 0.0;
  auto deviceName = [&](const char* key) {
    if (!engine || !engine->metadata.contains(key) || !engine->metadata[key].is_string()) return std::string();
    return repairUtf8(engine->metadata[key].get<std::string>());
  };
  s["devices"] = {{"camera", deviceName("cameraDevice")}, {"microphone", deviceName("microphone")}};
  s["region"] = rectArray(region);
  return s;
}

}  // namespace fv
