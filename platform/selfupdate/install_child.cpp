// Installs the folder `new` in the place of the program folder `tree` as the
// engine does, and ends in the middle: "kill <step>" dies by SIGKILL once
// the step is done; "exit <step>" has the installation stop there for a
// moment on its own thread while the main thread ends the process with
// exit(), as a quit during the installation does. The steps: "staged" (the
// new folder copied into the staging folder), then those of installTree.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/selfupdate/parts.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace fv::selfupdate;
  if (argc != 5 || (std::string(argv[3]) != "kill" && std::string(argv[3]) != "exit")) {
    std::fprintf(stderr, "usage: %s <tree> <new> kill|exit <step>\n", argv[0]);
    return 2;
  }
  const fs::path tree = argv[1], fresh = argv[2];
  const bool kill = std::string(argv[3]) == "kill";
  const std::string at = argv[4];

  std::mutex m;
  std::condition_variable cv;
  bool reached = false;
  auto step = [&](std::string_view s) {
    if (s != at) return;
    if (kill) raise(SIGKILL);
    {
      std::lock_guard lock(m);
      reached = true;
    }
    cv.notify_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };

  std::thread worker([&] {
    try {
      const fs::path staging = makeStaging(tree);
      fs::copy(fresh, staging / "tree", fs::copy_options::recursive);
      step("staged");
      installTree(staging, tree, tree / "folvane", {"folvane"}, step);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    std::lock_guard lock(m);
    reached = true;
    cv.notify_one();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return reached; });
  }
  if (!kill) std::exit(0);
  worker.join();
  return 3;  // the step never came
}
