#pragma once
// Failures of the camera enhancement: one text that reaches the controller
// (and the pages) as it stands.
#include <stdexcept>
#include <string>

namespace fv {

class BeautyError : public std::runtime_error {
 public:
  static constexpr const char* kDomain = "Folvane.Beauty";
  static constexpr int kCode = 1;
  explicit BeautyError(const std::string& text) : std::runtime_error(text) {}
};

inline BeautyError beautyError(const std::string& text) { return BeautyError(text); }

}  // namespace fv
