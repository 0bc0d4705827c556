#pragma once
// Files of stored state: written so that a reader or a crash sees the old
// content or the new, never a part of it; read so that a damaged file is
// kept for the user instead of being overwritten.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace fv {

// A temporary file in the same folder, written and synced, renamed over
// path, then the folder synced. Missing folders are created (mode 0700).
// On failure the old file stays as it was, no temporary file is left,
// error (when given) says why and errno tells the cause.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

struct JsonFileRead {
  Json value = Json::object();  // the file's object; empty when missing or unreadable
  // Where a file that could not be read as a JSON object was moved.
  std::optional<std::filesystem::path> setAside;
  // False when such a file is still in place (it could not be moved):
  // writing path would destroy it.
  bool writable = true;
  std::string error;
};

// Reads a file holding one JSON object. A file that cannot be read, does
// not parse (beyond the reader's size and depth limits included) or holds
// anything but an object is renamed to "<name>.corrupt-<local time>" (never
// replacing another file) and reads as empty. A missing file reads as empty.
// Temporary files that a killed write left beside it are removed first.
JsonFileRead readJsonObjectFile(const std::filesystem::path& path);

}  // namespace fv
