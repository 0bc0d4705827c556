#pragma once
// The user's camera enhancement settings, shared by the controller, the
// engine and the pages (in their percent form).
#include "platform/json/json.hpp"

namespace fv {

struct BeautySettings {
  bool enabled = false;
  float smoothing = 0, slim = 0, front = 0, left = 0, right = 0;  // 0 to 1

  // From the percent form: "enabled" counts only as a boolean; strengths
  // above 100 count as 100; negative, non-finite or non-numeric ones as 0.
  static BeautySettings fromJson(const Json& percent);
  Json json() const;  // the percent form, 0 to 100

  // Switched on with some strength above zero.
  bool applies() const { return enabled && smoothing + slim + front + left + right > 0; }

  friend bool operator==(const BeautySettings&, const BeautySettings&) = default;
};

}  // namespace fv
