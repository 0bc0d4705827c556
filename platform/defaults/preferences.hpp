#pragma once
// The preferences store: JSON values by text key, kept in memory and
// written to one file, atomically, only when a value really changed, and
// coalesced: many changes in a short time make one write. A write that fails
// is logged and tried again; the values stay in memory meanwhile. Main
// thread only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/runtime/clock.hpp"

namespace fv {

class Preferences {
 public:
  // How long after the first unsaved change the file is written.
  static constexpr Nanos kWriteDelay = 500 * kNanosPerMilli;
  // When a write failed, the next try.
  static constexpr Nanos kRetryDelay = 5 * kNanosPerSecond;

  // Reads file (see readJsonObjectFile: a damaged file is moved aside and
  // the store starts empty). Without a file (an empty path) the values are
  // kept in memory only.
  explicit Preferences(std::filesystem::path file, Clock& clock = hostClock(), Nanos writeDelay = kWriteDelay);
  // Writes what is pending.
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The store of the process over standardPath(), created on first use and
  // never destroyed; flushed at exit as well.
  static Preferences& standard();
  // The application's configuration folder, for every file of stored state:
  // $XDG_CONFIG_HOME/folvane (an absolute XDG_CONFIG_HOME), else
  // $HOME/.config/folvane (an absolute HOME), else none. Read from the
  // environment at each call.
  static std::optional<std::filesystem::path> configFolder();
  static std::optional<std::filesystem::path> standardPath();  // configFolder() / "preferences.json"

  // Every value, as one object (for the readers of json.hpp's param::).
  const Json& values() const { return values_; }
  std::optional<Json> get(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Stores value; a value equal to the stored one changes nothing and
  // schedules no write. False, and nothing changes, for a value that cannot
  // be written (a non-finite number, a text that is not UTF-8).
  bool set(std::string_view key, Json value);
  void remove(std::string_view key);

  // Writes pending changes now. True when the file holds every value.
  bool flush();

  // For tests and diagnostics.
  std::uint64_t writeCount() const { return writes_; }
  bool hasUnsavedChanges() const { return dirty_; }
  const std::filesystem::path& path() const { return path_; }
  // Where an unreadable file found at creation was moved.
  const std::optional<std::filesystem::path>& setAsidePath() const { return setAside_; }
  // Why the last read or write failed; empty after a successful write.
  const std::string& lastError() const { return error_; }

 private:
  void changed();
  void writeLater(Nanos delay);
  bool write();

  std::filesystem::path path_;
  Clock& clock_;
  Nanos delay_;
  Json values_ = Json::object();
  bool dirty_ = false;
  bool writable_ = true;
  bool failing_ = false;  // the last write failed
  std::optional<std::filesystem::path> setAside_;
  std::string error_;
  std::uint64_t writes_ = 0;
  Timer timer_;
};

}  // namespace fv
