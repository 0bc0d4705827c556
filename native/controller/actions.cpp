// The native actions: one table of names, their parameters, whether they are
// refused while the controller is locked, and what they run.
#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>

#include "native/capture/engine.hpp"
#include "native/common/probe_error.hpp"
#include "native/controller/arguments.hpp"
#include "native/controller/recorder.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

// An action either finishes at once or waits; both answer with the status
// record. "update" waits for a record of its own and writes nothing.
struct Recorder::Action {
  using Now = void (*)(Recorder&, const Arguments&);
  using Waits = Task<void> (*)(Recorder&, const Arguments&);
  using Answers = Task<Json> (*)(Recorder&, const Arguments&);

  // Compared exactly with the request's "action" text, and dispatch takes the first entry whose
  // name matches.
  std::string_view name;
  // Dispatch checks this before any argument is read, so a refused request changes nothing and
  // answers "session_busy".
  bool refusedWhileLocked = false;
  // These are the only keys the action may read through Arguments, each only as its declared kind.
  // Asking for any other key or kind throws std::logic_error.
  std::vector<Parameter> parameters;
  // The lambda's return type picks the alternative: a captureless lambda returning void converts
  // only to Now, Task<void> only to Waits, and Task<Json> only to Answers.
  std::variant<Now, Waits, Answers> run;
};

// The table is a function-local static, built on the first call and shared by every later
// dispatch.
const std::vector<Recorder::Action>& Recorder::actions() {
  // Whether the action is refused while the controller is locked.
  constexpr bool refused = true, runs = false;
  using A = const Arguments&;
  static const std::vector<Action> table{
      {"system-camera-effects", runs, {},
       [](Recorder& r, A) {
         // The permission check comes first, so a page without the camera enabled or without
         // monitoring sees "camera_permission" rather than the unavailable panel.
         if (!r.configuration.camera || !r.monitoringActive()) throw ProbeError("camera_permission");
         // This desktop has no system camera-effects panel.
         throw ProbeError("camera_effects_unavailable");
       }},
      {"beauty-panel", runs, {}, [](Recorder& r, A) { r.sendUIWord("beauty"); }},
      {"beauty",
       runs,
       {{"enabled", Kind::any}, {"smoothing", Kind::any}, {"slim", Kind::any}, {"front", Kind::any},
        {"left", Kind::any}, {"right", Kind::any}},
       [](Recorder& r, A args) {
         // Starts from the current settings in percent form, so keys the request leaves out keep
         // their value. Present keys are copied with whatever JSON type they have and left to
         // fromJson to normalise.
         Json percent = r.preview.beautySettings.json();
         for (const char* key : {"enabled", "smoothing", "slim", "front", "left", "right"}) {
           if (args.present(key)) percent[key] = args.value(key);
         }
         r.preview.beautySettings = BeautySettings::fromJson(percent);
         // The normalised settings are stored, not the raw request.
         r.preferences().setValue("beautySettings", r.preview.beautySettings.json());
         // Whole frames for the enhancement before it sees the next one.
         r.fitCameraFrames();
         // With no engine, the new settings are only kept and stored.
         if (r.session.engine) r.session.engine->changeBeauty(r.preview.beautySettings);
       }},
      {"beauty-compare", runs, {{"active", Kind::flag}},
       [](Recorder& r, A args) {
         // An absent or non-boolean "active" turns comparison off.
         if (r.session.engine) r.session.engine->setBeautyCompare(args.flag("active").value_or(false));
       }},
      {"update", runs, {{"operation", Kind::text}},
       [](Recorder& r, A args) { return r.services_.updater->request(args.text("operation").value_or("status")); }},
      {"status", runs, {}, [](Recorder&, A) {}},
      {"restore-session", runs, {}, [](Recorder& r, A) { return r.restoreSession(); }},
      {"interface", runs, {{"language", Kind::text}, {"theme", Kind::text}},
       [](Recorder& r, A args) {
         // A missing or non-text language keeps the current one. A theme other than "light" or
         // "dark" is ignored rather than refused.
         r.interface.language = args.text("language").value_or(r.interface.language);
         auto t = args.text("theme");
         if (t && (*t == "light" || *t == "dark")) r.interface.theme = *t;
         r.overlays().updatePromptInteraction();
         // Only "zh-CN" gets the Chinese label; every other language gets English.
         r.overlays().setCameraSettingsLabel(r.interface.language == "zh-CN" ? "摄像头设置" : "Camera settings");
       }},
      {"show-prompt", runs, {},
       [](Recorder& r, A) {
         // Showing the prompter also brings the overlays up, and focus moves to it only while it
         // is not playing.
         r.prompter.promptVisible = true;
         r.overlays().showOverlays(false);
         r.overlays().updatePromptInteraction();
         if (!r.prompter.playing) r.overlays().focusPrompter();
       }},
      {"focus-prompt", runs, {},
       [](Recorder& r, A) {
         // Focus moves only to a visible, paused prompter; otherwise the action changes nothing
         // but still answers.
         if (r.prompter.promptVisible && !r.prompter.playing) r.overlays().focusPrompter();
       }},
      {"hide-prompt", runs, {},
       [](Recorder& r, A) {
         // Playback stops too, and show-prompt does not set playing, so showing the prompter again
         // does not restart scrolling.
         r.prompter.promptVisible = false;
         r.prompter.playing = false;
         r.overlays().hidePrompter();
       }},
      {"area", refused, {}, [](Recorder& r, A) { return r.showArea(); }},
      {"device-menu", runs, {{"kind", Kind::text}, {"anchor", Kind::numbers}},
       [](Recorder& r, A args) {
         // The kind must be a word of menuKindWords. The anchor is passed on as it came, possibly
         // absent.
         auto kind = menuKindWords.find(args.text("kind").value_or(""));
         if (!kind) throw ProbeError("invalid_device_kind");
         return r.deviceMenu(*kind, args.numbers("anchor"));
       }},
      {"move-overlay", runs, {{"kind", Kind::text}, {"dx", Kind::number}, {"dy", Kind::number}},
       [](Recorder& r, A args) { r.moveOverlay(args); }},
      {"region", refused, {{"x", Kind::number}, {"y", Kind::number}, {"width", Kind::number}, {"height", Kind::number}},
       [](Recorder& r, A args) { r.setRegion(args); }},
      {"prepare", runs, {}, [](Recorder& r, A) { return r.prepare(); }},
      {"start", runs, {}, [](Recorder& r, A) { return r.start(); }},
      {"pause", runs, {},
       [](Recorder& r, A) {
         // Pausing needs both the recording phase and an engine. The engine pauses before the
         // phase changes.
         if (r.phase_ != Phase::recording || !r.session.engine) throw ProbeError("not_recording");
         r.session.engine->setPaused(true);
         r.setPhase(Phase::paused);
       }},
      {"resume", runs, {},
       [](Recorder& r, A) {
         // Resuming is the mirror of pause: it needs the paused phase and an engine.
         if (r.phase_ != Phase::paused || !r.session.engine) throw ProbeError("not_paused");
         r.session.engine->setPaused(false);
         r.setPhase(Phase::recording);
       }},
      {"stop", runs, {}, [](Recorder& r, A) { return r.stop(); }},
      {"cancel", runs, {},
       [](Recorder& r, A) {
         // Only a countdown can be cancelled. In any other phase the action changes nothing and
         // still answers with the status record.
         if (r.phase_ != Phase::countdown) return;
         ++r.session.generation;
         r.setPhase(Phase::ready);
         r.session.remaining = 0;
       }},
      {"configure",
       refused,
       {{"quality", Kind::integer}, {"width", Kind::integer}, {"height", Kind::integer}, {"cameraID", Kind::text},
        {"microphoneID", Kind::text}, {"displayID", Kind::text}, {"directory", Kind::text}, {"camera", Kind::flag},
        {"microphone", Kind::flag}},
       [](Recorder& r, A args) { return r.configure(args); }},
      {"preview", runs,
       {{"shape", Kind::text}, {"layout", Kind::text}, {"position", Kind::text}, {"mirror", Kind::flag}},
       [](Recorder& r, A args) { r.setPreview(args); }},
      {"script", runs, {{"text", Kind::text}},
       [](Recorder& r, A args) {
         // Stored as the prompter shows it, so that showing it changes nothing.
         const std::string text = repairText(args.text("text").value_or(""));
         // The limit applies to the repaired text, which is the same text that is stored and
         // shown.
         if (!kScriptLimits.admits(text)) throw ProbeError("script_too_long");
         r.storeScript(text);
         r.overlays().setScriptText(text);
       }},
      {"prompt",
       runs,
       {{"opacity", Kind::number}, {"playing", Kind::flag}, {"reset", Kind::flag}, {"fontSize", Kind::number},
        {"speed", Kind::number}},
       [](Recorder& r, A args) { r.setPrompt(args); }},
      {"open-folder", runs, {{"current", Kind::flag}},
       [](Recorder& r, A args) {
         // Worked: with current false and a saved folder, that folder opens. With current true, or
         // before any take is saved, the configured artifacts folder opens.
         const bool current = args.flag("current").value_or(false);
         const auto& saved = r.session.savedDirectory;
         const std::filesystem::path folder = current || !saved ? r.configuration.artifacts : *saved;
         // Before the first take the output folder may not be there yet.
         std::error_code made;
         // Only the configured output folder is created; a saved folder is passed to the browser
         // as it is.
         if (folder == r.configuration.artifacts) std::filesystem::create_directories(folder, made);
         // Both failures are only logged, and the action still succeeds.
         if (made) log::warning("cannot create the output folder " + folder.string() + ": " + made.message());
         if (auto failure = r.services_.workspace->openFolder(folder.string()))
           log::warning("the file browser did not open " + folder.string() + ": " + *failure);
       }},
      {"hide", refused, {},
       [](Recorder& r, A) {
         // Refused while locked. This clears the flag that restoreSession checks before showing
         // the overlays again.
         r.capture.overlaysVisible = false;
         r.overlays().hideRegion();
         r.overlays().layoutPreview();
       }},
  };
  return table;
}

// Errors travel as exceptions from the lookup, the lock check or the action itself. Any throw
// skips persisting and the snapshot.
Task<Json> Recorder::dispatch(const Json& request) {
  // A missing or non-text "action" leaves name empty, which matches no entry and ends as
  // "unknown_action".
  const std::optional<std::string> name = param::text(request, "action");
  const std::vector<Action>& table = actions();
  auto action = std::find_if(table.begin(), table.end(), [&](const Action& a) { return name && a.name == *name; });
  if (action == table.end()) throw ProbeError("unknown_action");
  // The lock is checked before the Arguments are built, so a refused action reads nothing.
  if (action->refusedWhileLocked && locked()) throw ProbeError("session_busy");
  const Arguments args(request, action->parameters);
  // An Answers entry's record is returned as it is, with no persistLayout and no snapshot.
  if (auto answers = std::get_if<Action::Answers>(&action->run)) co_return co_await (*answers)(*this, args);
  if (auto now = std::get_if<Action::Now>(&action->run)) {
    (*now)(*this, args);
  } else {
    // Now and Answers were ruled out above, so Waits is the alternative left here.
    co_await std::get<Action::Waits>(action->run)(*this, args);
  }
  // Runs after every Now or Waits action that returns normally, including ones that only read,
  // such as "status".
  persistLayout();
  co_return snapshot();
}

// Runs at most once per Recorder; every later request returns at once and answers with the status
// record.
Task<void> Recorder::restoreSession() {
  if (restoredSession) co_return;
  restoredSession = true;
  persistConfiguration();
  // The overlays come back only if they were left visible or the prompter was showing.
  if (capture.overlaysVisible || prompter.promptVisible) overlays().showOverlays(false);
  // The monitoring failure shows in the status record; the action succeeds.
  try {
    // The failure text goes to monitoring.monitorError, whereas showArea keeps its failure text in
    // session.error.
    co_await prepareMonitoring();
  } catch (const std::exception& e) {
    log::info(std::string("restoring the session: the monitoring capture failed: ") + e.what());
    monitoring.monitorError = e.what();
  }
}

Task<void> Recorder::showArea() {
  // The overlays are shown before monitoring starts, so they stay up even when the capture fails.
  overlays().showOverlays(true);
  try {
    co_await prepareMonitoring();
  } catch (const std::exception& e) {
    log::info(std::string("showing the region: the monitoring capture failed: ") + e.what());
    session.error = e.what();
  }
}

// dy is subtracted because Rect's y grows upward, as setPreview's top placement at maxY shows.
// Worked: a region at (100, 200) with dx 10 and dy 5 moves to (110, 195).
void Recorder::moveOverlay(const Arguments& args) {
  const double dx = args.number("dx").value_or(0), dy = args.number("dy").value_or(0);
  // Absent offsets count as 0. NaN or infinite offsets are refused before anything moves.
  if (!std::isfinite(dx) || !std::isfinite(dy)) throw ProbeError("invalid_region");
  const auto kind = args.text("kind");
  if (kind == "region") {
    // The table entry is not refused, so the lock is checked here for the region alone; the
    // prompter may still move while locked.
    if (locked()) throw ProbeError("session_busy");
    overlays().moveRegion({capture.region.x + dx, capture.region.y - dy});
  } else if (kind == "prompter") {
    // Nothing moves when there is no prompter frame or for any other kind.
    if (auto frame = overlays().prompterFrame()) overlays().movePrompter({frame->x + dx, frame->y - dy});
  }
}

// Fields left out keep the current region's value in UI coordinates, and the same screen list
// converts both ways.
void Recorder::setRegion(const Arguments& args) {
  const ScreenList list = screens();
  const UIRect current = toUIRect(capture.region, list);
  const UIRect wanted{args.number("x").value_or(current.x), args.number("y").value_or(current.y),
                      args.number("width").value_or(current.width), args.number("height").value_or(current.height)};
  const Rect next = fromUIRect(wanted, list);
  const double w = wanted.width, h = wanted.height;
  // The shape must match the output's aspect ratio within 0.001. Worked: for 1920 by 1080, width
  // 480 needs height 270; height 271 gives 1.7712 against 1.7778, a gap near 0.0066, and is
  // refused.
  const bool ok = std::isfinite(wanted.x) && std::isfinite(wanted.y) && std::isfinite(w) && std::isfinite(h) &&
                  w >= 120 && h > 0 &&
                  std::abs(w / h - double(configuration.width) / double(configuration.height)) < 0.001 &&
                  screen().visibleFrame.contains(next);
  if (!ok) throw ProbeError("invalid_region");
  // The region is stored only after every check has passed.
  capture.region = next;
  overlays().updateFrame();
}

}  // namespace fv
