#include "platform/gpu/compute.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "platform/runtime/signal_dispositions.hpp"

namespace fv::gpu {
namespace {

void handler(int) {}

std::map<int, void*> handlers() {
  std::map<int, void*> all;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) == 0) all[s] = reinterpret_cast<void*>(now.sa_handler);
  }
  return all;
}

// The driver's compiler takes signals over when a device is first listed;
// the web views' collector and the quit guard rely on theirs (the
// collector's suspend signal left to the compiler froze the whole app).
TEST(ComputeDevice, ADriverLeavesTheProcesssSignalHandlersAsTheyWere) {
  struct sigaction ours {};
  ours.sa_handler = handler;
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP, SIGSEGV, kCollectorSignal}) ::sigaction(s, &ours, nullptr);
  const std::map<int, void*> before = handlers();

  std::shared_ptr<Device> device;
  try {
    device = Device::shared();
  } catch (const ComputeError& e) {
    GTEST_SKIP() << "no OpenCL device: " << e.what();
  }
  auto program = Program::shared(device, "__kernel void twice(__global float* a) { a[get_global_id(0)] *= 2.0f; }", "");
  Kernel twice(program, "twice");
  Queue queue(device);
  float values[64] = {1.5f};
  Buffer buffer = Buffer::overHost(*device, values, sizeof values, CL_MEM_READ_WRITE);
  twice.setArg(0, buffer.handle());
  queue.run(twice, {64, 1}, {8, 1});
  queue.finish();

  EXPECT_EQ(handlers(), before);
}

}  // namespace
}  // namespace fv::gpu
