#pragma once
// The native module's own failure: one text that reaches the pages as it
// stands, usually a short code such as "device_missing".
#include <stdexcept>
#include <string>

namespace fv {

class ProbeError : public std::runtime_error {
 public:
  explicit ProbeError(const std::string& message) : std::runtime_error(message) {}
  const std::string message() const { return what(); }
};

}  // namespace fv
