#pragma once
// A shell command's failure: the error text the page receives.
#include <stdexcept>
#include <string>

namespace fv::shell {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace fv::shell
