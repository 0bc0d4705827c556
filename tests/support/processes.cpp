/*
 * Starts a child with fork and execvp, pointing its standard streams at pipes, a log file or
 * /dev/null before exec, and later reaps it with waitpid. Each object owns one PID and two pipe
 * ends. A move hands them over and sets the source's to -1, so only one object ever stops a given
 * child. send and readLine talk over the pipes, and readLine keeps unfinished output in a buffer
 * between calls. wait, running and stop set the PID to -1 once the child is reaped.
 */
#include "tests/support/processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace fv::testsupport {

using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& args, const ChildOptions& options) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Both pipes are O_CLOEXEC, so the child keeps them only through the dup2 copies on 0 and 1, and
  // the originals close at exec.
  if (options.pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The kernel sends deathSignal to the child when the thread that forked it ends, so a killed
    // test leaves no child behind.
    prctl(PR_SET_PDEATHSIG, options.deathSignal);
    if (options.pipes) {
      dup2(in[0], 0);
      dup2(out[1], 1);
    } else if (!options.log.empty()) {
      const int log = open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
    } else {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (!options.keepStderr) dup2(null, 2);
    }
    for (const auto& e : options.env) putenv(const_cast<char*>(e.c_str()));
    // Clearing the descriptor flags drops FD_CLOEXEC, so keepFd survives exec.
    if (options.keepFd >= 0) fcntl(options.keepFd, F_SETFD, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; 127 is the shell's code for a command not found, and _exit
    // skips the atexit handlers and stream flushes copied from the test.
    _exit(127);
  }
  // The parent closes the child's ends, so readLine sees end of file once the child closes its
  // output.
  if (options.pipes) {
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Any child this object already holds is stopped first.
    stop();
    pid_ = o.pid_;
    toChild_ = o.toChild_;
    fromChild_ = o.fromChild_;
    buffer_ = std::move(o.buffer_);
    o.pid_ = -1;
    o.toChild_ = o.fromChild_ = -1;
  }
  return *this;
}

Child::~Child() { stop(); }

bool Child::running() {
  if (pid_ <= 0) return false;
  // A successful WNOHANG wait reaps the child, so the PID is cleared and never waited on again.
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::closeInput() {
  if (toChild_ >= 0) close(toChild_);
  toChild_ = -1;
}

void Child::send(const std::string& line) {
  const std::string text = line + "\n";
  if (write(toChild_, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write to child");
}

std::string Child::readLine(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are returned before any new read, so one read that brought several lines
    // serves several calls.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // The time left is recomputed each pass; a 10 s timeout after 3 s of partial reads leaves a 7
    // s poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return {};
    char chunk[256];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    // End of file or a read error gives an empty string like a timeout, and a partial last line
    // stays in buffer_.
    if (n <= 0) return {};
    buffer_.append(chunk, std::size_t(n));
  }
}

void Child::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Exit code 3 gives 3; death by SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  // Past the timeout the child is killed and reaped, so no zombie stays behind.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

void Child::stop() {
  // The pipes close first, so a child reading standard input sees its end.
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  toChild_ = fromChild_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 250 checks 20 ms apart make the five seconds before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int run(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  // Standard input and output go to /dev/null because there is no log and no pipes.
  Child c(args, ChildOptions{.keepStderr = true});
  return c.wait(timeout);
}

}  // namespace fv::testsupport
