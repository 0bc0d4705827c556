/*
 * Reads app-info.json from a folder into an AppInfo, and does the same for the running
 * executable's folder. When the file is missing, too large or not JSON, the AppInfo holds only the
 * folder and a log line says why.
 */
#include "app_info.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {
constexpr std::size_t kLimit = 64 * 1024;
}

AppInfo readAppInfo(const std::filesystem::path& folder) {
  AppInfo info;
  info.folder = folder;
  const auto file = folder / "app-info.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    log::debug("no program information at " + file.string());
    return info;
  }
  std::string text;
  // Reads one byte past the limit, so a file of exactly 64 KiB is still read and a larger one is
  // told apart from it.
  text.resize(kLimit + 1);
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  if (text.size() > kLimit) {
    log::warning(file.string() + " is larger than 64 KiB; it is not read");
    return info;
  }
  Json json;
  try {
    json = readJson(text);
  } catch (const JsonReadError& e) {
    log::warning(file.string() + " is not JSON: " + e.what());
    return info;
  }
  info.version = param::text(json, "version");
  info.build = param::text(json, "build");
  info.updateFeed = param::text(json, "updateFeed");
  info.updatePublicKey = param::text(json, "updatePublicKey");
  info.updateCA = param::text(json, "updateCA");
  return info;
}

AppInfo runningAppInfo() {
  std::error_code ec;
  // On failure the AppInfo is empty, without even a folder.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log::warning("the running executable is unknown: " + ec.message());
    return {};
  }
  AppInfo info = readAppInfo(exe.parent_path());
  info.executable = exe;
  return info;
}

}  // namespace fv
