#pragma once
// The camera enhancement settings as the controller keeps and stores them.
#include "platform/json/json.hpp"

namespace fv {

struct BeautySettings {
  bool enabled = false;
  float smoothing = 0, slim = 0, front = 0, left = 0, right = 0;  // 0 to 1

  // Strengths above 100 count as 100; negative, non-finite or non-numeric as 0.
  static BeautySettings fromJson(const Json& percent);
  Json json() const;  // the percent form, 0 to 100
};

}  // namespace fv
