// libFuzzer target for the request spine: each line of an input is one
// request, sent through the C entry point to a controller of its own (inert
// panels, menus and updater, preferences in memory, two fixed screens, a
// virtual clock for the countdown). Every request must get exactly one
// reply, an object with a boolean "ok" and its value or error text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/controller/entry.h"
#include "native/controller/entry_internal.hpp"
#include "native/controller/recorder.hpp"
#include "platform/desktop/screens.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/executor.hpp"

namespace {

using namespace fv;

constexpr std::size_t kMaxRequests = 8;
constexpr int kMaxRounds = 1500;  // of 20 ms or half a virtual second: a request that takes longer never ends

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "request fuzzer: %s\n", what.c_str());
  std::abort();
}

// Per request: how many replies came.
void countReply(void* context, const char* text) {
  if (!isMainThread()) fault("a reply off the main thread");
  ++*static_cast<int*>(context);
  Json reply;
  try {
    reply = readJson(text ? text : "");
  } catch (const std::exception& e) {
    fault(std::string("a reply the reader refuses (") + e.what() + "): " + (text ? text : "(null)"));
  }
  const auto ok = param::flag(reply, "ok");
  if (!ok) fault(std::string("a reply without a boolean \"ok\": ") + text);
  if (*ok ? !param::present(reply, "value") : !param::text(reply, "error")) fault(std::string("an incomplete reply: ") + text);
}

struct Setup {
  VirtualClock clock{1000 * kNanosPerSecond};
  Setup() {
    markMainThread();
    setScreenSource([] {
      return ScreenList{{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 42, "Primary"},
                        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 43, "Second"}};
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup* setup = new Setup;
  Recorder::Services services;
  services.clock = &setup->clock;
  auto recorder = std::make_unique<Recorder>(std::move(services));
  setRecorderProvider([&recorder] { return recorder.get(); });

  std::vector<std::string> lines;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (lines.size() < kMaxRequests) {
    const auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<int> replies(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) fv_request(lines[i].c_str(), &replies[i], countReply);

  auto answered = [&] {
    for (int n : replies)
      if (n == 0) return false;
    return true;
  };
  // The countdown waits on the virtual clock, which jumps ahead; set-up work
  // runs on real threads, which are given time.
  for (int round = 0; round < kMaxRounds; ++round) {
    drainMain();
    if (answered()) break;
    if (setup->clock.pendingTimers() > 0)
      setup->clock.advance(kNanosPerSecond / 2);
    else
      runMainUntil(answered, std::chrono::milliseconds(20));
  }
  if (!answered()) fault("a request was never answered");
  // Whatever the requests left waiting on the clock ends before the
  // controller goes.
  for (int round = 0; round < kMaxRounds && setup->clock.pendingTimers() > 0; ++round) {
    setup->clock.advance(kNanosPerSecond / 2);
    drainMain();
  }
  for (int n : replies)
    if (n != 1) fault("a request answered " + std::to_string(n) + " times");
  setRecorderProvider(nullptr);
  recorder.reset();
  drainMain();
  return 0;
}
