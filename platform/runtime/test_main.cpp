// GoogleTest entry point shared by every test binary: the test thread is the
// main thread and owns the GLib default context.
#include <gtest/gtest.h>

#include "executor.hpp"

int main(int argc, char** argv) {
  fv::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
