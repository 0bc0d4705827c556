#pragma once
// One HTTPS transfer with libcurl, run on the calling (worker) thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "selfupdate.hpp"

namespace fv::selfupdate {

struct TransferRequest {
  std::string url;
  std::optional<std::filesystem::path> certificateAuthorities;
  std::string userAgent;
  std::uint64_t limit = 0;  // the transfer stops at the first byte over
};

struct TransferOutcome {
  bool cancelled = false;
  std::optional<Cause> error;
  std::string detail;  // for the log
  std::uint64_t bytes = 0;
};

// sink receives the body chunk by chunk and returns false when it cannot
// keep a chunk (the transfer then ends with Cause::disk).
TransferOutcome transfer(const TransferRequest& request, const std::function<bool(const char*, std::size_t)>& sink,
                         const std::atomic<bool>& cancel);

}  // namespace fv::selfupdate
