#pragma once
// The native module's own failure: one text that reaches the pages as it
// stands, usually a short code such as "device_missing".
#include <exception>
#include <stdexcept>
#include <string>

namespace fv {

class ProbeError : public std::runtime_error {
 public:
  explicit ProbeError(const std::string& message) : std::runtime_error(message) {}
  const std::string message() const { return what(); }
};

// The text a failure travels as: a ProbeError's message, another error's
// own description.
inline std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "internal_error";
  }
}

}  // namespace fv
