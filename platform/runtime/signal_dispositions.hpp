#pragma once
// What the process does with each signal, kept across calls into libraries
// that install handlers of their own. An OpenCL driver's compiler (LLVM, as
// PoCL loads it) takes over fifteen signals the first time a device is
// listed, among them the one WebKit's garbage collector suspends threads
// with and the termination requests the quit guard answers: a thread sent
// the collector's signal then never acknowledges it and the process hangs.
#include <csignal>
#include <string>
#include <vector>

namespace fv {

class KeptSignalDispositions {
 public:
  // Notes every signal's disposition.
  KeptSignalDispositions();
  // Puts back each one that changed meanwhile, and logs which library took it.
  ~KeptSignalDispositions();
  KeptSignalDispositions(const KeptSignalDispositions&) = delete;
  KeptSignalDispositions& operator=(const KeptSignalDispositions&) = delete;

  // The signals whose disposition differs now from the one noted; restores
  // them when restore is true.
  std::vector<int> changed(bool restore);

 private:
  struct sigaction noted_[NSIG];
  bool known_[NSIG] = {};
};

// Which signal WebKit's collector suspends threads with in this process.
// Set before WebKit starts: a signal that no library we load takes, so that
// a handler installed behind our back can never swallow it.
void chooseCollectorSignal();
inline constexpr int kCollectorSignal = SIGPWR;

}  // namespace fv
