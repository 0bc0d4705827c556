/*
 * Keeps the remembered window positions in memory and in a JSON file. init loads the file once
 * through readPositions; moved updates the map and schedules a delayed write; flush serialises the
 * map with writePositions while it holds the map's lock. The map and the section name each have
 * their own mutex, and a revision counter lets only the last of a burst of moves reach the disk.
 */
#include "window_preferences.hpp"

#include <cmath>
#include <set>
#include <vector>

#include "platform/defaults/json_file.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv::shell {

// Example: x = 600 for a 50-wide window in an area starting at 12 and 500 wide is lowered to 12 +
// 500 − 50 = 462; a window 850 wide in a 776-wide area gets max(12 + 776 − 850, 12) = 12, the near
// edge.
Point clamp(Point p, Size size, const Rect& area) {
  auto one = [](double v, double near, double extent, double window) {
    v = std::max(v, near);
    return std::min(v, std::max(near + extent - window, near));
  };
  return {one(p.x, area.x, area.width, size.width), one(p.y, area.y, area.height, size.height)};
}

namespace {

// A move followed by another within this delay never writes: only the last move's timer still
// finds its revision current.
constexpr Nanos kWriteDelay = 250 * kNanosPerMilli;

// Accepts {"x": n, "y": n}, ignoring any further members, or [n, n]; anything else, or a
// coordinate that is not finite, gives no point.
std::optional<Point> readPoint(const Json& v) {
  std::optional<Point> p;
  if (v.is_object()) {
    auto x = v.find("x"), y = v.find("y");
    if (x != v.end() && y != v.end() && x->is_number() && y->is_number()) p = Point{x->get<double>(), y->get<double>()};
  } else if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
    p = Point{v[0].get<double>(), v[1].get<double>()};
  }
  if (p && (!std::isfinite(p->x) || !std::isfinite(p->y))) p.reset();
  return p;
}

}  // namespace

std::map<std::string, Point> readPositions(const std::string& text) {
  // The reader's limits and rules first: a damaged file ends here.
  if (!readJson(text).is_object()) throw JsonReadError("not a JSON object");
  // A member whose point repeats "x" or "y" is dropped: the reader would
  // otherwise keep one of the two silently.
  std::vector<std::set<std::string>> objects;
  std::string member;
  std::set<std::string> repeated;
  // objects holds one key set per open object, so its size is the depth: keys at depth 1 are
  // member names, and keys at depth 2 belong to that member's point.
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        if (objects.size() == 1) member = key;
        // insert fails on a key already seen in this point; only a repeated x or y marks the
        // member, so a repeated other key is let through.
        if (objects.size() == 2 && !objects.back().insert(key).second && (key == "x" || key == "y")) {
          repeated.insert(member);
        }
        break;
      }
      default:
        break;
    }
    // Returning true keeps every value, so the parsed document is complete.
    return true;
  };
  const Json j = Json::parse(text, watch);
  std::map<std::string, Point> out;
  for (const auto& [key, value] : j.items()) {
    // A member such as {"settings:quit":{"x":1,"y":2,"x":3}} is skipped here, while the other
    // members are still read.
    if (repeated.count(key)) continue;
    if (auto p = readPoint(value)) out[key] = *p;
  }
  return out;
}

// std::map iterates in ascending key order, which gives the file its sorted members; each key goes
// through Json's dump, so it is quoted and escaped.
std::string writePositions(const std::map<std::string, Point>& positions) {
  // Written by hand so that "x" precedes "y" whatever the writer's key order.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, p] : positions) {
    if (!first) out += ",";
    first = false;
    out += Json(key).dump() + ":{\"x\":" + Json(p.x).dump() + ",\"y\":" + Json(p.y).dump() + "}";
  }
  return out + "}";
}

// Only a reference to the clock is kept: the clock must outlive the store.
PositionStore::PositionStore(Clock& clock) : clock_(clock) {}

PositionStore::~PositionStore() = default;

// The file is read, and a damaged one set aside, before the lock is taken; the lock only guards
// the first-call check and the assignments. A store marked unwritable still answers get and takes
// moves, but flush writes nothing.
void PositionStore::init(const std::filesystem::path& path) {
  std::map<std::string, Point> loaded;
  const StateFileRead read = readStateFile(path, [&](std::string_view text) -> std::optional<std::string> {
    try {
      loaded = readPositions(std::string(text));
      return std::nullopt;
    } catch (const std::exception& e) {
      return jsonFault(e);
    }
  });
  if (read.setAside) log::warning("window positions start empty: " + read.error + "; the file was kept as " +
                                  read.setAside->string());
  if (!read.writable) log::warning("window positions are kept in memory only: " + read.error);
  std::lock_guard lock(positionsMutex_);
  if (path_ || positions_) return;
  path_ = path;
  writable_ = read.writable;
  positions_ = std::move(loaded);
}

std::optional<Point> PositionStore::get(const std::string& key) const {
  std::lock_guard lock(positionsMutex_);
  // Before init there is no map, so every key is absent.
  if (!positions_) return std::nullopt;
  auto it = positions_->find(key);
  if (it == positions_->end()) return std::nullopt;
  return it->second;
}

void PositionStore::section(const std::string& name) {
  std::lock_guard lock(sectionMutex_);
  section_ = name;
}

std::string PositionStore::currentSection() const {
  std::lock_guard lock(sectionMutex_);
  return section_;
}

// Only the toolbar ("main") and the settings window, under the section shown last, are kept. Other
// labels, coordinates that are not finite, moves before setReady or before init, and moves to the
// same place all return before the revision changes, so they schedule nothing.
void PositionStore::moved(const std::string& label, double x, double y) {
  if (!ready() || !std::isfinite(x) || !std::isfinite(y)) return;
  std::string key;
  if (label == "main") {
    key = "main";
  } else if (label == "settings") {
    std::lock_guard lock(sectionMutex_);
    if (section_.empty()) return;
    key = "settings:" + section_;
  } else {
    return;
  }
  {
    std::lock_guard lock(positionsMutex_);
    if (!positions_) return;
    auto it = positions_->find(key);
    if (it != positions_->end() && it->second == Point{x, y}) return;
    (*positions_)[key] = {x, y};
  }
  // Example: moves at 0 and 200 ms take revisions 1 and 2. The first timer fires at 250 ms, sees 2
  // and does nothing; the second fires at 450 ms and hands one flush to the writer, which checks
  // again in case a move came while it waited.
  const std::uint64_t r = ++revision_;
  // One write, shortly after the last of a burst of moves, off the main thread.
  clock_.schedule(clock_.now() + kWriteDelay, [this, r] {
    if (revision_.load() == r) writer_.async([this, r] {
      if (revision_.load() == r) flush();
    });
  });
}

void PositionStore::flush() {
  std::lock_guard lock(positionsMutex_);  // held for the whole write
  // Without init, or with the file marked unwritable, the positions stay in memory only.
  if (!path_ || !positions_ || !writable_) return;
  writeFileAtomically(*path_, writePositions(*positions_));
}

void PositionStore::drainWrites() {
  writer_.sync([] {});
}

namespace window_preferences {
PositionStore& store() {
  // Created on first use and never deleted, so its destructor never runs.
  static PositionStore* instance = new PositionStore(hostClock());  // lives for the process
  return *instance;
}
// These forward to the single store; moves are kept only after init has given it a map.
void init(const std::filesystem::path& path) { store().init(path); }
std::optional<Point> get(const std::string& key) { return store().get(key); }
void section(const std::string& name) { store().section(name); }
void moved(const std::string& label, double x, double y) { store().moved(label, x, y); }
void flush() { store().flush(); }
}  // namespace window_preferences

}  // namespace fv::shell
