/*
 * Records each signal's disposition at construction and later compares it with what the process
 * has now, putting the changed ones back on request and always at destruction. Two dispositions
 * count as the same when handler and flags match; masks are not compared. chooseCollectorSignal
 * sets the environment variable that picks the collector's signal.
 */
#include "signal_dispositions.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "platform/runtime/log.hpp"

namespace fv {
namespace {

// With SA_SIGINFO set, the handler lives in sa_sigaction; otherwise it lives in sa_handler.
void* handlerOf(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                        : reinterpret_cast<void*>(action.sa_handler);
}

bool same(const struct sigaction& a, const struct sigaction& b) {
  return handlerOf(a) == handlerOf(b) && a.sa_flags == b.sa_flags;
}

std::string libraryOf(void* handler) {
  Dl_info info{};
  if (handler == reinterpret_cast<void*>(SIG_DFL)) return "the default";
  if (handler == reinterpret_cast<void*>(SIG_IGN)) return "ignore";
  if (dladdr(handler, &info) && info.dli_fname) return info.dli_fname;
  return "an unknown library";
}

}  // namespace

KeptSignalDispositions::KeptSignalDispositions() {
  // A signal whose disposition could not be read is never compared or restored.
  for (int s = 1; s < NSIG; ++s) known_[s] = ::sigaction(s, nullptr, &noted_[s]) == 0;
}

KeptSignalDispositions::~KeptSignalDispositions() { changed(true); }

std::vector<int> KeptSignalDispositions::changed(bool restore) {
  std::vector<int> found;
  std::string taken;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (!known_[s] || ::sigaction(s, nullptr, &now) != 0 || same(now, noted_[s])) continue;
    found.push_back(s);
    if (!restore) continue;
    const char* name = sigabbrev_np(s);
    // sigabbrev_np gives the name without its SIG prefix; a number it cannot name is shown as
    // digits.
    taken += " SIG" + (name ? std::string(name) : std::to_string(s)) + " (" + libraryOf(handlerOf(now)) + ")";
    ::sigaction(s, &noted_[s], nullptr);
  }
  if (!taken.empty()) log::info("signal handlers put back after a library replaced them:" + taken);
  return found;
}

void chooseCollectorSignal() { ::setenv("JSC_SIGNAL_FOR_GC", std::to_string(kCollectorSignal).c_str(), 1); }

}  // namespace fv
