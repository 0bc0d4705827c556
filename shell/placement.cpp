/*
 * Computes where the shell's windows go, in logical coordinates derived from each monitor's
 * physical frame and scale. The toolbar starts at a remembered point or near the bottom centre of
 * the chosen monitor's work area, clamped inside an inset. The strips follow the rectangles the
 * status reports, clamped to their visible frames. The settings window sits above or below an
 * anchor, with an arrow pointing at it. freePlace serves both the toolbar's home and the settings
 * window, sliding a rectangle off the strips, the camera bubble or the toolbar.
 */
#include "placement.hpp"

#include <algorithm>
#include <cmath>

#include "native/controller/phases.hpp"
#include "platform/desktop/coords.hpp"
#include "window_preferences.hpp"

namespace fv::shell {

namespace {

Rect toRect(const UIRect& u) { return {u.x, u.y, u.width, u.height}; }

constexpr double kToolbarInset = 12;
constexpr double kMinToolbarWidth = 320;
// Whatever height the page reports, the toolbar's height stays between 68 and 220; its width has
// only this lower bound plus the work area's limit.
constexpr double kMinToolbarHeight = 68;
constexpr double kMaxToolbarHeight = 220;
constexpr double kRegionGap = 12;
// Between a window the shell places and what it keeps off.
constexpr double kClearance = 12;
// Where a strip's status has no visible frame.
constexpr Rect kFallbackVisibleFrame{0, 0, 1440, 900};

struct Section {
  std::string_view name;
  Size size;
};
// The fixed size of each settings section in logical pixels; a name not listed gets no size.
constexpr Section kSections[] = {
    {"quit", {340, 285}},       {"camera", {380, 410}},     {"audio", {380, 410}},
    {"results", {380, 410}},    {"updates", {380, 410}},    {"beauty", {380, 640}},
    {"appearance", {240, 350}}, {"saveLocation", {240, 290}},
};
constexpr double kSettingsInset = 12;
constexpr double kAnchorGap = 12;
constexpr double kArrowInset = 24;
constexpr double kContentWidth = 240;
// settingsContentFrame never goes below this height, even on a work area shorter than that.
constexpr double kMinContentHeight = 220;
// Where there is no monitor at all.
constexpr Rect kNoMonitorArea{0, 40, 1200, 720};

struct StripKeys {
  std::string_view label, frame, visibleFrame;
};
// Pairs each strip's window label with the status keys that hold its frame and its visible frame.
constexpr StripKeys kStrips[] = {
    {"prompter", "promptToolbar", "promptVisibleFrame"},
    {"region", "regionToolbar", "regionToolbarVisibleFrame"},
};

bool stripShown(const Json& status, std::string_view label) {
  if (!status.is_object()) return false;
  // The prompter follows promptVisible alone, and it must be the boolean true; the region strip
  // also needs overlaysVisible to be true.
  if (label == "prompter") return status.value("promptVisible", Json()) == true;
  if (status.value("overlaysVisible", Json()) != true) return false;
  // The region strip goes while a recording runs or is being saved.
  const std::string phase = param::text(status, "phase").value_or("");
  return !phaseIn(stoppablePhases, phase) && phase != "saving";
}

std::optional<Rect> anchorArgumentRect(const std::optional<std::vector<double>>& a) {
  // Only exactly four finite numbers make an anchor; any other count, NaN or infinity gives
  // nullopt.
  if (!a || a->size() != 4 || !std::all_of(a->begin(), a->end(), [](double v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  return Rect{(*a)[0], (*a)[1], (*a)[2], (*a)[3]};
}

}  // namespace

Rect logicalFrame(const webapp::Monitor& m) { return toRect(physicalToUI(m.frame, m.scale)); }

Rect logicalWorkArea(const webapp::Monitor& m) { return toRect(physicalToUI(m.workArea, m.scale)); }

const webapp::Monitor* monitorFor(const std::vector<webapp::Monitor>& monitors, std::optional<Point> point) {
  if (point) {
    for (const auto& m : monitors) {
      const Rect b = logicalFrame(m);
      // The bounds are half-open, so a point on a monitor's right or bottom edge does not belong
      // to it.
      if (point->x >= b.minX() && point->x < b.maxX() && point->y >= b.minY() && point->y < b.maxY()) return &m;
    }
  }
  for (const auto& m : monitors) {
    // Without a point, or when the point lies on no monitor, the monitor whose physical frame
    // starts at the origin wins, otherwise the first one; nullptr comes only from an empty list.
    if (m.frame.x == 0 && m.frame.y == 0) return &m;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

std::optional<Rect> statusRect(const Json& status, std::string_view key) {
  if (!status.is_object()) return std::nullopt;
  auto it = status.find(key);
  // Needs an array of exactly four numbers, read as x, y, width and height; anything else gives
  // nullopt.
  if (it == status.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  for (const auto& v : *it) {
    if (!v.is_number()) return std::nullopt;
  }
  const auto& a = *it;
  return Rect{a[0].get<double>(), a[1].get<double>(), a[2].get<double>(), a[3].get<double>()};
}

Point freePlace(const Rect& wanted, const Rect& area, const std::vector<Rect>& occupied, double gap) {
  // The half pixel keeps a rectangle that lies exactly gap away, as the slides below place it,
  // from counting as a clash.
  auto clashes = [&](const Rect& r, const Rect& o) { return r.intersects(o.insetBy(-gap + 0.5)); };
  auto isFree = [&](const Rect& r) {
    return std::none_of(occupied.begin(), occupied.end(), [&](const Rect& o) { return clashes(r, o); });
  };
  if (isFree(wanted)) return {wanted.x, wanted.y};
  // Slid off each rectangle it overlaps, twice over: room between two of
  // them is found too.
  std::optional<Rect> best;
  auto distance = [&](const Rect& r) { return std::hypot(r.x - wanted.x, r.y - wanted.y); };
  std::vector<Rect> frontier{wanted};
  // Round one slides the wanted rectangle off each obstacle it clashes with; round two slides the
  // candidates that still clash once more. Candidates outside the area are dropped in both rounds.
  for (int round = 0; round < 2 && !frontier.empty(); ++round) {
    std::vector<Rect> next;
    for (const Rect& c : frontier) {
      for (const Rect& o : occupied) {
        if (!clashes(c, o)) continue;
        const Rect slid[] = {
            {c.x, o.minY() - gap - c.height, c.width, c.height},
            {c.x, o.maxY() + gap, c.width, c.height},
            {o.minX() - gap - c.width, c.y, c.width, c.height},
            {o.maxX() + gap, c.y, c.width, c.height},
        };
        for (const Rect& s : slid) {
          if (!area.contains(s)) continue;
          if (!isFree(s)) {
            next.push_back(s);
          } else if (!best || distance(s) < distance(*best)) {
            // Of all free candidates from both rounds, the one nearest the wanted top-left corner
            // wins.
            best = s;
          }
        }
      }
    }
    frontier = std::move(next);
  }
  // If no candidate is free after two rounds, the wanted position is kept even though it overlaps.
  return best ? Point{best->x, best->y} : Point{wanted.x, wanted.y};
}

std::vector<Rect> panelsInTheWay(const Json& status) {
  std::vector<Rect> out;
  for (const auto& keys : kStrips) {
    // A strip counts only where stripChange would place it now.
    const StripChange change = stripChange(status, keys.label);
    if (change.kind == StripChange::Kind::place) out.push_back(change.frame);
  }
  // The camera bubble counts only while the status's camera field is true and cameraAnchor is a
  // valid rectangle.
  if (status.is_object() && status.value("camera", Json()) == true) {
    if (auto bubble = statusRect(status, "cameraAnchor")) out.push_back(*bubble);
  }
  return out;
}

// ---- the toolbar ----

std::optional<Point> toolbarStartPosition(const std::vector<webapp::Monitor>& monitors,
                                          std::optional<Point> remembered) {
  const webapp::Monitor* monitor = monitorFor(monitors, remembered);
  if (!monitor) return std::nullopt;
  const Rect wa = logicalWorkArea(*monitor);
  // By default the toolbar is centred horizontally, with its top 105 above the work area's bottom:
  // on a work area at 0,0 sized 1280x760, with toolbar width W, that gives x (1280-W)/2 and y 655.
  const Point wanted =
      remembered.value_or(Point{wa.x + (wa.width - kToolbarSize.width) * 0.5, wa.y + wa.height - 105});
  // A remembered point is clamped the same way, so it always comes back inside the inset work
  // area.
  return clamp(wanted, kToolbarSize, wa.insetBy(kToolbarInset));
}

Rect toolbarFrame(double width, double height, const Rect& wa, Point from) {
  // The width stays at least 320 even when the work area is narrower than 320 plus both insets;
  // max() keeps clamp's bounds in order.
  const double w = std::clamp(width, kMinToolbarWidth, std::max(wa.width - 2 * kToolbarInset, kMinToolbarWidth));
  const double h = std::clamp(height, kMinToolbarHeight, kMaxToolbarHeight);
  const Point p = clamp(from, {w, h}, wa.insetBy(kToolbarInset));
  return {p.x, p.y, w, h};
}

Point recording_toolbar_position(const Rect& r, const Rect& a, double w, double h) {
  // max() keeps each upper bound at least the lower one when the toolbar is larger than the area,
  // which pins it to the area's left or top edge.
  const double maxX = std::max(a.x + a.width - w, a.x);
  const double maxY = std::max(a.y + a.height - h, a.y);
  // For example, a region at 100,100 sized 400x300 in a 1280x800 area, with a 320x68 toolbar,
  // gives xc 140; the first candidate, above the region at y 20, fits.
  const double xc = std::clamp(r.x + (r.width - w) * 0.5, a.x, maxX);
  const double yc = std::clamp(r.y + (r.height - h) * 0.5, a.y, maxY);
  // Tried in order: above the region, below it, left of it, then right of it, each kRegionGap
  // away; the first that fits wholly inside the area wins.
  const Point candidates[] = {
      {xc, r.y - h - kRegionGap},
      {xc, r.y + r.height + kRegionGap},
      {r.x - w - kRegionGap, yc},
      {r.x + r.width + kRegionGap, yc},
  };
  for (const Point& p : candidates) {
    if (a.contains({p.x, p.y, w, h})) return p;
  }
  // If no candidate fits, the toolbar goes to the area's bottom edge, centred on the region
  // horizontally.
  return {xc, maxY};
}

std::optional<Point> toolbarHome(const std::vector<webapp::Monitor>& monitors, std::optional<Point> remembered,
                                 Size size, const std::vector<Rect>& inTheWay) {
  const std::optional<Point> own = toolbarStartPosition(monitors, remembered);
  if (!own) return std::nullopt;
  // This finds the same monitor toolbarStartPosition used, which exists since own has a value; the
  // position is clamped again because size may differ from kToolbarSize.
  const Rect area = logicalWorkArea(*monitorFor(monitors, remembered)).insetBy(kToolbarInset);
  const Point p = clamp(*own, size, area);
  return freePlace({p.x, p.y, size.width, size.height}, area, inTheWay, kClearance);
}

// ---- the strips ----

StripChange stripChange(const Json& status, std::string_view label) {
  // A shown strip with an unknown label, or without a valid frame, gets a default-built
  // StripChange.
  if (!stripShown(status, label)) return {StripChange::Kind::hide, {}};
  const StripKeys* keys = nullptr;
  for (const auto& k : kStrips) {
    if (k.label == label) keys = &k;
  }
  if (!keys) return {};
  const std::optional<Rect> frame = statusRect(status, keys->frame);
  if (!frame) return {};
  // Without a visible frame in the status, the fallback frame of 1440x900 at the origin is used.
  const Rect vf = statusRect(status, keys->visibleFrame).value_or(kFallbackVisibleFrame);
  // The strip keeps its size and is shifted to lie inside the visible frame, sticking to the left
  // or top edge when it is bigger. For example, x 1200 with width 200 in a 1280-wide frame moves
  // to x 1080.
  const double x = std::clamp(frame->x, vf.x, std::max(vf.x + vf.width - frame->width, vf.x));
  const double y = std::clamp(frame->y, vf.y, std::max(vf.y + vf.height - frame->height, vf.y));
  return {StripChange::Kind::place, {x, y, frame->width, frame->height}};
}

// ---- the settings window ----

std::optional<Size> settingsSectionSize(std::string_view section) {
  for (const auto& s : kSections) {
    if (s.name == section) return s.size;
  }
  return std::nullopt;
}

SettingsPlace settingsPlacement(std::string_view section, const std::optional<std::vector<double>>& anchorArgument,
                                const Json& status, const Rect& toolbar, const std::vector<webapp::Monitor>& monitors,
                                std::optional<Point> remembered) {
  // An unknown section gets an empty Size, and the min() below keeps it empty.
  const Size size = settingsSectionSize(section).value_or(Size{});
  std::optional<Rect> camera;
  if (section == "camera" || section == "beauty") camera = statusRect(status, "cameraAnchor");
  const bool overlays = status.is_object() && status.value("overlaysVisible", Json()) == true;
  // The default anchor is a 32x32 square 350 to the right of the toolbar's left edge. An anchor
  // argument wins over it, and the camera bubble replaces it only for the camera and beauty
  // sections while overlays show.
  Rect anchor{toolbar.x + 350, toolbar.y, 32, 32};
  if (auto given = anchorArgumentRect(anchorArgument)) {
    anchor = *given;
  } else if (overlays && camera) {
    anchor = *camera;
  }

  // A remembered position picks the monitor; otherwise the anchor's top-left corner does.
  const webapp::Monitor* monitor = monitorFor(monitors, remembered.value_or(Point{anchor.x, anchor.y}));
  const Rect area = monitor ? logicalWorkArea(*monitor).insetBy(kSettingsInset) : kNoMonitorArea;
  // A section wider or taller than the inset area is shrunk to fit it.
  const double w = std::min(size.width, area.width), h = std::min(size.height, area.height);

  Point p;
  if (remembered) {
    p = clamp(*remembered, {w, h}, area);
  } else {
    p.x = std::clamp(anchor.midX() - w * 0.5, area.x, std::max(area.maxX() - w, area.x));
    // The window prefers to sit above the anchor. If that would cross the area's top, it goes
    // kAnchorGap below the anchor instead, pulled up if it would pass the bottom. For example, an
    // anchor at y 100 with a 410-high window gives -322, so the window moves to 144 below a
    // 32-high anchor.
    p.y = anchor.y - h - kAnchorGap;
    if (p.y < area.y) p.y = std::max(std::min(anchor.maxY() + kAnchorGap, area.maxY() - h), area.y);
    p = clamp(p, {w, h}, area);
    // Never over the toolbar's buttons, a strip or the bubble where the
    // work area has room for it.
    std::vector<Rect> inTheWay = panelsInTheWay(status);
    if (!toolbar.isEmpty()) inTheWay.push_back(toolbar);
    // Only a computed position is slid off obstacles; a remembered position is just clamped to the
    // area.
    p = freePlace({p.x, p.y, w, h}, area, inTheWay, kClearance);
  }

  // A window too narrow for the arrow's margins gets it in its middle.
  const double arrow =
      w < 2 * kArrowInset ? w / 2 : std::clamp(anchor.midX() - p.x, kArrowInset, w - kArrowInset);
  // The arrow points at the anchor's middle and is kept 24 from either edge. It sits on the
  // window's bottom when the window is above the anchor, and on its top otherwise. The last field
  // is true only for a computed position above the anchor.
  const bool above = p.y < anchor.y;
  return {{p.x, p.y, w, h}, Json{{"side", above ? "bottom" : "top"}, {"x", arrow}}, above && !remembered};
}

Rect settingsContentFrame(double height, const Rect& wa, Point from, std::optional<double> bottom) {
  // The height is at least 220, and at most the work area less both insets when that is larger.
  const double h = std::clamp(height, kMinContentHeight, std::max(wa.height - 2 * kSettingsInset, kMinContentHeight));
  // When bottom is given, the frame rises from it; otherwise it hangs from from.y. The width is
  // always kContentWidth.
  const double top = bottom ? *bottom - h : from.y;
  // x and y stay kSettingsInset inside the work area, falling back to the left or top inset when
  // the frame is too big.
  const double x = std::clamp(from.x, wa.x + kSettingsInset,
                              std::max(wa.maxX() - kContentWidth - kSettingsInset, wa.x + kSettingsInset));
  const double y =
      std::clamp(top, wa.y + kSettingsInset, std::max(wa.maxY() - h - kSettingsInset, wa.y + kSettingsInset));
  return {x, y, kContentWidth, h};
}

}  // namespace fv::shell
