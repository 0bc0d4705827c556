/*
 * Connects the self-update engine to the rest of the program. start() adds a menu entry, builds
 * the engine through the injected factory only when a signing key is present, and arms a first
 * check and a repeating check. The engine then reports through the Driver overrides, which move
 * phase_ and keep its pending replies in choice_, install_ and cancel_. Named operations arrive
 * through action(), which looks them up in kOperations and answers with status(). Installing needs
 * the host's gate, a confirmed alert and a second safety check; fail() and dismissed() drop every
 * pending reply and close only the exits this object opened.
 */
#include "folvane_updater.hpp"

#include <utility>

#include "native/common/probe_error.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

using selfupdate::Choice;

// To take a pending reply is to clear its field and call it once.
template <class F, class... A>
void take(F& field, A... args) {
  // Clearing the field before the call means a reply that reenters the updater finds nothing
  // pending, and a second take is a no-op; an empty function is dropped without a call.
  F f = std::exchange(field, nullptr);
  if (f) f(args...);
}

// Linear scan over the given phases; an empty list yields false.
bool isOneOf(UpdatePhase p, std::initializer_list<UpdatePhase> list) {
  for (UpdatePhase q : list) {
    if (p == q) return true;
  }
  return false;
}

}  // namespace

const char* updatePhaseWord(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::unavailable: return "unavailable";
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::current: return "current";
    case UpdatePhase::available: return "available";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::preparing: return "preparing";
    case UpdatePhase::ready: return "ready";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::error: return "error";
  }
  // Reached only for a value outside the enumerators, for example one made by a cast; it maps to
  // the same word as the initial phase.
  return "unavailable";
}

selfupdate::Settings updateEngineSettings(const AppInfo& info, std::function<std::string()> language) {
  selfupdate::Settings s;
  s.tree = info.folder;
  s.executable = info.executable;
  s.arguments = selfupdate::processArguments();
  // Missing optional fields become empty strings rather than staying unset.
  s.version = info.version.value_or("");
  s.feed = info.updateFeed.value_or("");
  s.publicKey = info.updatePublicKey.value_or("");
  // The authorities file is resolved against the program folder, and only when it is named and
  // non-empty; otherwise the field keeps its constructed value.
  if (info.updateCA && !info.updateCA->empty()) s.certificateAuthorities = info.folder / *info.updateCA;
  s.language = std::move(language);
  s.terminate = requestTermination;
  return s;
}

// Lookup table for action(): names must match exactly, so "Status" or an empty string finds no
// entry.
const FolvaneUpdater::Operation FolvaneUpdater::kOperations[] = {
    {"status", &FolvaneUpdater::opStatus},      {"check", &FolvaneUpdater::opCheck},
    {"download", &FolvaneUpdater::opDownload},  {"cancel", &FolvaneUpdater::opCancel},
    {"before-quit", &FolvaneUpdater::opBeforeQuit}, {"later", &FolvaneUpdater::opLater},
    {"install", &FolvaneUpdater::opInstall},
};

// host_ binds to the object owned by services_, so services.host must be non-null, and services_
// is declared before host_ and clock_ so it is initialised first.
FolvaneUpdater::FolvaneUpdater(Services services)
    : services_(std::move(services)),
      host_(*services_.host),
      clock_(services_.clock ? *services_.clock : hostClock()) {
  // Empty alert and menu functions fall back to the platform ones, so later code calls them
  // without checking.
  if (!services_.alert) services_.alert = showAlert;
  if (!services_.menu) services_.menu = applicationMenu;
}

FolvaneUpdater::~FolvaneUpdater() {
  // A first check that has not fired yet is cancelled so the clock cannot run it on a destroyed
  // object.
  if (firstCheck_) clock_.cancel(*firstCheck_);
}

void FolvaneUpdater::start(std::function<void(std::int32_t)> authorizeExit) {
  // Repeated calls return at once, so a second start adds no second menu item and builds no second
  // engine.
  if (started_) return;
  started_ = true;
  authorizeExit_ = std::move(authorizeExit);

  // Callbacks hold only a weak handle to self_, which dies with this object, so a timer or menu
  // action that fires later does nothing.
  std::weak_ptr<FolvaneUpdater*> weak = self_;
  menuItem_ = ApplicationMenu::Item{kMenuTitle, true, [weak] {
                                      if (auto self = weak.lock()) (*self)->menuCheck();
                                    }};
  ApplicationMenu* menu = services_.menu();
  // The entry goes at index 1, after the first item, and only when a menu exists with at least one
  // item; otherwise it is kept only in menuItem_.
  if (menu && !menu->items().empty()) menu->insert(1, *menuItem_);

  const auto& key = services_.info.updatePublicKey;
  // Without a key or a factory the phase stays unavailable and no timer is armed; check() then
  // always returns early because updater_ stays null.
  if (!key || key->empty() || !services_.engine) {
    log::info("updates are off: the program has no update signing key");
    return;
  }
  updater_ = services_.engine(*this);
  try {
    updater_->start();
  } catch (const selfupdate::Failure& f) {
    // An engine that cannot work checks nothing, ever.
    updater_.reset();
    // fail() sets the error phase and message; its withdrawExit() only releases the host's gate
    // here, since exitOpened_ is still false.
    fail(f.error);
    return;
  }
  // idle is reached only after the engine started without throwing.
  phase_ = UpdatePhase::idle;
  // First background check after kFirstCheckDelay (2 s); the callback clears firstCheck_ first so
  // the destructor does not cancel a timer that already ran.
  firstCheck_ = clock_.schedule(clock_.now() + kFirstCheckDelay, [weak] {
    if (auto self = weak.lock()) {
      (*self)->firstCheck_.reset();
      (*self)->check(true);
    }
  });
  // Repeats every kCheckInterval (14 400 s, that is 4 h) counted from start, so the second check
  // falls at 4 h, not 4 h plus the 2 s of the first.
  timer_ = Timer(clock_, kCheckInterval, [weak] {
    if (auto self = weak.lock()) (*self)->check(true);
  }, true);
}

Json FolvaneUpdater::status() const {
  // The version falls back to "development" and the build to an empty string when AppInfo lacks
  // them.
  return {{"phase", updatePhaseWord(phase_)},
          {"version", services_.info.version.value_or("development")},
          {"build", services_.info.build.value_or("")},
          {"availableVersion", availableVersion_},
          {"received", received_},
          {"total", total_},
          {"message", message_}};
}

Task<Json> FolvaneUpdater::action(std::string operation) {
  for (const auto& op : kOperations) {
    if (operation == op.name) {
      // The operation runs to its end, including any awaited alert, before status is read, so the
      // answer shows the phase it left.
      co_await (this->*op.run)();
      co_return status();
    }
  }
  // Any name not in kOperations is reported as an error instead of answered with a status.
  throw ProbeError("unknown_update_action");
}

void FolvaneUpdater::check(bool background) {
  // No engine, or an engine that refuses to check now, makes this a no-op that keeps the current
  // phase.
  if (!updater_ || !updater_->canCheckForUpdates()) return;
  using P = UpdatePhase;
  // A found or running update blocks new checks, so its pending reply is never replaced by a fresh
  // check; idle, checking, current, error and unavailable let a check through.
  if (isOneOf(phase_, {P::available, P::downloading, P::preparing, P::ready, P::installing})) return;
  phase_ = P::checking;
  message_.clear();
  // Background checks only ask for update information; user checks take the engine's interactive
  // path.
  if (background) {
    updater_->checkForUpdateInformation();
  } else {
    updater_->checkForUpdates();
  }
}

void FolvaneUpdater::menuCheck() {
  host_.sendUIWord("updates");
  check(false);
}

void FolvaneUpdater::withdrawExit() {
  host_.releaseUpdateInstallation();
  // A failure elsewhere must not close an exit that the user's own quit opened.
  if (!std::exchange(exitOpened_, false)) return;
  if (services_.quit.revokeUpdateQuit) services_.quit.revokeUpdateQuit();
  // 0 closes the shell's exit again, the counterpart of the 1 given in opInstall().
  if (authorizeExit_) authorizeExit_(0);
}

void FolvaneUpdater::fail(const selfupdate::Error& error) {
  // Every pending reply is dropped without being called, so the engine gets no answer to them from
  // here.
  phase_ = UpdatePhase::error;
  message_ = error.message;
  choice_ = nullptr;
  install_ = nullptr;
  cancel_ = nullptr;
  downloadRequested_ = false;
  withdrawExit();
}

// ---- operations -------------------------------------------------------------

Task<void> FolvaneUpdater::opStatus() { co_return; }

Task<void> FolvaneUpdater::opCheck() {
  check(false);
  co_return;
}

Task<void> FolvaneUpdater::opDownload() {
  // Only an offered update can be downloaded; in any other phase the status comes back unchanged.
  if (phase_ != UpdatePhase::available) co_return;
  message_.clear();
  if (choice_) {
    // The reply is cleared and the phase set before the call, so any report the reply triggers at
    // once sees the new state.
    auto reply = std::exchange(choice_, nullptr);
    phase_ = UpdatePhase::downloading;
    reply(Choice::install);
    co_return;
  }
  // The download follows when the engine reports the update.
  downloadRequested_ = true;
  // available without choice_ comes from validUpdateFound(); this user check leads to
  // updateFound(), which sees downloadRequested_ and answers install.
  if (updater_) updater_->checkForUpdates();
}

Task<void> FolvaneUpdater::opCancel() {
  // Only something under way can be cancelled; a pending answer stays.
  if (phase_ != UpdatePhase::checking && phase_ != UpdatePhase::downloading) co_return;
  downloadRequested_ = false;
  // Calls the engine's cancel at most once; when none is held, only the phase changes to idle.
  take(cancel_);
  phase_ = UpdatePhase::idle;
}

Task<void> FolvaneUpdater::opBeforeQuit() {
  // Dismissed, not skipped: quitting must not skip a version for good.
  take(install_, Choice::dismiss);
  take(choice_, Choice::dismiss);
  take(cancel_);
  co_return;
}

Task<void> FolvaneUpdater::opLater() {
  // Only asks the UI to show the appearance section; the phase stays as it was.
  host_.sendUIWord("appearance");
  co_return;
}

Alert FolvaneUpdater::installAlert() const {
  // Only the exact tag "zh-CN" selects the Chinese text; any other language gets the English text.
  const bool zh = host_.language() == "zh-CN";
  Alert a;
  a.role = "update-alert";
  a.message = zh ? "重启安装 Folvane 更新？" : "Restart to install the Folvane update?";
  a.informative = zh ? "已保存的视频和设置将保留。" : "Saved recordings and settings will be preserved.";
  a.buttons = {zh ? "稍后" : "Later", zh ? "重启安装" : "Restart and Install"};
  a.defaultButton = 0;
  return a;
}

Task<void> FolvaneUpdater::opInstall() {
  // Needs both the ready phase and a held install reply; otherwise nothing is reserved or shown.
  if (phase_ != UpdatePhase::ready || !install_) co_return;
  // The gate is taken before the alert so no session can start while the user is asked; a refused
  // reservation becomes "session_busy".
  if (!host_.reserveUpdateInstallation()) throw ProbeError("session_busy");
  const int answer = co_await services_.alert(installAlert());
  // Only the second button confirms; "Later" and any other answer, such as 0 for a closed alert,
  // release the gate and leave the update ready.
  if (answer != kAlertFirstButton + 1) {
    host_.releaseUpdateInstallation();
    co_return;
  }
  // Checked again after the wait, because a session may have become busy while the alert was up.
  if (!host_.updateInstallationStillSafe()) {
    host_.releaseUpdateInstallation();
    throw ProbeError("session_busy");
  }
  // The update went while the alert showed ("before-quit", a failure):
  // nothing is opened for an installation that cannot happen.
  if (phase_ != UpdatePhase::ready || !install_) {
    // fail() drops the replies and releases the gate; exitOpened_ is still false, so no exit is
    // touched.
    fail(selfupdate::makeError(selfupdate::Cause::withdrawn, host_.language()));
    co_return;
  }
  // Settings are written before the exits open and before the engine gets its install answer.
  host_.persistConfiguration();
  host_.persistLayout();
  // Set before opening, so a later fail() knows these exits are its own to close.
  exitOpened_ = true;
  if (authorizeExit_) authorizeExit_(1);
  if (services_.quit.allowQuit) services_.quit.allowQuit();
  // installing is set before the reply is called, so a dismissed() report during the call leaves
  // gate and exits alone.
  phase_ = UpdatePhase::installing;
  take(install_, Choice::install);
}

// ---- the engine's reports ---------------------------------------------------

void FolvaneUpdater::checkStarted(selfupdate::Cancel cancel) {
  phase_ = UpdatePhase::checking;
  cancel_ = std::move(cancel);
}

void FolvaneUpdater::updateFound(const selfupdate::Update& update, selfupdate::UpdateState state,
                                 selfupdate::Reply reply) {
  availableVersion_ = update.version;
  // An information-only update cannot be fetched: the offer is dismissed at once and shown as an
  // error with a manual-download message.
  if (update.informationOnly) {
    phase_ = UpdatePhase::error;
    message_ = host_.language() == "zh-CN" ? "此版本需要手动下载安装。" : "This version requires a manual download.";
    reply(Choice::dismiss);
    return;
  }
  // A state whose stage is 2 goes straight to ready, with the reply kept as the install answer and
  // no download step.
  if (state.stage == 2) {
    install_ = std::move(reply);
    phase_ = UpdatePhase::ready;
  } else if (downloadRequested_) {
    downloadRequested_ = false;
    phase_ = UpdatePhase::downloading;
    reply(Choice::install);
  } else {
    // A newer report replaces an earlier held choice without calling it.
    choice_ = std::move(reply);
    phase_ = UpdatePhase::available;
  }
  // The check is over in every branch, so its cancel is dropped and a later "cancel" has nothing
  // to take.
  cancel_ = nullptr;
}

void FolvaneUpdater::noUpdateFound(const selfupdate::Error& error, selfupdate::Acknowledge done) {
  downloadRequested_ = false;
  phase_ = UpdatePhase::current;
  message_ = error.message;
  cancel_ = nullptr;
  // done() is called only after the state has settled.
  done();
}

void FolvaneUpdater::failed(const selfupdate::Error& error, selfupdate::Acknowledge done) {
  fail(error);
  done();
}

void FolvaneUpdater::downloadStarted(selfupdate::Cancel cancel) {
  phase_ = UpdatePhase::downloading;
  // Counters restart at 0 with each download; total_ stays 0 until a length is reported.
  received_ = 0;
  total_ = 0;
  cancel_ = std::move(cancel);
}

void FolvaneUpdater::downloadLength(std::uint64_t bytes) { total_ = bytes; }

// Adds each chunk, e.g. 100 then 150 gives 250.
void FolvaneUpdater::downloadReceived(std::uint64_t bytes) { received_ += bytes; }

void FolvaneUpdater::unpackStarted() {
  phase_ = UpdatePhase::preparing;
  // Unpacking is not cancellable from here: cancel_ is dropped, and opCancel ignores the preparing
  // phase anyway.
  cancel_ = nullptr;
}

// The fraction is not kept; only the phase is refreshed.
void FolvaneUpdater::unpackProgress(double) { phase_ = UpdatePhase::preparing; }

void FolvaneUpdater::readyToInstall(selfupdate::Reply reply) {
  phase_ = UpdatePhase::ready;
  install_ = std::move(reply);
  cancel_ = nullptr;
  // Asks the UI to show the updates section so the user sees the update is ready.
  host_.sendUIWord("updates");
}

void FolvaneUpdater::installing() { phase_ = UpdatePhase::installing; }

void FolvaneUpdater::dismissed() {
  // Pending replies are dropped in every case, even while installing.
  choice_ = nullptr;
  install_ = nullptr;
  cancel_ = nullptr;
  downloadRequested_ = false;
  using P = UpdatePhase;
  // While installing, the gate and the opened exits are left as opInstall set them.
  if (phase_ == P::installing) return;
  withdrawExit();
  // End states error, current and unavailable keep their phase and message; every other phase
  // returns to idle.
  if (!isOneOf(phase_, {P::error, P::current, P::unavailable})) phase_ = P::idle;
}

void FolvaneUpdater::validUpdateFound(const selfupdate::Update& update) {
  availableVersion_ = update.version;
  // Only a running check moves to available; choice_ stays empty, so opDownload has to check again
  // to get a reply.
  if (phase_ == UpdatePhase::checking) phase_ = UpdatePhase::available;
}

void FolvaneUpdater::cycleFinished(selfupdate::CheckKind, const std::optional<selfupdate::Error>& error) {
  // A no-update error counts as success, not failure.
  if (error && !error->isNoUpdate()) {
    fail(*error);
  } else if (phase_ == UpdatePhase::checking) {
    // A check still running at the end of the cycle, with no offer reported, means the program is
    // up to date.
    phase_ = UpdatePhase::current;
    downloadRequested_ = false;
  }
}

void FolvaneUpdater::aborted(const selfupdate::Error& error) {
  // A no-update end is treated like noUpdateFound without touching cancel_ or message_.
  if (error.isNoUpdate()) {
    phase_ = UpdatePhase::current;
    downloadRequested_ = false;
  } else {
    fail(error);
  }
}

// The relaunch may be postponed exactly when the host says installation is no longer safe.
bool FolvaneUpdater::mayPostponeRelaunch(const selfupdate::Update&) { return !host_.updateInstallationStillSafe(); }

}  // namespace fv
