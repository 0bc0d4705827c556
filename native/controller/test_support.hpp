#pragma once
// Running controller requests to completion from a test.
#include <exception>
#include <optional>
#include <string>

#include "native/controller/recorder.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace fv::testing {

struct Outcome {
  std::optional<Json> value;
  std::string error;  // set when the request failed
  bool done = false;
};

// Starts the request; the outcome fills in when it finishes.
inline std::shared_ptr<Outcome> startRequest(Recorder& r, Json request) {
  auto out = std::make_shared<Outcome>();
  spawn([&r, request = std::move(request), out]() -> Task<void> {
    try {
      out->value = co_await r.request(request);
    } catch (const std::exception& e) {
      out->error = e.what();
    }
    out->done = true;
  });
  return out;
}

// Runs one request to its end; the error text when it fails, else "".
inline Outcome runRequest(Recorder& r, Json request) {
  auto out = startRequest(r, std::move(request));
  runMainUntil([&] { return out->done; });
  return *out;
}

}  // namespace fv::testing
