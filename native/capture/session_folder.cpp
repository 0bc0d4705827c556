/*
 * Picks and vets the folder that recordings go into, creates a uniquely named session folder
 * inside it, and writes each session's summary file. The output folder is first resolved through
 * links by resolvedFolder. openOutputFolder then opens it by descriptor and refuses links, and the
 * session folder is created relative to that descriptor, so a link swapped in later cannot
 * redirect it. FolderIdentity and remakeSessionFolder let a caller notice a vanished session
 * folder and make it again. writeSessionSummary replaces session.json in one step, and on a full
 * disk it truncates the file in place instead.
 */
#include "session_folder.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "native/common/probe_error.hpp"
#include "platform/defaults/json_file.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace fs = std::filesystem;

fs::path defaultOutputFolder() {
  const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
  // g_get_user_special_dir can return null when no videos folder is configured; the home folder's
  // "Videos" is then used, whether or not it exists yet.
  fs::path base = videos ? fs::path(videos) : fs::path(g_get_home_dir()) / "Videos";
  return base / "Folvane";
}

bool isAbsoluteFolderName(const std::string& text) {
  // An empty text is rejected before any path parsing; a std::string can hold an embedded NUL,
  // which is caught here too, and "relative/dir" fails is_absolute.
  return !text.empty() && text.find('\0') == std::string::npos && fs::path(text).is_absolute();
}

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r fills the caller's tm, so concurrent callers do not share the static buffer that
  // gmtime uses.
  gmtime_r(&seconds, &utc);
  // The formatted text is 20 characters plus the NUL, well within 32 for four-digit years.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string sessionFolderName(std::chrono::system_clock::time_point when, std::string_view random) {
  std::string suffix;
  if (random.empty()) {
    gchar* uuid = g_uuid_string_random();
    // The first six characters of a UUID string are hex digits, since one begins with eight hex
    // digits before its first dash.
    suffix.assign(uuid, 6);
    g_free(uuid);
  } else {
    // Only the first six characters are kept and a shorter text gives a shorter suffix; "3f2a9c1d"
    // gives "3f2a9c", which is upper-cased below to "3F2A9C".
    suffix = std::string(random.substr(0, 6));
  }
  for (char& c : suffix) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string stamp = utcTimestamp(when);
  // "09:05:07" becomes "09-05-07", since a colon is not allowed in file names on some systems.
  for (char& c : stamp)
    if (c == ':') c = '-';
  return "Session-" + stamp + "-" + suffix;
}

fs::path resolvedFolder(const fs::path& folder) {
  std::error_code error;
  // weakly_canonical follows links over the part that exists and appends the rest normalized, so a
  // folder not made yet still resolves through a linked parent.
  fs::path resolved = fs::weakly_canonical(folder, error);
  if (error) {
    // On any error the path comes back unchanged and the reason is only logged; nothing is thrown.
    log::info("the folder " + folder.string() + " is taken as named: " + error.message());
    return folder;
  }
  return resolved;
}

namespace {

// The output folder made if missing and opened as itself: a folder swapped
// for a link since it was chosen is not followed. Throws ProbeError.
int openOutputFolder(const fs::path& outputFolder) {
  std::error_code error;
  // resolvedFolder already followed links when the folder was chosen, so a link found here means
  // the path was swapped. The error overload returns false for a missing path, which lets
  // create_directories make it.
  if (fs::is_symlink(outputFolder, error)) {
    log::warning("the output folder " + outputFolder.string() + " is a link now: not followed");
    throw ProbeError("output_folder_replaced");
  }
  fs::create_directories(outputFolder, error);
  if (error) throw ProbeError("cannot create " + outputFolder.string() + ": " + error.message());
  // O_NOFOLLOW covers the gap between the is_symlink check and this open: a link swapped in
  // meanwhile makes the open fail instead of being followed.
  const int fd = ::open(outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // faccessat on "." checks write and search rights on the folder behind the descriptor, not on
  // whatever the name points at now; the descriptor is closed before the throw so it does not
  // leak.
  if (fd < 0 || ::faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
    log::warning("the output folder " + outputFolder.string() + " is no folder this user may write: " +
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    throw ProbeError("directory_unwritable");
  }
  return fd;
}

}  // namespace

// Only the checks are wanted, so the descriptor is closed at once.
void checkOutputFolder(const fs::path& outputFolder) { ::close(openOutputFolder(outputFolder)); }

fs::path createSessionFolder(const fs::path& outputFolder, std::chrono::system_clock::time_point when) {
  const int fd = openOutputFolder(outputFolder);
  // The folder as it was opened, whatever its name points at afterwards.
  std::error_code error;
  // /proc/self/fd/N is a link to the path the descriptor was opened at; if it cannot be read, the
  // given name is used below.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  const std::string name = sessionFolderName(when);
  // Exclusive: two starts never share a folder.
  const int made = ::mkdirat(fd, name.c_str(), 0777);
  // errno is saved before close, which may overwrite it.
  const int code = errno;
  ::close(fd);
  const fs::path folder = (error ? outputFolder : opened) / name;
  if (made != 0) throw ProbeError("cannot create " + folder.string() + ": " + std::strerror(code));
  return folder;
}

std::optional<FolderIdentity> FolderIdentity::of(const fs::path& folder) {
  struct stat st {};
  // stat follows links, so the identity is that of the folder a link leads to; anything that is
  // not a directory gives no identity.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{folder, st.st_dev, st.st_ino};
}

bool FolderIdentity::stands() const {
  struct stat st {};
  // Both must match because an inode number is unique only within one device; a folder made again
  // at the same path usually gets a new inode, and stands() is then false.
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::optional<std::uintmax_t> roomIn(const fs::path& folder) {
  // Walks upward until fs::space succeeds, so a folder not made yet reports its nearest existing
  // ancestor: for /a/b/c with only /a present it asks /a/b/c, then /a/b, then /a.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    const fs::space_info space = fs::space(at, error);
    if (!error) return space.available;
    // At the root parent_path returns the same path, which ends the loop; a relative path ends
    // once parent_path is empty.
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

fs::path remakeSessionFolder(const fs::path& lost, const fs::path& fallback, std::chrono::system_clock::time_point when) {
  std::error_code error;
  fs::create_directories(lost, error);
  // is_directory confirms the result even when create_directories reported no error.
  if (!error && fs::is_directory(lost, error)) return lost;
  log::warning("cannot make " + lost.string() + " again: " + error.message());
  // Any failure falls back to a fresh session folder in fallback, which throws ProbeError if that
  // fails too.
  return createSessionFolder(fallback, when);
}

namespace {

// Over the old file, for a disk with no room for a second one: truncating
// it gives back the room the new text needs. A crash in between would leave
// it torn, which is still better than a summary that says "preparing".
int overwrite(const fs::path& file, const std::string& text) {
  // O_TRUNC gives back the old file's blocks before the write, which is what frees the room.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  for (std::size_t done = 0; done < text.size() && !error;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A partial write advances the offset, EINTR retries the same chunk, and any other error stops
    // the loop.
    if (n >= 0)
      done += std::size_t(n);
    else if (errno != EINTR)
      error = errno;
  }
  // fsync makes the bytes durable before success is reported; a close failure counts only when
  // nothing failed earlier. Returns 0 or the first errno.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  return error;
}

}  // namespace

bool writeSessionSummary(const fs::path& folder, const Json& summary, int* error) {
  // The code is stored only when the caller passed a pointer.
  auto failed = [&](int code) {
    if (error) *error = code;
    return false;
  };
  std::error_code missing;
  // A deleted session folder is reported as ENOENT here instead of being made again by the write.
  if (!fs::is_directory(folder, missing)) return failed(ENOENT);
  std::string text;
  try {
    // Objects keep their keys sorted; a name that is not UTF-8 is repaired
    // rather than costing the whole summary.
    text = summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (const Json::exception& e) {
    log::warning("session.json in " + folder.string() + " not written: " + e.what());
    return failed(EINVAL);
  }
  std::string why;
  // errno is cleared so that a failure which sets no errno leaves zero, and zero is then reported
  // as EIO.
  errno = 0;
  if (writeFileAtomically(folder / "session.json", text, &why)) return true;
  const int code = errno;
  // Only a full disk or a full quota tries the in-place overwrite; other errors fail at once.
  if (code == ENOSPC || code == EDQUOT) {
    const int again = overwrite(folder / "session.json", text);
    if (again == 0) return true;
    log::warning("session.json in " + folder.string() + " not written over: " + std::strerror(again));
  }
  log::warning("session.json in " + folder.string() + " not written: " + why);
  return failed(code ? code : EIO);
}

std::string operatingSystemVersion() {
  std::string text;
  // g_get_os_info returns a newly allocated string or null, so it is freed after the copy.
  if (gchar* name = g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME)) {
    text = name;
    g_free(name);
  }
  utsname u{};
  if (uname(&u) == 0) {
    std::string kernel = std::string(u.sysname) + " " + u.release;
    // The result is "<pretty name>, <sysname> <release>", or only the kernel part without a pretty
    // name, and an empty text when both fail.
    text = text.empty() ? kernel : text + ", " + kernel;
  }
  return text;
}

std::string machineArchitecture() {
  utsname u{};
  // An empty text when uname fails.
  if (uname(&u) != 0) return "";
  return u.machine;
}

}  // namespace fv
