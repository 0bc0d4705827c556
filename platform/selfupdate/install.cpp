// Where the program may be replaced, the staging folders beside it, the
// exchange of the two folders and the relaunch after the main loop.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <glib.h>

#include "parts.hpp"
#include "platform/runtime/log.hpp"

namespace fv::selfupdate {
namespace fs = std::filesystem;
namespace {

// Guards the registry, the pending relaunch and every exchange of folders.
std::mutex registryMutex;
bool cleanupBegun = false;  // the process is ending: no exchange starts any more
std::set<fs::path>& stagingFolders() {
  static auto* folders = new std::set<fs::path>();
  return *folders;
}
std::optional<std::pair<fs::path, std::vector<std::string>>>& pendingRelaunch() {
  static auto* pending = new std::optional<std::pair<fs::path, std::vector<std::string>>>();
  return *pending;
}

void removeAllStaging() {
  std::set<fs::path> folders;
  {
    // Waits for an exchange under way: its staging folder then holds the
    // old folder whole, or still the new one whole.
    std::lock_guard lock(registryMutex);
    cleanupBegun = true;
    folders.swap(stagingFolders());
  }
  for (const auto& f : folders) {
    std::error_code ec;
    fs::remove_all(f, ec);
  }
}

bool under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::string stagingPrefix(const fs::path& tree) { return "." + tree.filename().string() + "-update-"; }

}  // namespace

std::optional<Cause> treeRefusal(const fs::path& tree) {
  std::error_code ec;
  const fs::path t = fs::canonical(tree, ec);
  if (ec) return Cause::notWritable;
  if (t == t.root_path()) return Cause::systemCopy;
  if (const char* home = g_get_home_dir()) {
    if (t == fs::weakly_canonical(home, ec)) return Cause::systemCopy;
  }
  for (const char* system : {"/usr", "/bin", "/sbin", "/etc"}) {
    if (under(t, system)) return Cause::systemCopy;
  }
  const std::string top = t.begin() == t.end() ? "" : (++t.begin())->string();
  if (top.rfind("lib", 0) == 0) return Cause::systemCopy;
  // Replaced whole, so nothing in it may be anything but what its list names.
  try {
    checkFileList(t, Cause::notOwnFolder, false);
  } catch (const Refused& r) {
    log::warning(std::string("update: ") + r.what());
    return r.cause;
  }
  if (access(t.c_str(), W_OK | X_OK) != 0 || access(t.parent_path().c_str(), W_OK | X_OK) != 0) return Cause::notWritable;
  return std::nullopt;
}

fs::path makeStaging(const fs::path& tree) {
  std::error_code ec;
  const fs::path parent = fs::canonical(tree, ec).parent_path();
  if (ec) throw Refused(Cause::disk, tree.string() + ": " + ec.message());
  std::string name = (parent / (stagingPrefix(tree) + std::to_string(getpid()) + "-XXXXXX")).string();
  {
    // Registered before it exists, so no folder escapes the clean-up.
    std::lock_guard lock(registryMutex);
    static bool hooked = [] { return std::atexit(removeAllStaging) == 0; }();
    (void)hooked;
  }
  if (!mkdtemp(name.data())) throw Refused(Cause::disk, "cannot make a folder beside " + tree.string() + ": " + std::strerror(errno));
  std::lock_guard lock(registryMutex);
  stagingFolders().insert(name);
  return name;
}

void removeStaging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) log::warning("cannot remove " + staging.string() + ": " + ec.message());
  std::lock_guard lock(registryMutex);
  stagingFolders().erase(staging);
}

void removeStaleStaging(const fs::path& tree) {
  std::error_code ec;
  const fs::path parent = fs::canonical(tree, ec).parent_path();
  if (ec) return;
  const std::string prefix = stagingPrefix(tree);
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Our own PID here is an earlier program image of this process (a relaunch).
    if (pid <= 0 || pid == getpid() || (kill(pid_t(pid), 0) != 0 && errno == ESRCH)) {
      std::error_code rm;
      fs::remove_all(entry.path(), rm);
      log::info("removed the staging folder " + entry.path().string() + " of an earlier run");
    }
  }
}

void exchangeTrees(const fs::path& fresh, const fs::path& tree) {
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    throw Refused(Cause::installFailed, "cannot exchange " + fresh.string() + " and " + tree.string() + ": " +
                                            std::strerror(errno));
  }
  // Two renames: the old folder steps aside, the new one takes its place.
  const fs::path aside = fresh.string() + ".old";
  if (rename(tree.c_str(), aside.c_str()) != 0) {
    throw Refused(Cause::installFailed, "cannot move " + tree.string() + " aside: " + std::strerror(errno));
  }
  if (rename(fresh.c_str(), tree.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    if (rename(aside.c_str(), tree.c_str()) != 0) {
      log::error("cannot put " + tree.string() + " back from " + aside.string() + ": " + std::strerror(errno));
    }
    throw Refused(Cause::installFailed, "cannot move the update to " + tree.string() + ": " + why);
  }
  if (rename(aside.c_str(), fresh.c_str()) != 0) {
    log::warning("the old folder stays at " + aside.string() + " until the staging folder goes");
  }
}

void installTree(const fs::path& staging, const fs::path& tree, const fs::path& executable,
                 const std::vector<std::string>& arguments, const std::function<void(std::string_view)>& step) {
  // Files added to the program's folder while the update waited are not lost.
  checkFileList(tree, Cause::notOwnFolder, true);
  {
    std::lock_guard lock(registryMutex);
    if (cleanupBegun) throw Refused(Cause::installFailed, "the program is ending; " + tree.string() + " stays as it is");
    if (step) step("checked");
    exchangeTrees(staging / "tree", tree);
    pendingRelaunch() = std::make_pair(executable, arguments);
  }
  if (step) step("exchanged");
  // The old folder now sits in the staging folder and goes with it.
  removeStaging(staging);
  if (step) step("removed");
}

void setRelaunch(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::lock_guard lock(registryMutex);
  pendingRelaunch() = std::make_pair(executable, arguments);
}

bool relaunchPending() {
  std::lock_guard lock(registryMutex);
  return pendingRelaunch().has_value();
}

std::optional<std::string> relaunchIfInstalled() {
  removeAllStaging();
  std::optional<std::pair<fs::path, std::vector<std::string>>> pending;
  {
    std::lock_guard lock(registryMutex);
    pending = pendingRelaunch();
  }
  if (!pending) return std::nullopt;
  const auto& [exe, args] = *pending;
  std::vector<char*> argv;
  std::string first = exe.string();
  argv.push_back(first.data());
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  log::info("starting the updated " + exe.string());
  // The new program gets standard input, output and error and nothing else
  // of ours, and no signal blocked.
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      const int fd = std::atoi(entry.path().filename().c_str());
      if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(exe.c_str(), argv.data());
  return "cannot start the updated " + exe.string() + ": " + std::strerror(errno);
}

std::vector<std::string> processArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace fv::selfupdate
