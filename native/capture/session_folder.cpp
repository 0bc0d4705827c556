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
  fs::path base = videos ? fs::path(videos) : fs::path(g_get_home_dir()) / "Videos";
  return base / "Folvane";
}

bool isAbsoluteFolderName(const std::string& text) {
  return !text.empty() && text.find('\0') == std::string::npos && fs::path(text).is_absolute();
}

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string sessionFolderName(std::chrono::system_clock::time_point when, std::string_view random) {
  std::string suffix;
  if (random.empty()) {
    gchar* uuid = g_uuid_string_random();
    suffix.assign(uuid, 6);
    g_free(uuid);
  } else {
    suffix = std::string(random.substr(0, 6));
  }
  for (char& c : suffix) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string stamp = utcTimestamp(when);
  for (char& c : stamp)
    if (c == ':') c = '-';
  return "Session-" + stamp + "-" + suffix;
}

namespace {

// The output folder made if missing and opened as itself: a folder swapped
// for a link since it was chosen is not followed. Throws ProbeError.
int openOutputFolder(const fs::path& outputFolder) {
  std::error_code error;
  fs::create_directories(outputFolder, error);
  if (error) throw ProbeError("cannot create " + outputFolder.string() + ": " + error.message());
  const int fd = ::open(outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
    log::warning("the output folder " + outputFolder.string() + " is no folder this user may write: " +
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    throw ProbeError("directory_unwritable");
  }
  return fd;
}

}  // namespace

void checkOutputFolder(const fs::path& outputFolder) { ::close(openOutputFolder(outputFolder)); }

fs::path createSessionFolder(const fs::path& outputFolder, std::chrono::system_clock::time_point when) {
  const int fd = openOutputFolder(outputFolder);
  // The folder as it was opened, whatever its name points at afterwards.
  std::error_code error;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  const std::string name = sessionFolderName(when);
  // Exclusive: two starts never share a folder.
  const int made = ::mkdirat(fd, name.c_str(), 0777);
  const int code = errno;
  ::close(fd);
  const fs::path folder = (error ? outputFolder : opened) / name;
  if (made != 0) throw ProbeError("cannot create " + folder.string() + ": " + std::strerror(code));
  return folder;
}

bool writeSessionSummary(const fs::path& folder, const Json& summary) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  std::string text;
  try {
    // Objects keep their keys sorted; a name that is not UTF-8 is repaired
    // rather than costing the whole summary.
    text = summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (const Json::exception& e) {
    log::warning("session.json in " + folder.string() + " not written: " + e.what());
    return false;
  }
  std::string why;
  if (writeFileAtomically(folder / "session.json", text, &why)) return true;
  log::warning("session.json in " + folder.string() + " not written: " + why);
  return false;
}

std::string operatingSystemVersion() {
  std::string text;
  if (gchar* name = g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME)) {
    text = name;
    g_free(name);
  }
  utsname u{};
  if (uname(&u) == 0) {
    std::string kernel = std::string(u.sysname) + " " + u.release;
    text = text.empty() ? kernel : text + ", " + kernel;
  }
  return text;
}

std::string machineArchitecture() {
  utsname u{};
  if (uname(&u) != 0) return "";
  return u.machine;
}

}  // namespace fv
