#include <cstdio>
#include <exception>

#include "task.hpp"

namespace fv::detail {

void reportEscapedFailure(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "folvane: a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "folvane: a task failed\n");
  }
}

}  // namespace fv::detail
