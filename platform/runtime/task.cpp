/*
 * Logs a failure that escaped a detached task, with its message when it derives from
 * std::exception.
 */
#include <exception>
#include <string>

#include "task.hpp"
#include "log.hpp"

namespace fv::detail {

void reportEscapedFailure(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::warning(std::string("a task failed: ") + e.what());
  } catch (...) {
    log::warning("a task failed");
  }
}

}  // namespace fv::detail
