#pragma once
// Our self-update engine: a signed feed over HTTPS, a verified download,
// a safe unpack into a sibling staging folder, the exchange of the program's
// folder for the new one, and the relaunch after the main loop.
//
// Everything here runs on the main thread; transfers, verification and
// unpacking run on the engine's worker and report back on the main thread.
// The engine tells its driver what happens and waits for the driver's
// replies; it shows nothing of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fv::selfupdate {

enum class Choice { skip = 0, install = 1, dismiss = 2 };
using Reply = std::function<void(Choice)>;
using Cancel = std::function<void()>;
using Acknowledge = std::function<void()>;

enum class Cause {
  noUpdate,          // the running version is the newest
  systemCopy,        // the program's folder belongs to the system
  notOwnFolder,      // the program's folder has no list of its files, or holds other files than it names
  notWritable,       // the program's folder or its parent is not writable
  badSettings,       // the signing key or the running version is unusable
  network,           // the server could not be reached
  insecure,          // not HTTPS
  certificate,       // the server's identity could not be verified
  server,            // the server answered with an error
  feedInvalid,       // the feed is no update description
  tooLarge,          // more bytes than announced or allowed
  incomplete,        // fewer bytes than announced
  signature,         // the archive is not signed by our key
  unsafeArchive,     // an entry could reach outside the new folder
  damagedArchive,    // the archive cannot be read or is too big unpacked
  invalidTree,       // the unpacked folder is no program of ours
  notNewer,          // the signed version is not newer than the running one
  versionMismatch,   // the signed version is not the feed's
  disk,              // a file could not be written
  installFailed,     // the folders could not be exchanged
  relaunchPostponed, // the installation was held back
  withdrawn,         // the update went away before it could be installed
};

struct Error {
  Cause cause;
  std::string message;  // one sentence in the language asked for
  bool isNoUpdate() const { return cause == Cause::noUpdate; }
};

// An Error on its way through code that throws.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Error e) : std::runtime_error(e.message), error(std::move(e)) {}
  Error error;
};

// The sentence for a cause: Chinese when language is "zh-CN", else English.
std::string describe(Cause cause, const std::string& language);
Error makeError(Cause cause, const std::string& language);

struct Update {
  std::string version;  // display version
  std::string build;
  bool informationOnly = false;  // no download offered
  std::string url;
  std::uint64_t length = 0;
  std::string signature;  // 64 raw bytes
};

struct UpdateState {
  int stage = 0;  // 2: the update is already unpacked and its installation has begun
};

enum class CheckKind { userInitiated, updateInformation };

// What the engine reports, on the main thread. Replies, cancellations and
// acknowledgements may be called at once or later, at most once each; a
// reply for a session that has ended does nothing.
class Driver {
 public:
  virtual ~Driver() = default;
  // What the user sees.
  virtual void checkStarted(Cancel cancel) = 0;
  virtual void updateFound(const Update& update, UpdateState state, Reply reply) = 0;
  virtual void noUpdateFound(const Error& error, Acknowledge done) = 0;
  virtual void failed(const Error& error, Acknowledge done) = 0;
  virtual void downloadStarted(Cancel cancel) = 0;
  virtual void downloadLength(std::uint64_t bytes) = 0;
  virtual void downloadReceived(std::uint64_t bytes) = 0;
  virtual void unpackStarted() = 0;
  virtual void unpackProgress(double fraction) = 0;
  virtual void readyToInstall(Reply reply) = 0;
  virtual void installing() = 0;
  virtual void dismissed() = 0;
  // What the engine asks and tells about the cycle.
  virtual void validUpdateFound(const Update& update) = 0;
  virtual void cycleFinished(CheckKind kind, const std::optional<Error>& error) = 0;
  virtual void aborted(const Error& error) = 0;
  // True holds the installation back; it is not resumed later.
  virtual bool mayPostponeRelaunch(const Update& update) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Throws Failure when the engine cannot work with its settings.
  virtual void start() = 0;
  // False while a transfer, an unpack or an installation runs.
  virtual bool canCheckForUpdates() const = 0;
  // A check the user asked for: the driver hears of every step.
  virtual void checkForUpdates() = 0;
  // Reads the feed only; the driver hears of a found update as a valid one.
  virtual void checkForUpdateInformation() = 0;
};

struct Settings {
  std::filesystem::path tree;        // the program's folder, replaced whole; it holds the list of its files
  std::filesystem::path executable;  // inside tree
  std::vector<std::string> arguments;  // argv of this process, for the relaunch
  std::string version;               // the running version
  std::string feed;                  // https URL
  std::string publicKey;             // base64 of the raw ed25519 key
  std::optional<std::filesystem::path> certificateAuthorities;  // PEM, trusted instead of the system's
  std::function<std::string()> language;
  std::function<void()> terminate;   // asks the application to end; the relaunch follows the main loop
};

std::unique_ptr<Engine> makeEngine(Settings settings, Driver& driver);

// Why the program's folder cannot be replaced, if it cannot: a system
// place, a folder that holds anything but its list and the files the list
// names (hashes are not read here), or one that is not writable.
std::optional<Cause> treeRefusal(const std::filesystem::path& tree);

// After the main loop. When an update was installed, runs the new program
// in place of this one with the same arguments and returns only when that
// fails, with the reason. Otherwise returns nothing. Either way every staging
// folder of this process is gone.
std::optional<std::string> relaunchIfInstalled();
bool relaunchPending();

// The arguments this process was started with (its /proc/self/cmdline).
std::vector<std::string> processArguments();

}  // namespace fv::selfupdate
