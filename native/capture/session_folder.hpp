#pragma once
// The session folder of one recording and its summary "session.json":
//   <output folder>/Session-2025-03-04T09-05-07Z-3F2A9C/
//     session.json, samples.jsonl, screen.mp4, camera.mp4
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace fv {

// "Folvane" in the user's videos folder (~/Videos without one).
std::filesystem::path defaultOutputFolder();

// Whether a text can name an output folder: an absolute path without a NUL,
// which would cut the name short where the system reads it.
bool isAbsoluteFolderName(const std::string& text);

// An internet date-time in UTC, whole seconds: 2025-03-04T09:05:07Z.
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// "Session-" + the UTC time with "-" for ":" + "-" + six upper-case
// hexadecimal digits. An empty `random` takes them from a new random UUID.
std::string sessionFolderName(std::chrono::system_clock::time_point when, std::string_view random = {});

// The folder a path names, every link on its way followed; a part that does
// not exist yet stays as it is named. A path that cannot be looked at stays
// as it is.
std::filesystem::path resolvedFolder(const std::filesystem::path& folder);

// Makes the output folder when it is missing and throws ProbeError unless it
// is a folder itself that this user may write: "output_folder_replaced" for
// a link (the folder was resolved when it was taken, so it has been swapped
// since), else "directory_unwritable".
void checkOutputFolder(const std::filesystem::path& outputFolder);

// Creates a new session folder in outputFolder, with any missing parents;
// never reuses an existing folder; refuses an output folder as
// checkOutputFolder does. Throws ProbeError with the system's reason.
std::filesystem::path createSessionFolder(const std::filesystem::path& outputFolder,
                                          std::chrono::system_clock::time_point when);

// The folder a path named when it was looked at: once that folder is
// removed, moved away or replaced, it no longer stands there.
struct FolderIdentity {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;

  static std::optional<FolderIdentity> of(const std::filesystem::path& folder);
  bool stands() const;
};

// The room left for files in `folder`, or where it would be made (its
// nearest existing parent); nullopt when that cannot be told.
std::optional<std::uintmax_t> roomIn(const std::filesystem::path& folder);

// The session folder of a take whose folder is gone: the same path made
// anew (with its parents), else a new session folder in `fallback`. Throws
// ProbeError when neither can be made.
std::filesystem::path remakeSessionFolder(const std::filesystem::path& lost, const std::filesystem::path& fallback,
                                          std::chrono::system_clock::time_point when);

// Writes the summary as "session.json" in the folder: indented, keys in
// ascending order, replacing the old file in one step; on a disk too full
// for the new file beside the old one, over the old one. False when it
// could not be written (error, when given, gets the errno); a folder that
// is gone is not made again.
bool writeSessionSummary(const std::filesystem::path& folder, const Json& summary, int* error = nullptr);

// What the summary says about the machine: the system's name and kernel
// version, and the architecture uname(2) reports.
std::string operatingSystemVersion();
std::string machineArchitecture();

}  // namespace fv
