/*
 * Converts enhancement settings between 0-to-1 strengths and the percent form: fromJson passes
 * each strength key through percentStrength, and json scales the stored strengths back up by 100.
 */
#include "beauty_settings.hpp"

#include <algorithm>
#include <cmath>

namespace fv {
namespace {

float percentStrength(const Json& v) {
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < 0) return 0;
  // Caps before scaling: 250 gives 1.0, and 37.5 gives 0.375.
  return float(std::min(d, 100.0) / 100.0);
}

}  // namespace

BeautySettings BeautySettings::fromJson(const Json& percent) {
  BeautySettings s;
  if (!percent.is_object()) return s;
  // A missing key yields a null Json, which reads as strength 0 and enabled false.
  auto get = [&](const char* key) { return percent.contains(key) ? percent[key] : Json(); };
  s.enabled = get("enabled").is_boolean() && get("enabled").get<bool>();
  s.smoothing = percentStrength(get("smoothing"));
  s.slim = percentStrength(get("slim"));
  s.front = percentStrength(get("front"));
  s.left = percentStrength(get("left"));
  s.right = percentStrength(get("right"));
  return s;
}

Json BeautySettings::json() const {
  auto pct = [](float v) { return double(v) * 100.0; };
  return {{"enabled", enabled},  {"smoothing", pct(smoothing)}, {"slim", pct(slim)},
          {"front", pct(front)}, {"left", pct(left)},           {"right", pct(right)}};
}

}  // namespace fv
