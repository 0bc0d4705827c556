#pragma once
// Files of stored state: written so that a reader or a crash sees the old
// content or the new, never a part of it; read so that a damaged file is
// kept for the user instead of being overwritten.
#include <filesystem>
#include <functional>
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

struct StateFileRead {
  // Where a file that could not be taken was moved.
  std::optional<std::filesystem::path> setAside;
  // False when such a file is still in place (it could not be moved):
  // writing path would destroy it.
  bool writable = true;
  // The file and the fault, never the file's content.
  std::string error;
};

// Reads a file of stored state at start and hands its text to take, which
// returns why it cannot use the text, or nothing. Only a regular file (or a
// link to one) is read, opened without blocking so that a FIFO never holds
// the start up, and only up to kMaxJsonTextBytes. Anything else, a file that
// cannot be read or one that take refuses is renamed to
// "<name>.corrupt-<local time>" (never replacing another file). A missing
// file is no fault: take is not called. Temporary files that a killed write
// left beside it are removed first.
StateFileRead readStateFile(const std::filesystem::path& path,
                            const std::function<std::optional<std::string>(std::string_view text)>& take);

struct JsonFileRead : StateFileRead {
  Json value = Json::object();  // the file's object; empty when missing or unreadable
};

// A file of state holding one JSON object (within the reader's size and
// depth limits), read as readStateFile does.
JsonFileRead readJsonObjectFile(const std::filesystem::path& path);

// A JSON reader's message without the text it quotes: what a log may say of
// a file it could not parse.
std::string jsonFault(const std::exception& error);

}  // namespace fv
