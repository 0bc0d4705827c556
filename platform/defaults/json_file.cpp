/*
 * Writes and reads small files of stored state with POSIX calls. writeFileAtomically creates
 * missing folders, writes a locked temporary file beside the target, syncs it, renames it over the
 * target and syncs the folder. readStateFile first removes temporary files whose lock can be
 * taken, then reads only a regular file of bounded size, without blocking. It passes the text to a
 * caller's check and renames anything refused or unreadable to a new .corrupt- name instead of
 * deleting it. readJsonObjectFile uses that check to accept one JSON object.
 */
#include "json_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/runtime/log.hpp"

namespace fv {
namespace fs = std::filesystem;

namespace {

std::string describe(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Opens the folder itself and fsyncs it, so renames and new names within it reach the disk; false
// if either step fails.
bool syncFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Creates the parents first, by recursion; an empty path (the parent of a bare file name) counts
// as done. An existing non-folder fails with ENOTDIR. EEXIST from mkdir is accepted, because
// another process may have made the folder in between.
bool makeFolders(const fs::path& folder, std::string* error) {
  if (folder.empty()) return true;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (error) *error = describe("not a folder:", folder, ENOTDIR);
    errno = ENOTDIR;
    return false;
  }
  if (!makeFolders(folder.parent_path(), error)) return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int code = errno;
    if (error) *error = describe("cannot create", folder, code);
    errno = code;
    return false;
  }
  return true;
}

// Renames without replacing anything already at `to`.
int renameNoReplace(const fs::path& from, const fs::path& to) {
  // Returns 0 or an errno code; moveAside reads EEXIST as a taken name and tries the next one.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

// Tries <path>.corrupt-<stamp>, then <stamp>-2 up to <stamp>-999, never replacing an existing
// copy; any error other than EEXIST stops at once.
std::optional<fs::path> moveAside(const fs::path& path, std::string& error) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path.string() + ".corrupt-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    fs::path target = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    const int result = renameNoReplace(path, target);
    if (result == 0) {
      syncFolder(path.parent_path());
      return target;
    }
    if (result != EEXIST) {
      error = describe("cannot move aside", path, result);
      return std::nullopt;
    }
  }
  error = "cannot move aside " + path.string() + ": too many earlier copies";
  return std::nullopt;
}

// The temporary files of writes to path: "." + its name + "." + six characters.
std::string temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + "."; }

// Temporary files that a killed writer left beside path. A writer holds a
// lock on its temporary file until it is renamed, so one that can be locked
// belongs to nobody.
void removeOrphanedTemporaries(const fs::path& path) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = temporaryPrefix(path);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For prefs.json the prefix is ".prefs.json." (12 characters), so only 18-character names that
    // start with it match, the shape mkostemp gives.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) continue;
    // O_NOFOLLOW and the S_ISREG check keep links and special files from being locked or removed,
    // and O_NONBLOCK keeps a FIFO from stalling the scan.
    const int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // With LOCK_NB, a lock held by a live writer makes this fail at once, and that file is left
    // alone.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (unlink(it->path().c_str()) == 0)
        log::info("removed " + it->path().string() + ", left by a write that did not finish");
    }
    close(fd);
  }
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::string_view bytes, std::string* error) {
  const fs::path folder = path.parent_path();
  if (!makeFolders(folder, error)) return false;
  std::string pattern = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (error) *error = describe("cannot create a file in", folder, code);
    errno = code;
    return false;
  }
  // Held until the file is renamed or removed: tells a reader at start that
  // this temporary file is still being written.
  flock(fd, LOCK_EX);
  // Closes fd, removes the temporary file and reports code; the old file at path is untouched.
  auto fail = [&](const char* what, int code) {
    close(fd);
    unlink(pattern.c_str());
    if (error) *error = describe(what, pattern, code);
    errno = code;
    return false;
  };
  // write may take fewer bytes than asked, so the loop continues from done until every byte is
  // written, retrying after EINTR.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", errno);
    }
    done += std::size_t(n);
  }
  if (fsync(fd) != 0) return fail("cannot sync", errno);
  // Not routed through fail, which would call close on fd again.
  if (close(fd) != 0) {
    const int code = errno;
    unlink(pattern.c_str());
    if (error) *error = describe("cannot write", pattern, code);
    errno = code;
    return false;
  }
  // rename swaps the new file in at once, so readers see either the old content or the new one; on
  // failure the temporary file is removed.
  if (rename(pattern.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(pattern.c_str());
    if (error) *error = describe("cannot replace", path, code);
    errno = code;
    return false;
  }
  // The rename is durable only once the folder is.
  syncFolder(folder.empty() ? fs::path(".") : folder);
  return true;
}

namespace {

std::string fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The text of a regular file, or why there is none: ENOENT-like absence
// gives neither.
struct FileText {
  std::optional<std::string> text;
  std::string fault;
};

// Opening and then using fstat on the same descriptor judges a link by its target, and the file
// checked is the file read.
FileText readRegularFile(const fs::path& path) {
  FileText out;
  // Without blocking: opening a FIFO for reading would wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing there to keep (ENOTDIR: a file stands where a folder should be).
    if (errno != ENOENT && errno != ENOTDIR) out.fault = describe("cannot read", path, errno);
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    out.fault = describe("cannot read", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.fault = path.string() + ": " + fileKind(st.st_mode) + ", not a file of stored state";
  } else {
    std::string text;
    char buffer[65536];
    // One byte beyond what the reader takes is enough to refuse the file.
    while (text.size() <= kMaxJsonTextBytes) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.fault = describe("cannot read", path, errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, std::size_t(n));
    }
    if (out.fault.empty() && text.size() > kMaxJsonTextBytes)
      out.fault = path.string() + ": larger than " + std::to_string(kMaxJsonTextBytes >> 20) + " MB";
    if (out.fault.empty()) out.text = std::move(text);
  }
  close(fd);
  return out;
}

}  // namespace

std::string jsonFault(const std::exception& error) {
  std::string message = error.what();
  // Drops "; last read:" and everything after it, which quotes the input, so a log never holds the
  // file's content.
  if (auto quote = message.find("; last read:"); quote != std::string::npos) message.erase(quote);
  return message;
}

StateFileRead readStateFile(const fs::path& path,
                            const std::function<std::optional<std::string>(std::string_view text)>& take) {
  StateFileRead result;
  // A writer that is still running keeps its lock, and so its file.
  removeOrphanedTemporaries(path);
  FileText file = readRegularFile(path);
  if (file.text) {
    std::optional<std::string> refused = take(*file.text);
    // take returned nothing: the text was accepted, and result keeps its defaults (no error,
    // writable).
    if (!refused) return result;
    file.fault = path.string() + ": " + *refused;
  }
  if (file.fault.empty()) return result;  // missing
  result.error = std::move(file.fault);
  std::string moveError;
  result.setAside = moveAside(path, moveError);
  if (!result.setAside) {
    // The bad file still occupies path, so writable is false to keep a later write from destroying
    // it.
    result.writable = false;
    result.error += "; " + moveError;
  }
  return result;
}

JsonFileRead readJsonObjectFile(const fs::path& path) {
  JsonFileRead result;
  // Assigns only the StateFileRead part of result, so the value set inside take is kept.
  static_cast<StateFileRead&>(result) = readStateFile(path, [&](std::string_view text) -> std::optional<std::string> {
    try {
      Json value = readJson(text);
      if (!value.is_object()) return "not a JSON object";
      result.value = std::move(value);
      return std::nullopt;
    } catch (const std::exception& e) {
      return jsonFault(e);
    }
  });
  return result;
}

}  // namespace fv
