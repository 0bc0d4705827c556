#pragma once
// A test's child processes, started with fork and exec and stopped by their
// PID. Each one dies with the test, even when the test itself is killed.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fv::testsupport {

struct ChildOptions {
  // NAME=value, on top of the test's own environment.
  std::vector<std::string> env = {};
  // Standard output and error appended to this file; /dev/null when empty.
  std::filesystem::path log = {};
  // Standard input and output on pipes to the test instead (send, readLine);
  // standard error stays the test's.
  bool pipes = false;
  // Standard error stays the test's without pipes too.
  bool keepStderr = false;
  // What the child gets when the test process dies.
  int deathSignal = SIGKILL;
  // A descriptor the child keeps across exec, such as an X server's -displayfd.
  int keepFd = -1;
};

class Child {
 public:
  Child() = default;
  // Runs args[0], looked up on PATH; throws when it cannot fork.
  explicit Child(const std::vector<std::string>& args, const ChildOptions& options = {});
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();

  void send(const std::string& line);
  // Ends its standard input, as the end of a typed session does.
  void closeInput();
  // One line of its output, without the newline; empty on timeout or end.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void kill(int signal = SIGTERM);
  // The exit code, 128+N for death by signal N, or -1 when it is still
  // running after the timeout (it is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGTERM, and SIGKILL when it has not ended five seconds later.
  void stop();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buffer_;
};

// Runs a command to its end, standard error kept; its exit code (as wait).
int run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace fv::testsupport
