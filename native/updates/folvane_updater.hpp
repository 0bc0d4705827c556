#pragma once
// The update coordinator: the one object between the self-update engine and
// the rest of the recorder. It turns the engine's reports into the update
// status the settings page shows, runs the update operations of the native
// action "update", checks 2 s after start and every 4 hours, and installs
// only after the user confirmed a restart while no session is busy.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/alert.hpp"
#include "platform/desktop/app_info.hpp"
#include "platform/desktop/app_menu.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task.hpp"
#include "platform/selfupdate/selfupdate.hpp"

namespace fv {

enum class UpdatePhase { unavailable, idle, checking, current, available, downloading, preparing, ready, installing, error };
const char* updatePhaseWord(UpdatePhase phase);

// What the updater asks of the recording controller.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual std::string language() const = 0;
  virtual void sendUIWord(const std::string& word) = 0;
  virtual bool reserveUpdateInstallation() = 0;
  virtual void releaseUpdateInstallation() = 0;
  virtual bool updateInstallationStillSafe() const = 0;
  virtual void persistConfiguration() = 0;
  virtual void persistLayout() = 0;
};

// The quit guard's side of the update exit.
struct UpdateQuitHooks {
  std::function<void()> allowQuit;         // termination requests pass
  std::function<void()> revokeUpdateQuit;  // they are asked about again
};

class FolvaneUpdater final : public selfupdate::Driver {
 public:
  using EngineFactory = std::function<std::unique_ptr<selfupdate::Engine>(selfupdate::Driver&)>;
  using AlertFunction = std::function<Task<int>(Alert)>;

  struct Services {
    std::unique_ptr<UpdateHost> host;
    UpdateQuitHooks quit;
    AlertFunction alert;   // showAlert when empty
    EngineFactory engine;  // made by start() only when the program has a signing key
    AppInfo info;          // version, build and the signing key
    Clock* clock = nullptr;                          // the host clock when null
    std::function<ApplicationMenu*()> menu;          // applicationMenu when empty
  };

  static constexpr Nanos kFirstCheckDelay = 2 * kNanosPerSecond;
  static constexpr Nanos kCheckInterval = 14'400 * kNanosPerSecond;
  static constexpr const char* kMenuTitle = "检查更新… / Check for Updates…";

  // The process's updater over the shared controller and the running program.
  static FolvaneUpdater& shared();

  explicit FolvaneUpdater(Services services);
  ~FolvaneUpdater() override;
  FolvaneUpdater(const FolvaneUpdater&) = delete;
  FolvaneUpdater& operator=(const FolvaneUpdater&) = delete;

  // Once: keeps the shell's exit function, adds the menu item, and unless
  // the program has no signing key starts the engine and the checks.
  void start(std::function<void(std::int32_t)> authorizeExit);
  // One update operation; the update status, or a ProbeError.
  Task<Json> action(std::string operation);
  void menuCheck();
  Json status() const;

  UpdatePhase phase() const { return phase_; }
  const std::optional<ApplicationMenu::Item>& menuItem() const { return menuItem_; }

  // The engine's reports.
  void checkStarted(selfupdate::Cancel cancel) override;
  void updateFound(const selfupdate::Update& update, selfupdate::UpdateState state, selfupdate::Reply reply) override;
  void noUpdateFound(const selfupdate::Error& error, selfupdate::Acknowledge done) override;
  void failed(const selfupdate::Error& error, selfupdate::Acknowledge done) override;
  void downloadStarted(selfupdate::Cancel cancel) override;
  void downloadLength(std::uint64_t bytes) override;
  void downloadReceived(std::uint64_t bytes) override;
  void unpackStarted() override;
  void unpackProgress(double fraction) override;
  void readyToInstall(selfupdate::Reply reply) override;
  void installing() override;
  void dismissed() override;
  void validUpdateFound(const selfupdate::Update& update) override;
  void cycleFinished(selfupdate::CheckKind kind, const std::optional<selfupdate::Error>& error) override;
  void aborted(const selfupdate::Error& error) override;
  bool mayPostponeRelaunch(const selfupdate::Update& update) override;

 private:
  void check(bool background);
  void fail(const selfupdate::Error& error);
  // Frees the gate and closes the exits this updater opened.
  void withdrawExit();
  Alert installAlert() const;

  Task<void> opStatus();
  Task<void> opCheck();
  Task<void> opDownload();
  Task<void> opCancel();
  Task<void> opBeforeQuit();
  Task<void> opLater();
  Task<void> opInstall();

  struct Operation {
    const char* name;
    Task<void> (FolvaneUpdater::*run)();
  };
  static const Operation kOperations[];

  Services services_;
  UpdateHost& host_;
  Clock& clock_;
  bool started_ = false;
  std::unique_ptr<selfupdate::Engine> updater_;
  UpdatePhase phase_ = UpdatePhase::unavailable;
  std::string availableVersion_;
  std::string message_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  selfupdate::Reply choice_;
  selfupdate::Reply install_;
  selfupdate::Cancel cancel_;
  bool downloadRequested_ = false;
  Timer timer_;
  std::optional<Clock::TimerId> firstCheck_;
  std::function<void(std::int32_t)> authorizeExit_;
  std::optional<ApplicationMenu::Item> menuItem_;
  bool exitOpened_ = false;  // this updater opened the exits and has not closed them
  // Lets timers and menu actions that outlive the updater find out.
  std::shared_ptr<FolvaneUpdater*> self_ = std::make_shared<FolvaneUpdater*>(this);
};

// The engine's settings for a program: its folder and executable, its
// version, feed, key and optional authorities file (beside app-info.json),
// this process's arguments; it ends through a termination request.
selfupdate::Settings updateEngineSettings(const AppInfo& info, std::function<std::string()> language);

// The updater's view of the recording controller.
class Recorder;
std::unique_ptr<UpdateHost> makeRecorderUpdateHost(Recorder& recorder);

}  // namespace fv
