#pragma once
// The program's own information: app-info.json beside the executable, as
// the build writes it ("version", "build", "updateFeed", "updatePublicKey",
// "updateCA").
#include <filesystem>
#include <optional>
#include <string>

namespace fv {

struct AppInfo {
  std::filesystem::path folder;      // the folder holding the executable
  std::filesystem::path executable;  // empty when read for a folder alone
  // Each is absent when the file lacks it or holds no text there.
  std::optional<std::string> version, build, updateFeed, updatePublicKey, updateCA;
};

// folder/app-info.json; a missing or unreadable file gives no values.
AppInfo readAppInfo(const std::filesystem::path& folder);

// The running program (/proc/self/exe) and the app-info.json beside it.
AppInfo runningAppInfo();

}  // namespace fv
