// The update coordinator over an engine of the test's own: operations by
// phase, the found-update branches, dismissal, failures, the installation
// sequence and its gate, and the check timers on a virtual clock.
#include "native/updates/folvane_updater.hpp"

#include <gtest/gtest.h>

#include "native/common/probe_error.hpp"
#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

using selfupdate::Choice;

// Shared by the fixture and every FakeEngine it makes, so counts survive the engine being owned by
// the updater; made counts factory calls.
struct EngineLog {
  int made = 0, starts = 0, userChecks = 0, infoChecks = 0;
  bool canCheck = true;
  // When set, start() throws it, driving the updater's start-failure path.
  std::optional<selfupdate::Error> startFailure;
};

// Engine that only records calls and never reports back, so each test plays the engine's reports
// by calling the Driver overrides itself.
class FakeEngine final : public selfupdate::Engine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
  void start() override {
    ++log_->starts;
    if (log_->startFailure) throw selfupdate::Failure(*log_->startFailure);
  }
  // canCheck lets a test make the engine refuse checks, as in the menu test.
  bool canCheckForUpdates() const override { return log_->canCheck; }
  void checkForUpdates() override { ++log_->userChecks; }
  void checkForUpdateInformation() override { ++log_->infoChecks; }

 private:
  std::shared_ptr<EngineLog> log_;
};

// The controller's "update" action reaching the updater under test.
class Forward final : public UpdateService {
 public:
  explicit Forward(FolvaneUpdater& u) : u_(u) {}
  // Requests sent through the recorder reach action() this way, so the tests go through the
  // controller's real "update" path.
  Task<Json> request(std::string op) override { return u_.action(std::move(op)); }

 private:
  FolvaneUpdater& u_;
};

// Writes down, in order, what the installation asks of the controller.
class RecordingHost final : public UpdateHost {
 public:
  explicit RecordingHost(std::vector<std::string>& events) : events_(events) {}
  // Always "zh-CN", so alerts built with this host use the Chinese text.
  std::string language() const override { return "zh-CN"; }
  void sendUIWord(const std::string& word) override { events_.push_back("word " + word); }
  // The comma expression logs the event and then returns true, so the reservation always succeeds.
  bool reserveUpdateInstallation() override { return events_.push_back("reserve"), true; }
  void releaseUpdateInstallation() override { events_.push_back("release"); }
  // Logs the recheck and always reports it safe.
  bool updateInstallationStillSafe() const override { return events_.push_back("still safe"), true; }
  void persistConfiguration() override { events_.push_back("persist configuration"); }
  void persistLayout() override { events_.push_back("persist layout"); }

 private:
  std::vector<std::string>& events_;
};

// Keeps the last alert's completion so the test decides when and how it is answered; events, when
// set, logs the alert among the host's events.
struct HeldAlerts {
  std::vector<Alert> shown;
  std::optional<Completion<int>> pending;
  std::vector<std::string>* events = nullptr;
};

// Records the alert, keeps its completion in held->pending, then suspends until answerAlert()
// resolves it.
Task<int> holdAlert(HeldAlerts* held, Alert alert) {
  held->shown.push_back(alert);
  if (held->events) held->events->push_back("alert");
  Completion<int> answer;
  held->pending = answer;
  co_return co_await answer;
}

selfupdate::Update update(const char* version, bool informationOnly = false) {
  selfupdate::Update u;
  u.version = version;
  u.informationOnly = informationOnly;
  return u;
}

// Errors are built in English, so message checks compare English text.
selfupdate::Error error(selfupdate::Cause cause) { return selfupdate::makeError(cause, "en"); }

class Coordinator : public ::testing::Test {
 protected:
  // Builds and starts a fresh updater; withKey false leaves the signing key unset so the engine
  // factory is never called, and recordingHost swaps the recorder's host for RecordingHost.
  void make(bool withKey = true, bool recordingHost = false) {
    FolvaneUpdater::Services s;
    if (recordingHost) {
      s.host = std::make_unique<RecordingHost>(events);
    } else {
      s.host = makeRecorderUpdateHost(recorder);
    }
    // The quit hooks log into the same list as the host and the exit function, so their relative
    // order can be checked.
    s.quit = {[this] { events.push_back("allow quit"); }, [this] { events.push_back("revoke quit"); }};
    held.events = recordingHost ? &events : nullptr;
    // Alerts never show; they wait in held until answerAlert().
    s.alert = [this](Alert a) { return holdAlert(&held, std::move(a)); };
    s.engine = [this](selfupdate::Driver&) {
      ++log->made;
      return std::make_unique<FakeEngine>(log);
    };
    s.info.version = "1.0.0";
    s.info.build = "7";
    if (withKey) s.info.updatePublicKey = "a key";
    // The virtual clock moves only when a test advances it, so timers fire exactly at the advanced
    // times.
    s.clock = &clock;
    s.menu = [this] { return menu.get(); };
    updater = std::make_unique<FolvaneUpdater>(std::move(s));
    recorder.uiCallback = [this](const std::string& w) { words.push_back(w); };
    recorder.setUpdater(std::make_unique<Forward>(*updater));
    // The exit function logs "authorize 1" or "authorize 0".
    updater->start([this](std::int32_t allow) { events.push_back("authorize " + std::to_string(allow)); });
  }

  // Runs the request to its end and keeps its error; a request without a value gives a null Json.
  Json act(const std::string& op) {
    auto out = testing::runRequest(recorder, {{"action", "update"}, {"operation", op}});
    lastError = out.error;
    return out.value.value_or(Json());
  }
  // Starts a request without waiting, for operations that stop at an alert.
  std::shared_ptr<testing::Outcome> startAct(const std::string& op) {
    return testing::startRequest(recorder, {{"action", "update"}, {"operation", op}});
  }
  std::string phase() const { return updatePhaseWord(updater->phase()); }

  // Each answer is stored as its integer value.
  selfupdate::Reply replyInto(std::vector<int>& into) {
    return [&into](Choice c) { into.push_back(int(c)); };
  }
  selfupdate::Cancel countInto(int& n) {
    return [&n] { ++n; };
  }
  // "ready" with an install reply pending, the way a download gets there.
  void toReady() {
    updater->checkStarted(countInto(cancels));
    updater->updateFound(update("1.1.0"), {}, replyInto(choices));
    // "download" answers the held offer with install; the download and unpack reports then lead to
    // readyToInstall.
    act("download");
    updater->downloadStarted(countInto(cancels));
    updater->unpackStarted();
    updater->readyToInstall(replyInto(installs));
    ASSERT_EQ(phase(), "ready");
  }
  // pending is cleared before resolving, so a later assertion sees only an alert shown after this
  // one.
  void answerAlert(int answer) {
    ASSERT_TRUE(held.pending);
    auto pending = *held.pending;
    held.pending.reset();
    pending.resolve(answer);
  }

  VirtualClock clock;
  Recorder recorder;
  // Two items, so the updater's entry lands at index 1 and the menu grows to three.
  std::unique_ptr<ApplicationMenu> menu = std::make_unique<ApplicationMenu>(
      std::vector<ApplicationMenu::Item>{{"Folvane 1.0.0", false, nullptr}, {"退出 / Quit", true, nullptr}});
  std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
  HeldAlerts held;
  std::vector<std::string> events, words;
  std::vector<int> choices, installs;
  int cancels = 0;
  std::string lastError;
  // Declared last so it is destroyed first, before the vectors and counters its held replies write
  // into.
  std::unique_ptr<FolvaneUpdater> updater;
};

TEST_F(Coordinator, WithoutASigningKeyItStaysUnavailableWithItsMenuItem) {
  make(false);
  // 3 is the two fixture items plus the inserted entry.
  ASSERT_EQ(menu->items().size(), 3u);
  EXPECT_EQ(menu->items()[1].title, "检查更新… / Check for Updates…");
  EXPECT_EQ(act("status"), (Json{{"phase", "unavailable"}, {"version", "1.0.0"}, {"build", "7"},
                                 {"availableVersion", ""}, {"received", 0}, {"total", 0}, {"message", ""}}));
  // Each operation leaves the phase unavailable: check has no engine and the others never see the
  // phase they need.
  for (const char* op : {"check", "download", "cancel", "install", "before-quit"}) {
    EXPECT_EQ(act(op)["phase"], "unavailable") << op;
  }
  // Past the 2 s first check, yet nothing runs, because no timer was armed.
  clock.advance(5 * kNanosPerSecond);
  drainMain();
  EXPECT_EQ(log->made, 0);
  EXPECT_TRUE(held.shown.empty());
  // The menu item still opens the updates section.
  menu->activate(1);
  EXPECT_EQ(words, std::vector<std::string>{"updates"});
  // A second start adds no second item.
  updater->start(nullptr);
  EXPECT_EQ(menu->items().size(), 3u);
}

TEST_F(Coordinator, TheMenuItemIsKeptWhenThereIsNoMenuToHoldIt) {
  menu = std::make_unique<ApplicationMenu>(std::vector<ApplicationMenu::Item>{});
  make(false);
  // An empty menu takes no item, but menuItem_ still holds it.
  EXPECT_TRUE(menu->items().empty());
  ASSERT_TRUE(updater->menuItem());
  EXPECT_EQ(updater->menuItem()->title, FolvaneUpdater::kMenuTitle);
}

TEST_F(Coordinator, AnEngineThatCannotStartIsAnErrorThatOpensNothing) {
  // The fake engine's start() throws this error.
  log->startFailure = error(selfupdate::Cause::notWritable);
  make();
  EXPECT_EQ(phase(), "error");
  EXPECT_EQ(act("status")["message"], "Folvane's folder is not writable, so it cannot update itself.");
  // Nothing was authorized or allowed, because exitOpened_ stayed false.
  EXPECT_TRUE(events.empty());
  // No timer was armed and check() returns without an engine, so no count grows.
  clock.advance(FolvaneUpdater::kCheckInterval);
  drainMain();
  act("check");
  menu->activate(1);
  EXPECT_EQ(log->infoChecks, 0);
  EXPECT_EQ(log->userChecks, 0);
  EXPECT_EQ(phase(), "error");
}

TEST_F(Coordinator, ChecksTwoSecondsAfterStartAndEveryFourHours) {
  make();
  EXPECT_EQ(phase(), "idle");
  // One nanosecond short of 2 s: the first check has not fired.
  clock.advance(FolvaneUpdater::kFirstCheckDelay - 1);
  drainMain();
  EXPECT_EQ(log->infoChecks, 0);
  clock.advance(1);
  drainMain();
  EXPECT_EQ(log->infoChecks, 1);
  EXPECT_EQ(phase(), "checking");
  // A noUpdate error at cycle end counts as success and turns checking into current.
  updater->cycleFinished(selfupdate::CheckKind::updateInformation, error(selfupdate::Cause::noUpdate));
  EXPECT_EQ(phase(), "current");
  // The repeating timer counts from start, so it fires at 4 h in total: the interval minus the 2 s
  // already advanced.
  clock.advance(FolvaneUpdater::kCheckInterval - FolvaneUpdater::kFirstCheckDelay - 1);
  drainMain();
  EXPECT_EQ(log->infoChecks, 1);
  clock.advance(1);
  drainMain();
  EXPECT_EQ(log->infoChecks, 2);
  // A found update is not checked for again until it is dealt with.
  updater->validUpdateFound(update("1.1.0"));
  EXPECT_EQ(phase(), "available");
  clock.advance(FolvaneUpdater::kCheckInterval);
  drainMain();
  EXPECT_EQ(log->infoChecks, 2);
  EXPECT_EQ(log->userChecks, 0);
}

TEST_F(Coordinator, OperationsActOnlyInTheirPhases) {
  enum class At { idle, checking, current, available, downloading, preparing, ready, error };
  struct Case {
    At at;
    const char* op;
    const char* phase;  // afterwards
    // Counts expected afterwards; they default to zero and no answered choices.
    int userChecks = 0, cancels = 0, alerts = 0;
    std::vector<int> choices = {};
  };
  // For example {At::available, "download", ...} expects the held offer to be answered once with
  // install and the phase to become downloading.
  const Case cases[] = {
      {At::idle, "check", "checking", 1},
      {At::current, "check", "checking", 1},
      {At::error, "check", "checking", 1},
      {At::available, "check", "available"},
      {At::downloading, "check", "downloading"},
      {At::ready, "check", "ready"},
      {At::available, "download", "downloading", 0, 0, 0, {int(Choice::install)}},
      {At::idle, "download", "idle"},
      {At::current, "download", "current"},
      {At::ready, "download", "ready"},
      {At::checking, "cancel", "idle", 0, 1},
      {At::downloading, "cancel", "idle", 0, 1},
      {At::available, "cancel", "available"},
      {At::preparing, "cancel", "preparing"},
      {At::ready, "cancel", "ready"},
      {At::current, "cancel", "current"},
      {At::error, "cancel", "error"},
      {At::idle, "install", "idle"},
      {At::available, "install", "available"},
      {At::preparing, "install", "preparing"},
      {At::ready, "later", "ready"},
      {At::error, "later", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " -> " + c.phase);
    // Each case tears down and rebuilds the fixture, so no state carries over from the previous
    // case.
    TearDown();
    log = std::make_shared<EngineLog>();
    held = {};
    events.clear();
    words.clear();
    choices.clear();
    installs.clear();
    cancels = 0;
    make();
    // found and cancelled belong to this case alone; they receive the replies and cancels set up
    // below.
    std::vector<int> found;
    int cancelled = 0;
    switch (c.at) {
      case At::idle: break;
      case At::checking: updater->checkStarted(countInto(cancelled)); break;
      // current is reached through an acknowledged noUpdate report.
      case At::current: updater->noUpdateFound(error(selfupdate::Cause::noUpdate), [] {}); break;
      case At::available: updater->updateFound(update("1.1.0"), {}, replyInto(found)); break;
      case At::downloading: updater->downloadStarted(countInto(cancelled)); break;
      case At::preparing: updater->unpackStarted(); break;
      // ready here holds an install reply with no earlier offer.
      case At::ready: updater->readyToInstall(replyInto(found)); break;
      case At::error: updater->failed(error(selfupdate::Cause::network), [] {}); break;
    }
    // The baseline isolates checks made by the operation itself.
    const int checksBefore = log->userChecks;
    words.clear();
    act(c.op);
    EXPECT_EQ(lastError, "");
    EXPECT_EQ(phase(), c.phase);
    EXPECT_EQ(log->userChecks - checksBefore, c.userChecks);
    EXPECT_EQ(cancelled, c.cancels);
    EXPECT_EQ(int(held.shown.size()), c.alerts);
    EXPECT_EQ(found, c.choices);
    // "later" changes no phase; it only sends the appearance word.
    if (std::string(c.op) == "later") {
      EXPECT_EQ(words, std::vector<std::string>{"appearance"});
    }
  }
}

TEST_F(Coordinator, AnUnknownOperationIsRefused) {
  make();
  // Names match exactly: a different case or an empty string is refused.
  for (const char* op : {"upgrade", "Status", ""}) {
    act(op);
    EXPECT_EQ(lastError, "unknown_update_action") << op;
  }
  // Without an operation the status is read.
  EXPECT_EQ(testing::runRequest(recorder, {{"action", "update"}}).value.value_or(Json())["phase"], "idle");
}

TEST_F(Coordinator, AFoundUpdateTakesItsBranch) {
  make();
  // Information only: nothing to download, in the controller's language.
  std::vector<int> replies;
  // The message language comes from the controller's interface setting through the real host.
  recorder.interface.language = "en";
  updater->updateFound(update("2.0.0", true), {}, replyInto(replies));
  EXPECT_EQ(phase(), "error");
  EXPECT_EQ(act("status")["message"], "This version requires a manual download.");
  EXPECT_EQ(act("status")["availableVersion"], "2.0.0");
  EXPECT_EQ(replies, std::vector<int>{int(Choice::dismiss)});
  recorder.interface.language = "zh-CN";
  updater->updateFound(update("2.0.0", true), {}, replyInto(replies));
  EXPECT_EQ(act("status")["message"], "此版本需要手动下载安装。");

  // Already unpacked: ready to install.
  replies.clear();
  // {2} is a state with stage 2, which goes straight to ready without answering the reply.
  updater->updateFound(update("1.2.0"), {2}, replyInto(replies));
  EXPECT_EQ(phase(), "ready");
  EXPECT_TRUE(replies.empty());

  // Found: the reply waits; a second report replaces it without answering it.
  std::vector<int> first, second;
  // Gives the check a cancel that the following updateFound drops.
  updater->checkStarted(countInto(cancels));
  updater->updateFound(update("1.3.0"), {}, replyInto(first));
  EXPECT_EQ(phase(), "available");
  updater->updateFound(update("1.4.0"), {}, replyInto(second));
  act("cancel");  // no cancellation is left to take
  // The phase is available, so opCancel returns before taking anything, and updateFound had
  // cleared cancel_ anyway.
  EXPECT_EQ(cancels, 0);
  act("download");
  // The replaced first reply is never answered.
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, std::vector<int>{int(Choice::install)});
  EXPECT_EQ(phase(), "downloading");
}

TEST_F(Coordinator, ADownloadAskedForBeforeTheOfferChecksAndThenDownloads) {
  make();
  clock.advance(FolvaneUpdater::kFirstCheckDelay);
  drainMain();
  // validUpdateFound turns checking into available without a reply, so the download needs another
  // check.
  updater->validUpdateFound(update("1.1.0"));
  EXPECT_EQ(phase(), "available");
  act("download");
  // opDownload set downloadRequested_ and made one user check.
  EXPECT_EQ(log->userChecks, 1);
  updater->checkStarted(countInto(cancels));
  EXPECT_EQ(phase(), "checking");
  std::vector<int> replies;
  // updateFound sees downloadRequested_ and answers install itself.
  updater->updateFound(update("1.1.0"), {}, replyInto(replies));
  EXPECT_EQ(replies, std::vector<int>{int(Choice::install)});
  EXPECT_EQ(phase(), "downloading");

  // The counters start at 0 with each download.
  updater->downloadStarted(countInto(cancels));
  updater->downloadLength(500);
  updater->downloadReceived(100);
  updater->downloadReceived(150);
  Json s = act("status");
  // received sums the two reports, 100 + 150 = 250, and total is the reported length.
  EXPECT_EQ(s["received"], 250);
  EXPECT_EQ(s["total"], 500);
  // A second download start resets both counters to 0.
  updater->downloadStarted(countInto(cancels));
  s = act("status");
  EXPECT_EQ(s["received"], 0);
  EXPECT_EQ(s["total"], 0);
  updater->unpackStarted();
  updater->unpackProgress(0.5);
  EXPECT_EQ(phase(), "preparing");
  words.clear();
  updater->readyToInstall(replyInto(installs));
  EXPECT_EQ(phase(), "ready");
  // readyToInstall asks the UI to show the updates section.
  EXPECT_EQ(words, std::vector<std::string>{"updates"});
}

TEST_F(Coordinator, TheInstallationRunsItsStepsInOrder) {
  make(true, true);
  toReady();
  // Drops the events logged while reaching ready.
  events.clear();
  auto out = startAct("install");
  drainMain();
  ASSERT_EQ(held.shown.size(), 1u);
  const Alert& a = held.shown[0];
  EXPECT_EQ(a.message, "重启安装 Folvane 更新？");
  EXPECT_EQ(a.informative, "已保存的视频和设置将保留。");
  EXPECT_EQ(a.buttons, (std::vector<std::string>{"稍后", "重启安装"}));
  EXPECT_EQ(a.defaultButton, 0u);
  // The second button confirms.
  answerAlert(kAlertFirstButton + 1);
  runMainUntil([&] { return out->done; });
  EXPECT_EQ(out->error, "");
  // The reservation precedes the alert and the recheck follows it, and the settings are written
  // before the exits open.
  EXPECT_EQ(events, (std::vector<std::string>{"reserve", "alert", "still safe", "persist configuration",
                                              "persist layout", "authorize 1", "allow quit"}));
  EXPECT_EQ(installs, std::vector<int>{int(Choice::install)});
  EXPECT_EQ((*out->value)["phase"], "installing");
}

TEST_F(Coordinator, InstallingWaitsForNoSessionAndHoldsTheGateWhileAsking) {
  make();
  toReady();
  // Recording and paused sessions make the real host refuse the reservation, so no alert appears.
  recorder.setPhase(Phase::recording);
  act("install");
  EXPECT_EQ(lastError, "session_busy");
  EXPECT_TRUE(held.shown.empty());
  recorder.setPhase(Phase::paused);
  act("install");
  EXPECT_EQ(lastError, "session_busy");
  EXPECT_TRUE(held.shown.empty());

  recorder.setPhase(Phase::saved);
  auto out = startAct("install");
  drainMain();
  ASSERT_EQ(held.shown.size(), 1u);
  // The gate stays held while the alert is up.
  EXPECT_TRUE(recorder.locked());
  // While asking: only "status" and "update" pass, and a second install is refused.
  EXPECT_EQ(testing::runRequest(recorder, {{"action", "configure"}, {"width", 1280}}).error, "session_busy");
  EXPECT_EQ(testing::runRequest(recorder, {{"action", "start"}}).error, "session_busy");
  EXPECT_EQ(testing::runRequest(recorder, {{"action", "status"}}).error, "");
  act("install");
  EXPECT_EQ(lastError, "session_busy");
  EXPECT_EQ(held.shown.size(), 1u);

  // "Later" frees the gate; the update stays ready to install.
  answerAlert(kAlertFirstButton);
  runMainUntil([&] { return out->done; });
  EXPECT_EQ(out->error, "");
  EXPECT_FALSE(recorder.locked());
  EXPECT_EQ(phase(), "ready");
  EXPECT_TRUE(installs.empty());
  // "Later" writes nothing: the configuration was not persisted.
  EXPECT_FALSE(recorder.preferences().value("recordingConfiguration"));

  // Closing the alert counts as "Later" too.
  out = startAct("install");
  drainMain();
  // 0 is not the confirming button, so it ends like "Later".
  answerAlert(0);
  runMainUntil([&] { return out->done; });
  EXPECT_FALSE(recorder.locked());
  // No exit was authorized or allowed.
  EXPECT_TRUE(events.empty());

  // A session that got busy while the alert showed wins.
  out = startAct("install");
  drainMain();
  // A session starts while the alert is up, so the recheck fails and the gate is released.
  recorder.setPhase(Phase::recording);
  answerAlert(kAlertFirstButton + 1);
  runMainUntil([&] { return out->done; });
  EXPECT_EQ(out->error, "session_busy");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(installs.empty());

  // Confirmed while safe: the settings are written and the exits open.
  recorder.setPhase(Phase::idle);
  EXPECT_FALSE(recorder.locked());  // the gate went with the refusal
  out = startAct("install");
  drainMain();
  answerAlert(kAlertFirstButton + 1);
  runMainUntil([&] { return out->done; });
  EXPECT_EQ(out->error, "");
  EXPECT_EQ(phase(), "installing");
  EXPECT_TRUE(recorder.preferences().value("recordingConfiguration"));
  EXPECT_EQ(events, (std::vector<std::string>{"authorize 1", "allow quit"}));
  EXPECT_TRUE(recorder.locked());
  // With no busy session installation is safe, so the relaunch is not postponed.
  EXPECT_FALSE(updater->mayPostponeRelaunch(update("1.1.0")));

  // A dismissal while installing leaves the gate and the exits as they are.
  updater->dismissed();
  EXPECT_TRUE(recorder.locked());
  // Still only "authorize 1" and "allow quit".
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(Coordinator, AnInstallationThatDoesNotEndTheProcessIsWithdrawn) {
  make();
  toReady();
  auto out = startAct("install");
  drainMain();
  answerAlert(kAlertFirstButton + 1);
  runMainUntil([&] { return out->done; });
  ASSERT_EQ(phase(), "installing");
  // The exchange of the folders failed: nothing stays locked or open.
  updater->aborted(error(selfupdate::Cause::installFailed));
  // fail() already left installing and cleared exitOpened_, so this dismissal closes nothing a
  // second time.
  updater->dismissed();
  EXPECT_EQ(phase(), "error");
  EXPECT_EQ(act("status")["message"], "The update could not be installed; this version stays in place.");
  EXPECT_FALSE(recorder.locked());
  // fail() closes what opInstall opened: the quit hook is revoked first, then the exit is
  // authorized with 0.
  EXPECT_EQ(events, (std::vector<std::string>{"authorize 1", "allow quit", "revoke quit", "authorize 0"}));

  // The install reply taken by "before-quit" while the alert showed: the
  // confirmation opens nothing and nothing stays locked.
  events.clear();
  installs.clear();
  // readyToInstall brings back ready with a fresh install reply.
  updater->readyToInstall(replyInto(installs));
  out = startAct("install");
  drainMain();
  // "before-quit" runs while install waits on the alert and answers install_ with dismiss.
  act("before-quit");
  EXPECT_EQ(installs, std::vector<int>{int(Choice::dismiss)});
  answerAlert(kAlertFirstButton + 1);
  runMainUntil([&] { return out->done; });
  // The confirmation finds install_ gone, so opInstall fails with the withdrawn cause instead of
  // opening the exits.
  EXPECT_EQ(phase(), "error");
  EXPECT_FALSE(recorder.locked());
  EXPECT_TRUE(events.empty());
}

TEST_F(Coordinator, AFailureWithdrawsOnlyTheExitsTheUpdaterOpened) {
  make();
  clock.advance(FolvaneUpdater::kFirstCheckDelay);
  drainMain();
  // The user's own quit has opened the exits meanwhile; a failed background
  // check must not close them again.
  updater->cycleFinished(selfupdate::CheckKind::updateInformation, error(selfupdate::Cause::network));
  // A failed background cycle reports its network error as the message.
  EXPECT_EQ(phase(), "error");
  EXPECT_EQ(act("status")["message"], "The update server could not be reached.");
  updater->aborted(error(selfupdate::Cause::certificate));
  updater->dismissed();
  // exitOpened_ was never set, so neither fail() nor dismissed() called the quit hooks or the exit
  // function.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(recorder.locked());
  // A no-update end is no failure.
  updater->checkStarted(countInto(cancels));
  // A no-update abort turns checking into current.
  updater->aborted(error(selfupdate::Cause::noUpdate));
  EXPECT_EQ(phase(), "current");
}

TEST_F(Coordinator, DismissalReturnsToIdleExceptFromAnEndState) {
  make();
  struct Case {
    std::function<void()> reach;
    const char* phase;
  };
  std::vector<int> found;
  // Each case starts from the phase the previous one left; dismissal resets to idle except from
  // current and error.
  const Case cases[] = {
      {[&] { updater->checkStarted(countInto(cancels)); }, "idle"},
      {[&] { updater->updateFound(update("1.1.0"), {}, replyInto(found)); }, "idle"},
      {[&] { updater->readyToInstall(replyInto(found)); }, "idle"},
      {[&] { updater->noUpdateFound(error(selfupdate::Cause::noUpdate), [] {}); }, "current"},
      {[&] { updater->failed(error(selfupdate::Cause::signature), [] {}); }, "error"},
  };
  for (const auto& c : cases) {
    c.reach();
    updater->dismissed();
    EXPECT_EQ(phase(), c.phase);
  }
  // What was pending is gone: downloading needs a new offer.
  act("download");
  EXPECT_TRUE(found.empty());
}

TEST_F(Coordinator, BeforeQuitDismissesWhatIsPendingWithoutSkippingIt) {
  make();
  std::vector<int> offer;
  updater->checkStarted(countInto(cancels));
  updater->updateFound(update("1.1.0"), {}, replyInto(offer));
  updater->readyToInstall(replyInto(installs));
  updater->downloadStarted(countInto(cancels));
  // downloadStarted replaced the check's cancel, so "before-quit" dismisses both held replies and
  // cancels once.
  act("before-quit");
  EXPECT_EQ(offer, std::vector<int>{int(Choice::dismiss)});
  EXPECT_EQ(installs, std::vector<int>{int(Choice::dismiss)});
  EXPECT_EQ(cancels, 1);
  // Nothing pending: nothing happens.
  act("before-quit");
  EXPECT_EQ(offer.size(), 1u);
  EXPECT_EQ(installs.size(), 1u);
  EXPECT_EQ(cancels, 1);
}

TEST_F(Coordinator, TheMenuItemOpensTheUpdatesAndChecks) {
  make();
  menu->activate(1);
  EXPECT_EQ(words, std::vector<std::string>{"updates"});
  EXPECT_EQ(log->userChecks, 1);
  EXPECT_EQ(phase(), "checking");
  // The engine may refuse a check while it is busy.
  log->canCheck = false;
  // A cycle with no error while checking ends as current.
  updater->cycleFinished(selfupdate::CheckKind::userInitiated, std::nullopt);
  EXPECT_EQ(phase(), "current");
  menu->activate(1);
  EXPECT_EQ(log->userChecks, 1);
  EXPECT_EQ(phase(), "current");
}

}  // namespace
}  // namespace fv
