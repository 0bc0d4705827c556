// The quit guard's entry points for the shell's tests: they record what the
// shell installs and how often it allows the quit.
#include "fake_native.hpp"

namespace fv::shell::fake {
namespace {
fv_quit_request_fn quit = nullptr;
fv_quit_end_fn end = nullptr;
fv_quit_showing_fn showing = nullptr;
int allowed = 0;
}  // namespace

fv_quit_request_fn quitCallback() { return quit; }
fv_quit_end_fn quitEndCallback() { return end; }
fv_quit_showing_fn quitShowingCallback() { return showing; }
int allowQuitCalls() { return allowed; }

}  // namespace fv::shell::fake

using namespace fv::shell::fake;

extern "C" void fv_install_quit_guard(fv_quit_request_fn callback) {
  installs().push_back("quit_guard");
  quit = callback;
}
extern "C" void fv_install_quit_end(fv_quit_end_fn callback, fv_quit_showing_fn query) {
  installs().push_back("quit_end");
  end = callback;
  showing = query;
}
extern "C" void fv_allow_quit(void) { ++allowed; }
