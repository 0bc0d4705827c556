/*
 * Keeps preferences in one JSON object, loaded from the file at construction and written back
 * through writeFileAtomically. set and remove mark the store dirty and start the timer if none is
 * running. When the timer fires or flush is called, write saves every value at once. A failed
 * write is retried after kRetryDelay as long as the store is writable.
 */
#include "preferences.hpp"

#include <cstdlib>

#include "json_file.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace fs = std::filesystem;

Preferences::Preferences(fs::path file, Clock& clock, Nanos writeDelay)
    : path_(std::move(file)), clock_(clock), delay_(writeDelay) {
  // An empty path, which standard() passes when no configuration folder exists, makes the store
  // memory-only from the start.
  if (path_.empty()) {
    writable_ = false;
    error_ = "no file: the values are kept in memory only";
    return;
  }
  JsonFileRead read = readJsonObjectFile(path_);
  values_ = std::move(read.value);
  setAside_ = std::move(read.setAside);
  writable_ = read.writable;
  error_ = std::move(read.error);
  // setAside_ is set only when the damaged file was moved, and writable_ is false only when it
  // could not be moved.
  if (setAside_) log::warning("preferences start empty: " + error_ + "; the file was kept as " + setAside_->string());
  if (!writable_) log::warning("preferences are kept in memory only: " + error_);
}

Preferences::~Preferences() { flush(); }

Preferences& Preferences::standard() {
  static Preferences* store = [] {
    // The clock first, so that it outlives the exit handler below.
    Clock& clock = hostClock();
    const std::optional<fs::path> path = standardPath();
    if (!path) log::warning("no configuration folder (neither XDG_CONFIG_HOME nor HOME is an absolute path): "
                            "the preferences are kept in memory only");
    auto* created = new Preferences(path.value_or(fs::path()), clock);
    std::atexit([] { standard().flush(); });
    return created;
  }();
  return *store;
}

std::optional<fs::path> Preferences::configFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only absolute values count: XDG_CONFIG_HOME=conf is ignored, and then HOME=/home/u gives
  // /home/u/.config/folvane.
  if (config && *config == '/') return fs::path(config) / "folvane";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return fs::path(home) / ".config" / "folvane";
  return std::nullopt;
}

std::optional<fs::path> Preferences::standardPath() {
  auto folder = configFolder();
  if (!folder) return std::nullopt;
  return *folder / "preferences.json";
}

std::optional<Json> Preferences::get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool Preferences::contains(std::string_view key) const { return values_.contains(std::string(key)); }

bool Preferences::set(std::string_view key, Json value) {
  std::string name(key);
  auto it = values_.find(name);
  // An equal value returns true with nothing marked dirty, so no write is scheduled.
  if (it != values_.end() && *it == value) return true;
  // Checked before storing, so that a value that cannot be written never enters values_.
  if (!writeJson(value)) return false;
  values_[std::move(name)] = std::move(value);
  changed();
  return true;
}

void Preferences::remove(std::string_view key) {
  if (values_.erase(std::string(key)) > 0) changed();
}

void Preferences::changed() {
  dirty_ = true;
  // A running timer is kept, so changes within delay_ of the first one share its single write.
  if (!timer_.active()) writeLater(delay_);
}

void Preferences::writeLater(Nanos delay) {
  timer_ = Timer(
      clock_, delay,
      [this] {
        timer_.stop();
        flush();
      },
      false);
}

bool Preferences::flush() {
  // Stops a pending timer, since this write covers its changes.
  timer_.stop();
  if (write()) return true;
  // Nothing is lost while the disk refuses; a store that must not replace
  // an unreadable file keeps its values in memory only.
  if (dirty_ && writable_) writeLater(kRetryDelay);
  return false;
}

bool Preferences::write() {
  if (!dirty_) return true;
  if (!writable_) return false;  // error_ says why: the unreadable file is still there
  std::string text;
  try {
    // dump can still throw; the message is kept in error_ and the values stay dirty.
    text = values_.dump(2) + "\n";
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
  if (!writeFileAtomically(path_, text, &error_)) {
    // Once per run of failures: the retries would say the same.
    if (!failing_)
      log::warning("cannot save the preferences (" + error_ + "); they stay in memory and the write is tried again");
    failing_ = true;
    return false;
  }
  if (failing_) log::info("the preferences are saved again");
  failing_ = false;
  error_.clear();
  dirty_ = false;
  ++writes_;
  return true;
}

}  // namespace fv
