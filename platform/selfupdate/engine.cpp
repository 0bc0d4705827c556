// The engine: one session at a time, from the feed to the installation.
// Sessions are coroutines on the main thread; each blocking step runs on
// the worker queue and the session resumes on the main thread afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "parts.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/serial_queue.hpp"
#include "platform/runtime/task.hpp"
#include "semver.hpp"
#include "transfer.hpp"

namespace fv::selfupdate {
namespace fs = std::filesystem;
namespace {

// What a step on the worker gives back: a value, or a refusal (or a cancel).
template <class T>
struct Outcome {
  // Set only when the step returned normally; for any one run, attempt sets exactly one of value,
  // error and cancelled.
  std::optional<T> value;
  std::optional<Cause> error;
  bool cancelled = false;
  std::string detail;
};

// Runs step on the calling thread and turns its exceptions into an Outcome. A Refused with
// Cause::withdrawn becomes cancelled, any other Refused keeps its cause, and any other
// std::exception is reported as Cause::disk. In each case what() is kept as detail. Exceptions not
// derived from std::exception pass through.
template <class T, class F>
Outcome<T> attempt(F&& step) {
  Outcome<T> out;
  try {
    out.value = step();
  } catch (const Refused& r) {
    if (r.cause == Cause::withdrawn) {
      out.cancelled = true;
    } else {
      out.error = r.cause;
    }
    out.detail = r.what();
  } catch (const std::exception& e) {
    out.error = Cause::disk;
    out.detail = e.what();
  }
  return out;
}

// Removes its folder when the session lets go of it.
class Staging {
 public:
  explicit Staging(fs::path p) : path_(std::move(p)) {}
  // Copying is deleted so that only one destructor removes the folder. The session shares one
  // instance through a shared_ptr, so the install step on the worker keeps the folder alive while
  // it runs.
  Staging(const Staging&) = delete;
  ~Staging() { removeStaging(path_); }
  const fs::path& path() const { return path_; }
  fs::path archive() const { return path_ / "archive.tar.gz"; }
  fs::path tree() const { return path_ / "tree"; }

 private:
  fs::path path_;
};

struct Core {
  Settings settings;
  Driver* driver;
  std::string publicKey;  // raw
  SerialQueue* worker = nullptr;  // none once the engine has gone
  bool busy = false;
  std::uint64_t session = 0;
  // fresh() in the session replaces this for each cancellable phase. Cancel functions hold it
  // weakly, so once no step and no Core holds a flag, its cancel function does nothing.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Set by ask. begin and the destructor resolve it with nullopt, which releases a session that is
  // waiting on the driver.
  std::optional<Completion<std::optional<Choice>>> waiting;  // the reply the session waits for
  // Compared with the offered version only for checks the user did not start.
  std::string skipped;  // skipped for the rest of this run

  // An id goes stale once a newer session has begun, or once the destructor has cleared worker.
  // The session checks this after each co_await that can resume it late, before it touches the
  // driver.
  bool stale(std::uint64_t id) const { return !worker || session != id; }
  Error error(Cause cause) const { return makeError(cause, settings.language ? settings.language() : std::string()); }
};

Cancel cancelFunction(const std::shared_ptr<std::atomic<bool>>& flag) {
  return [weak = std::weak_ptr<std::atomic<bool>>(flag)] {
    if (auto f = weak.lock()) f->store(true);
  };
}

// Posts worker-side progress to the driver without flooding the main thread:
// amounts add up while a delivery is pending.
class ReceivedBytes {
 public:
  ReceivedBytes(std::weak_ptr<Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
  void add(std::uint64_t n) {
    // Only the add that finds the counter at zero posts to the main thread; later adds just
    // accumulate until that post runs. Example: add(100) posts, then add(50) and add(25) only add.
    // The callback then exchanges 175 for zero and reports it once.
    if (pending_->fetch_add(n) != 0) return;
    postMain([core = core_, id = id_, pending = pending_] {
      const std::uint64_t bytes = pending->exchange(0);
      auto c = core.lock();
      // Nothing is reported when the engine is gone, when the session was replaced, or when the
      // exchanged amount is zero.
      if (c && !c->stale(id) && bytes) c->driver->downloadReceived(bytes);
    });
  }

 private:
  std::weak_ptr<Core> core_;
  std::uint64_t id_;
  std::shared_ptr<std::atomic<std::uint64_t>> pending_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Waits for the driver's answer; nothing when the session was replaced.
Task<std::optional<Choice>> ask(std::shared_ptr<Core> c, std::function<void(Reply)> show) {
  Completion<std::optional<Choice>> answer;
  // A copy is stored so that begin or the destructor can resolve it with nullopt. Otherwise the
  // driver's Reply resolves it with its choice, and either one wakes the session.
  c->waiting = answer;
  show([answer](Choice choice) mutable { answer.resolve(choice); });
  auto choice = co_await answer;
  co_return choice;
}

// Suspends until the driver calls the Acknowledge it was handed.
Task<void> acknowledged(std::function<void(Acknowledge)> show) {
  Completion<void> done;
  show([done]() mutable { done.resolve(); });
  co_await done;
}

// The end of a session that installs nothing.
Task<void> finish(std::shared_ptr<Core> c, std::uint64_t id, CheckKind kind, std::optional<Error> error,
                  bool noUpdate) {
  // Only a user check that has an error shows it to the driver, as noUpdateFound when noUpdate is
  // set and as failed otherwise, and then waits for the acknowledgement. A session replaced during
  // that wait ends without dismissed or cycleFinished. Background checks report only
  // cycleFinished.
  const bool user = kind == CheckKind::userInitiated;
  if (user && error) {
    Error e = *error;
    co_await acknowledged([&](Acknowledge done) {
      if (noUpdate) {
        c->driver->noUpdateFound(e, done);
      } else {
        c->driver->failed(e, done);
      }
    });
    if (c->stale(id)) co_return;
  }
  if (user) c->driver->dismissed();
  c->driver->cycleFinished(kind, error);
}

Outcome<std::string> fetchFeed(const Settings& s, std::shared_ptr<std::atomic<bool>> cancel) {
  return attempt<std::string>([&] {
    // Nothing is downloaded for a folder that may not be replaced.
    checkFileList(s.tree, Cause::notOwnFolder, true);
    std::string body;
    TransferRequest request{s.feed, s.certificateAuthorities, "Folvane/" + s.version, kFeedLimit};
    // The comma expression appends the chunk and returns true, so the transfer keeps delivering
    // data.
    auto t = transfer(request, [&](const char* d, std::size_t n) { return body.append(d, n), true; }, *cancel);
    if (t.cancelled) throw Refused(Cause::withdrawn, t.detail);
    // A feed past its limit is no feed of ours.
    if (t.error == Cause::tooLarge) throw Refused(Cause::feedInvalid, t.detail);
    if (t.error) throw Refused(*t.error, t.detail);
    return body;
  });
}

Outcome<bool> download(const Settings& s, const Update& u, const fs::path& file,
                       std::shared_ptr<std::atomic<bool>> cancel, ReceivedBytes received) {
  return attempt<bool>([&] {
    // O_EXCL makes the open fail if the archive already exists, so the file is always newly
    // created. Mode 0600 keeps it readable by its owner only.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Refused(Cause::disk, file.string() + ": " + std::strerror(errno));
    TransferRequest request{u.url, s.certificateAuthorities, "Folvane/" + s.version, u.length};
    auto t = transfer(
        request,
        [&](const char* d, std::size_t n) {
          // Loops over partial writes and retries on EINTR. A failed or zero-length write returns
          // false to the transfer.
          for (std::size_t done = 0; done < n;) {
            const ssize_t w = write(fd, d + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += std::size_t(w);
          }
          // Progress counts a chunk only after all of its bytes were written.
          received.add(n);
          return true;
        },
        *cancel);
    // The descriptor is closed before any of the throws below, so it never outlives the step.
    // Cancellation is checked first, then a transfer error, then a failed close, then the length.
    const bool closed = close(fd) == 0;
    if (t.cancelled) throw Refused(Cause::withdrawn, t.detail);
    if (t.error) throw Refused(*t.error, t.detail);
    if (!closed) throw Refused(Cause::disk, file.string() + ": " + std::strerror(errno));
    // Example: a feed giving length 1000 and a body of 900 bytes fails with Cause::incomplete and
    // the detail "900 of 1000 bytes".
    if (t.bytes != u.length) {
      throw Refused(Cause::incomplete, u.url + ": " + std::to_string(t.bytes) + " of " + std::to_string(u.length) + " bytes");
    }
    return true;
  });
}

Task<void> session(std::shared_ptr<Core> c, CheckKind kind, std::uint64_t id) {
  const bool user = kind == CheckKind::userInitiated;
  const std::weak_ptr<Core> weak = c;
  // Each call makes a new flag, so a cancel function handed out for the check cannot cancel the
  // later download.
  auto fresh = [&] {
    c->cancel = std::make_shared<std::atomic<bool>>(false);
    return c->cancel;
  };
  // Logs the detail and gives the localized Error for the driver.
  auto logged = [&](Cause cause, const std::string& detail) {
    log::warning("update: " + detail);
    return std::optional<Error>(c->error(cause));
  };

  auto cancel = fresh();
  c->busy = true;
  if (user) c->driver->checkStarted(cancelFunction(cancel));
  // A copy, so the steps on the worker never read Core.
  const Settings settings = c->settings;
  // Steps are named before they are awaited: GCC 12 destroys a lambda
  // temporary inside a co_await expression twice.
  auto readFeed = [settings, cancel] { return fetchFeed(settings, cancel); };
  auto feed = co_await c->worker->run(readFeed);
  if (c->stale(id)) co_return;
  // busy is cleared while the driver is asked, so canCheckForUpdates allows a new check, and begin
  // then releases this waiting session.
  c->busy = false;
  // A cancelled check ends with no error.
  if (feed.cancelled) co_return co_await finish(c, id, kind, std::nullopt, false);
  if (feed.error) co_return co_await finish(c, id, kind, logged(*feed.error, feed.detail), false);

  // Parsing runs on the main thread, inside attempt, so a malformed feed becomes an error outcome.
  auto parsed = attempt<Update>([&] { return parseFeed(*feed.value); });
  if (parsed.error) co_return co_await finish(c, id, kind, logged(*parsed.error, parsed.detail), false);
  const Update update = *parsed.value;
  // Example: after the user skipped 2.0.0, a background check offering 2.0.0 is treated as no
  // update, but a user check still offers it.
  if (!isNewer(update.version, settings.version) || (!user && update.version == c->skipped)) {
    log::info("update: the feed offers " + update.version + "; running " + settings.version);
    // noUpdate makes finish report through noUpdateFound instead of failed.
    co_return co_await finish(c, id, kind, c->error(Cause::noUpdate), true);
  }
  c->driver->validUpdateFound(update);
  // A background check stops after telling the driver about the update.
  if (!user) co_return co_await finish(c, id, kind, std::nullopt, false);

  auto choice = co_await ask(c, [&](Reply reply) { c->driver->updateFound(update, UpdateState{}, std::move(reply)); });
  // No choice means the session was replaced or the engine is going, so it returns without finish.
  if (c->stale(id) || !choice) co_return;
  // A skip is remembered and then ends the session like any other choice that is not install.
  if (*choice == Choice::skip) c->skipped = update.version;
  if (*choice != Choice::install) co_return co_await finish(c, id, kind, std::nullopt, false);

  // The download, into a staging folder beside the program.
  auto made = attempt<fs::path>([&] { return makeStaging(settings.tree); });
  if (made.error) co_return co_await finish(c, id, kind, logged(*made.error, made.detail), false);
  // The folder is removed when the session and every step holding this pointer let go of it,
  // including on each early return below.
  auto staging = std::make_shared<Staging>(*made.value);
  cancel = fresh();
  // busy stays set from here until the unpack step has finished, because a successful download
  // does not clear it.
  c->busy = true;
  c->driver->downloadStarted(cancelFunction(cancel));
  c->driver->downloadLength(update.length);
  const fs::path archive = staging->archive();
  // ReceivedBytes holds Core weakly, so progress callbacks on the worker never keep the engine
  // alive.
  auto fetchArchive = [settings, update, archive, cancel, received = ReceivedBytes(weak, id)] {
    return download(settings, update, archive, cancel, received);
  };
  auto got = co_await c->worker->run(fetchArchive);
  if (c->stale(id)) co_return;
  if (got.cancelled) {
    c->busy = false;
    co_return co_await finish(c, id, kind, std::nullopt, false);
  }
  if (got.error) {
    c->busy = false;
    co_return co_await finish(c, id, kind, logged(*got.error, got.detail), false);
  }

  // Nothing is unpacked before the signature holds.
  c->driver->unpackStarted();
  const fs::path tree = staging->tree();
  const std::string key = c->publicKey;
  auto verifyAndUnpack = [settings, update, archive, tree, key, cancel, weak, id] {
    return attempt<bool>([&] {
      // A throw from verification, unpacking or checkTree becomes the outcome's error through
      // attempt.
      verifySignature(archive, update.signature, key);
      fs::create_directory(tree);
      unpack(archive, tree, *cancel, [&](double fraction) {
        // Each fraction is posted to the main thread and dropped there if the session went stale.
        postMain([weak, id, fraction] {
          auto core = weak.lock();
          if (core && !core->stale(id)) core->driver->unpackProgress(fraction);
        });
      });
      checkTree(tree, settings.executable.filename().string(), update.version, settings.version);
      std::error_code ec;
      // The error_code overload keeps a failed removal of the verified archive from failing the
      // step.
      fs::remove(archive, ec);
      // The new folder keeps the old one's permissions.
      const auto old = fs::status(settings.tree, ec);
      // The mask to perms::all leaves out the set-id and sticky bits. When the old folder's status
      // cannot be read, the permissions are not changed.
      if (!ec) fs::permissions(tree, old.permissions() & fs::perms::all, ec);
      return true;
    });
  };
  auto unpacked = co_await c->worker->run(verifyAndUnpack);
  if (c->stale(id)) co_return;
  // busy is cleared before asking to install, so a new check can replace this session while it
  // waits.
  c->busy = false;
  if (unpacked.cancelled) co_return co_await finish(c, id, kind, std::nullopt, false);
  if (unpacked.error) co_return co_await finish(c, id, kind, logged(*unpacked.error, unpacked.detail), false);

  auto install = co_await ask(c, [&](Reply reply) { c->driver->readyToInstall(std::move(reply)); });
  if (c->stale(id) || !install) co_return;
  if (*install == Choice::skip) c->skipped = update.version;
  if (*install != Choice::install) co_return co_await finish(c, id, kind, std::nullopt, false);

  c->driver->installing();
  // Logs the cause, then shows aborted and dismissed. Unlike finish, it does not report
  // cycleFinished.
  auto abort = [&](Cause cause, const std::string& detail) {
    const Error e = *logged(cause, detail);
    c->driver->aborted(e);
    c->driver->dismissed();
  };
  // A postponed relaunch leaves everything in place. The staging folder goes away when the session
  // ends.
  if (c->driver->mayPostponeRelaunch(update)) co_return abort(Cause::relaunchPostponed, "the installation was held back");
  c->busy = true;
  const fs::path installed = settings.tree;
  const fs::path executable = installed / settings.executable.filename();
  // Capturing staging keeps the unpacked folder alive until installTree returns.
  auto exchange = [installed, staging, executable, arguments = settings.arguments] {
    return attempt<bool>([&] {
      installTree(staging->path(), installed, executable, arguments);
      return true;
    });
  };
  auto exchanged = co_await c->worker->run(exchange);
  if (c->stale(id)) co_return;
  c->busy = false;
  if (exchanged.error) co_return abort(*exchanged.error, exchanged.detail);
  log::info("update: " + update.version + " installed in " + installed.string());
  // terminate is called only after a successful install, and only when it is set.
  if (c->settings.terminate) c->settings.terminate();
}

class UpdateEngine final : public Engine {
 public:
  UpdateEngine(Settings settings, Driver& driver) : core_(std::make_shared<Core>()) {
    core_->settings = std::move(settings);
    core_->driver = &driver;
    // Sessions reach the worker only through this pointer, which the destructor clears.
    core_->worker = &worker_;
  }

  // The order matters. The cancel flag is set for any running step, and worker is cleared so every
  // session that resumes finds itself stale. A pending question is resolved with nullopt, and only
  // then is the worker queue finished.
  ~UpdateEngine() override {
    core_->cancel->store(true);
    core_->worker = nullptr;
    if (core_->waiting) core_->waiting->resolve(std::nullopt);
    worker_.finish();
  }

  // Fills publicKey, which the unpack step reads. It also checks the version and the feed, and
  // refuses a folder that cannot be replaced. Each refusal is logged and thrown as a Failure with
  // Cause::badSettings or the folder's refusal.
  void start() override {
    Settings& s = core_->settings;
    core_->publicKey = decodePublicKey(s.publicKey);
    if (core_->publicKey.empty()) {
      log::warning("update: the signing key is no base64 ed25519 key");
      throw Failure(core_->error(Cause::badSettings));
    }
    if (!SemVer::parse(s.version) || s.feed.empty()) {
      log::warning("update: the running version \"" + s.version + "\" or the feed \"" + s.feed + "\" is unusable");
      throw Failure(core_->error(Cause::badSettings));
    }
    // Renames act on the folder itself, never on a link to it.
    std::error_code ec;
    // If the path cannot be resolved, the tree is kept as given.
    if (auto canonical = fs::canonical(s.tree, ec); !ec) s.tree = canonical;
    // What an interrupted update left beside the folder goes first.
    removeStaleStaging(s.tree);
    if (auto refusal = treeRefusal(s.tree)) {
      log::warning("update: " + s.tree.string() + " cannot be replaced");
      throw Failure(core_->error(*refusal));
    }
  }

  // busy is false while a session waits for the driver, so a new check can then replace that
  // session.
  bool canCheckForUpdates() const override { return !core_->busy; }
  void checkForUpdates() override { begin(CheckKind::userInitiated); }
  void checkForUpdateInformation() override { begin(CheckKind::updateInformation); }

 private:
  void begin(CheckKind kind) {
    if (core_->busy) {
      log::debug("update: a check was asked for while one runs");
      return;
    }
    // A session waiting for an answer that may never come gives way.
    const std::uint64_t id = ++core_->session;
    if (core_->waiting) {
      // The completion is moved out and waiting is reset before resolving, so Core no longer holds
      // the old session's question.
      auto waiting = std::move(*core_->waiting);
      core_->waiting.reset();
      waiting.resolve(std::nullopt);
    }
    spawn(session(core_, kind, id));
  }

  std::shared_ptr<Core> core_;
  SerialQueue worker_{"folvane.updates"};
};

}  // namespace

// The Driver is held by pointer, so it must outlive the engine.
std::unique_ptr<Engine> makeEngine(Settings settings, Driver& driver) {
  return std::make_unique<UpdateEngine>(std::move(settings), driver);
}

}  // namespace fv::selfupdate
