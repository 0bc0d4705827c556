#pragma once
// Where the user left the toolbar and, per section, the settings window,
// kept across runs in "window-positions.json".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop/rect.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/serial_queue.hpp"

namespace fv::shell {

// Keeps a w × h window at p inside area: each coordinate is raised to the
// area's near edge, then lowered to its far edge minus the window's extent;
// a window larger than the area ends at the near edge.
Point clamp(Point p, Size size, const Rect& area);

class PositionStore {
 public:
  explicit PositionStore(Clock& clock);
  ~PositionStore();

  // Loads the file and remembers its path; only the first call counts. A
  // damaged file is set aside (readStateFile) and the store starts empty.
  void init(const std::filesystem::path& path);
  std::optional<Point> get(const std::string& key) const;
  // The settings section shown last, under which settings moves are kept.
  void section(const std::string& name);
  std::string currentSection() const;
  // A window with this label moved to (x, y) logical points. Main thread.
  void moved(const std::string& label, double x, double y);
  // Writes the file now, on the caller's thread.
  void flush();
  // Moves are kept only once the toolbar has been laid out.
  void setReady(bool ready) { ready_.store(ready); }
  bool ready() const { return ready_.load(); }

  // Waits until the writes handed to the writer thread have ended.
  void drainWrites();

 private:
  Clock& clock_;
  std::optional<std::filesystem::path> path_;  // set once, before any write
  mutable std::mutex positionsMutex_;
  std::optional<std::map<std::string, Point>> positions_;
  bool writable_ = true;  // false while a damaged file that could not be moved aside is in place
  mutable std::mutex sectionMutex_;
  std::string section_;
  std::atomic<bool> ready_{false};
  std::atomic<std::uint64_t> revision_{0};
  SerialQueue writer_{"window-positions"};
};

// The process's store (on the host clock), as the shell uses it.
namespace window_preferences {
PositionStore& store();
void init(const std::filesystem::path& path);
std::optional<Point> get(const std::string& key);
void section(const std::string& name);
void moved(const std::string& label, double x, double y);
void flush();
using shell::clamp;
}  // namespace window_preferences

// Reads the file's text as a map of points; entries that are no point are
// dropped alone. Throws JsonReadError for a text that is no JSON object
// within the reader's limits.
std::map<std::string, Point> readPositions(const std::string& text);
// The file's text: compact, members in byte order of their keys.
std::string writePositions(const std::map<std::string, Point>& positions);

}  // namespace fv::shell
