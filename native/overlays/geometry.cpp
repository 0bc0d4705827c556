/*
 * Rectangle arithmetic for the overlays: keeping frames inside bounds at a minimum size, resizing
 * them by edge or corner drags, sizing the capture region in even output pixels, placing a toolbar
 * beside the region, and restoring saved frames. Edge names treat minY as "bottom" and maxY as
 * "top". A saved frame comes in as a four-number JSON array through savedRect. It is then matched
 * to a screen by bestScreen or screenFor and held in by clampedOverlay.
 */
#include "geometry.hpp"

#include <algorithm>
#include <cmath>

#include "native/common/output_size.hpp"

namespace fv {

// The minimum is applied first and the bounds after, so bounds smaller than the minimum win. For
// example, a 60-wide rect with a minimum of 120 becomes 120 wide, then x is pulled in so that the
// right edge stays inside.
Rect clampedOverlay(const Rect& rect, const Rect& bounds, Size minimum) {
  double width = std::min(std::max(rect.width, minimum.width), bounds.width);
  double height = std::min(std::max(rect.height, minimum.height), bounds.height);
  double x = std::max(bounds.minX(), std::min(rect.minX(), bounds.maxX() - width));
  double y = std::max(bounds.minY(), std::min(rect.minY(), bounds.maxY() - height));
  return {x, y, width, height};
}

Rect resizedOverlay(const Rect& rect, std::string_view edge, Point delta, const Rect& bounds, Size minimum) {
  // The rules divide by the sides.
  if (rect.isEmpty()) return rect;
  const Size m{std::min(minimum.width, bounds.width), std::min(minimum.height, bounds.height)};
  if (edge.find('-') != std::string_view::npos) {
    const bool left = edge.find("left") != std::string_view::npos;
    const bool bottom = edge.find("bottom") != std::string_view::npos;
    // These are the relative changes of width and height, signed so that dragging away from the
    // anchored opposite corner grows the rect. The larger in magnitude scales both sides, which
    // keeps the proportions.
    const double sx = (left ? -delta.x : delta.x) / rect.width;
    const double sy = (bottom ? -delta.y : delta.y) / rect.height;
    const double change = std::abs(sy) < std::abs(sx) ? sx : sy;
    const double roomX = left ? rect.maxX() - bounds.minX() : bounds.maxX() - rect.minX();
    const double roomY = bottom ? rect.maxY() - bounds.minY() : bounds.maxY() - rect.minY();
    // Example: 224 by 126 with a minimum of 120 by 80, bottom-left corner, delta (400, 400). Then
    // sx ≈ −1.79, sy ≈ −3.17 and change = −3.17, so k = max(−2.17, 0.54, 0.63) ≈ 0.63 and the
    // height is 80. The room caps are applied after, so they win over the minimum.
    double k = std::max({1 + change, m.width / rect.width, m.height / rect.height});
    k = std::min({k, roomX / rect.width, roomY / rect.height});
    const double w = rect.width * k, h = rect.height * k;
    return {left ? rect.maxX() - w : rect.minX(), bottom ? rect.maxY() - h : rect.minY(), w, h};
  }
  double minX = rect.minX(), maxX = rect.maxX(), minY = rect.minY(), maxY = rect.maxY();
  // A side moves one edge, no nearer the opposite edge than the minimum and no further than the
  // bounds. Any other edge name leaves the rect as it was.
  if (edge == "left") minX = std::max(bounds.minX(), std::min(rect.minX() + delta.x, rect.maxX() - m.width));
  else if (edge == "right") maxX = std::min(bounds.maxX(), std::max(rect.maxX() + delta.x, rect.minX() + m.width));
  else if (edge == "bottom") minY = std::max(bounds.minY(), std::min(rect.minY() + delta.y, rect.maxY() - m.height));
  else if (edge == "top") maxY = std::min(bounds.maxY(), std::max(rect.maxY() + delta.y, rect.minY() + m.height));
  return {minX, minY, maxX - minX, maxY - minY};
}

RegionResize resizedRegion(const Rect& rect, std::string_view edge, Point delta, const Rect& bounds,
                           std::int64_t width, std::int64_t height) {
  // Output sizes are in pixels, and the rect is in points; an empty rect or a non-positive size
  // returns everything unchanged.
  if (rect.isEmpty() || width <= 0 || height <= 0) return {rect, width, height};
  const Rect r = resizedOverlay(rect, edge, delta, bounds, {80, 80});
  // A corner drag keeps the proportions, so the output size stays and only the rect changes.
  if (edge.find('-') != std::string_view::npos) return {r, width, height};
  // The output side along the drag, from the region's length along it: even,
  // within the output sides and the room up to the bounds; nothing when that
  // room holds no side at all.
  auto side = [](double length, double room, double across, std::int64_t acrossPixels) -> std::optional<double> {
    auto evenFloor = [](double v) { return 2 * std::floor(v / 2); };
    auto evenRound = [](double v) { return 2 * std::round(v / 2); };  // halves away from zero
    // Pixels per point come from the side across the drag (acrossPixels / across). The room,
    // converted that way and rounded down to even, is the cap, and it is no more than
    // kMaximumOutputSide.
    const double limit = std::min(evenFloor(room / across * double(acrossPixels)), double(kMaximumOutputSide));
    if (limit < double(kMinimumOutputSide)) return std::nullopt;
    // Example: 640 by 360 points for 1280 by 720 output, dragged right to 700 points, gives 700 /
    // 360 × 720 = 1400 pixels. The rect's new width is then 360 × 1400 / 720 = 700.
    const double pixels = std::min(evenRound(length / across * double(acrossPixels)), limit);
    return pixels > double(kMinimumOutputSide) ? pixels : double(kMinimumOutputSide);
  };
  if (edge == "left" || edge == "right") {
    const double room = edge == "left" ? rect.maxX() - bounds.minX() : bounds.maxX() - rect.minX();
    const auto newWidth = side(r.width, room, rect.height, height);
    if (!newWidth) return {rect, width, height};
    const double w = rect.height * *newWidth / double(height);
    return {{edge == "left" ? rect.maxX() - w : rect.minX(), rect.y, w, rect.height}, std::int64_t(*newWidth), height};
  }
  const double room = edge == "bottom" ? rect.maxY() - bounds.minY() : bounds.maxY() - rect.minY();
  const auto newHeight = side(r.height, room, rect.width, width);
  if (!newHeight) return {rect, width, height};
  const double h = rect.width * *newHeight / double(width);
  return {{rect.x, edge == "bottom" ? rect.maxY() - h : rect.minY(), rect.width, h}, width, std::int64_t(*newHeight)};
}

StripPlacement regionToolbarPlacement(const Rect& region, Size size, const std::vector<Rect>& visibleFrames,
                                      double gap) {
  const std::vector<Rect> frames = visibleFrames.empty() ? std::vector<Rect>{region} : visibleFrames;
  const double sw = size.width, sh = size.height;
  auto fits = [&](const Rect& candidate, const Rect& frame) {
    return frame.contains(candidate) && !candidate.intersects(region);
  };
  const Rect& f = frames.front();
  const double cx = std::max(f.minX(), std::min(f.maxX() - sw, region.midX() - sw / 2));
  const double cy = std::max(f.minY(), std::min(f.maxY() - sh, region.midY() - sh / 2));
  // Tried in order: past the region's maxY edge, to its left, to its right, then past its minY
  // edge, each one gap away.
  const Rect firstChoices[] = {
      {cx, region.maxY() + gap, sw, sh},
      {region.minX() - sw - gap, cy, sw, sh},
      {region.maxX() + gap, cy, sw, sh},
      {cx, region.minY() - sh - gap, sw, sh},
  };
  for (const Rect& c : firstChoices) {
    if (fits(c, f)) return {c, f};
  }
  // Failing those, the middle of each other frame's maxY edge is tried, and last the first frame's
  // maxY edge even if it overlaps the region.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const Rect& g = frames[i];
    Rect c{g.midX() - sw / 2, g.maxY() - sh, sw, sh};
    if (fits(c, g)) return {c, g};
  }
  return {{cx, f.maxY() - sh, sw, sh}, f};
}

double promptStripHeight(double width, const std::string& language) {
  // Narrower widths get taller strips. For example, a width of 500 gives 72, or 104 when the
  // language is "en".
  double h = width <= 480 ? 104 : width <= 600 ? 72 : 40;
  return language == "en" ? h + 32 : h;
}

Rect promptBounds(const Rect& vf, double stripHeight) {
  // Eight points in from the sides and from the maxY edge, with the strip left clear at minY. For
  // 1440 by 875 and a strip of 40 this gives (8, 40, 1424, 827).
  return {vf.minX() + 8, vf.minY() + stripHeight, vf.width - 16, vf.height - stripHeight - 8};
}

Json rectArray(const Rect& r) { return Json::array({r.x, r.y, r.width, r.height}); }

std::optional<Rect> savedRect(const Json& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    v[i] = value[i].get<double>();
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  // A width or height of zero or less is refused, as are non-finite values.
  if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return Rect{v[0], v[1], v[2], v[3]};
}

Screen screenFor(const ScreenList& screens, std::uint32_t displayID) {
  for (const Screen& s : screens) {
    if (s.displayNumber == displayID) return s;
  }
  return screens.empty() ? Screen{} : screens.front();
}

Screen bestScreen(const ScreenList& screens, std::uint32_t displayID, const Rect& rect) {
  if (screens.empty()) return {};
  std::size_t best = 0;
  double bestArea = -1;
  // The screen with the largest overlap wins; on a tie the earliest wins, since only a strictly
  // larger area replaces it.
  for (std::size_t i = 0; i < screens.size(); ++i) {
    Rect overlap = screens[i].visibleFrame.intersection(rect);
    double area = overlap.isEmpty() ? 0 : overlap.width * overlap.height;
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  // With no overlap anywhere, screen 0 was kept at area 0, so the display number decides instead.
  if (screens[best].visibleFrame.intersects(rect)) return screens[best];
  return screenFor(screens, displayID);
}

Rect defaultRegion(const Rect& vf, std::int64_t width, std::int64_t height) {
  if (vf.isEmpty() || width <= 0 || height <= 0) return {};
  // Example: 1440 by 875 for 1280 by 720 output gives h = min(695, 650) = 650, w ≈ 1155.6 and s =
  // 1. The region is centred at (142.2, 112.5).
  const double aspect = double(width) / double(height);
  // A low visible frame still gets a region that can be grabbed.
  const double floor = std::min(80.0, vf.height);
  double h = std::max(std::min(vf.height - 180, 650.0), floor);
  double w = h * aspect;
  const double s = std::min((vf.width - 160) / w, 1.0);
  // Shrinking to leave 80 points on each side goes only down to the floor height. Below that the
  // floor height is kept, and only a frame too narrow even for that cuts the width to the frame.
  if (h * s >= floor) {
    w *= s, h *= s;
  } else {
    h = floor, w = h * aspect;
  }
  if (w > vf.width) w = vf.width, h = w / aspect;
  return {vf.midX() - w / 2, vf.midY() - h / 2, w, h};
}

Rect movedRegion(const Rect& region, Point p, const Rect& vf) {
  return {std::max(vf.minX(), std::min(vf.maxX() - region.width, p.x)),
          std::max(vf.minY(), std::min(vf.maxY() - region.height, p.y)), region.width, region.height};
}

Rect regionFrame(const Rect& region, double margin, const Rect& screen) {
  // Each side grows by the margin but stops at the screen's edge. If the region already lies past
  // that edge, it stops at the region's own edge instead. For example, minX 10, margin 20 and
  // screen minX 0 give 0.
  const double x0 = std::max(region.minX() - margin, std::min(region.minX(), screen.minX()));
  const double y0 = std::max(region.minY() - margin, std::min(region.minY(), screen.minY()));
  const double x1 = std::min(region.maxX() + margin, std::max(region.maxX(), screen.maxX()));
  const double y1 = std::min(region.maxY() + margin, std::max(region.maxY(), screen.maxY()));
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<Rect> storedRegion(const Json& stored, const Screen& display, std::int64_t width, std::int64_t height) {
  auto rect = savedRect(stored);
  if (!rect) return std::nullopt;
  const Rect& vf = display.visibleFrame;
  // The saved frame is scaled down, never up, to fit the visible frame, keeping its proportions.
  const double s = std::min({vf.height / rect->height, vf.width / rect->width, 1.0});
  Rect region = clampedOverlay({rect->x, rect->y, rect->width * s, rect->height * s}, vf, {0, 0});
  // A region whose proportions differ from the output's by more than 0.001 is dropped rather than
  // distorted.
  if (std::abs(region.width / region.height - double(width) / double(height)) > 0.001) return std::nullopt;
  return region;
}

std::optional<Rect> storedPromptFrame(const Json& stored, const ScreenList& screens, std::uint32_t displayID,
                                      const std::string& language) {
  auto rect = savedRect(stored);
  if (!rect) return std::nullopt;
  const Rect vf = bestScreen(screens, displayID, *rect).visibleFrame;
  // The strip height follows the width the prompt will have, which is no more than the frame less
  // its 16 points of margin.
  const double h = promptStripHeight(std::min(vf.width - 16, rect->width), language);
  return clampedOverlay(*rect, promptBounds(vf, h), {320, 120});
}

std::optional<Rect> storedCameraFrame(const Json& stored, const ScreenList& screens, std::uint32_t displayID) {
  auto rect = savedRect(stored);
  if (!rect) return std::nullopt;
  const Rect vf = bestScreen(screens, displayID, *rect).visibleFrame.insetBy(8);
  return clampedOverlay(*rect, vf, {120, 80});
}

}  // namespace fv
