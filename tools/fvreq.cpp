// fvreq: sends each line of standard input to the native module as one
// request, from a worker thread as the shell does, and prints every reply as
// "N<TAB>reply" (N = the input line) in the order the replies arrive.
// It starts the updater as the shell does, over fvreq's own folder: an
// installed update relaunches fvreq with the same arguments.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "native/controller/entry.h"
#include "platform/runtime/executor.hpp"

namespace {
std::atomic<std::uint64_t> sent{0};
std::atomic<bool> inputEnded{false};
std::uint64_t answered = 0;
GMainLoop* loop = nullptr;

void maybeQuit() {
  if (inputEnded.load() && answered == sent.load()) g_main_loop_quit(loop);
}

void printReply(void* context, const char* reply) {
  std::printf("%llu\t%s\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(context)), reply);
  std::fflush(stdout);
  ++answered;
  maybeQuit();
}

void printWord(const char* word) {
  std::fprintf(stderr, "ui-callback\t%s\n", word);
}

void printUpdateExit(std::int32_t allow) { std::fprintf(stderr, "update-exit\t%d\n", int(allow)); }

// A termination request (the updater's too) ends the loop; what was asked
// and not answered yet is dropped.
gboolean onTerminate(gpointer) {
  g_main_loop_quit(loop);
  return G_SOURCE_CONTINUE;
}
}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the replies only: GLib's info and debug lines go
  // to standard error like its warnings.
  g_log_writer_default_set_use_stderr(TRUE);
  fv::markMainThread();
  // Screens come from the X display when there is one; without it there are none.
  gdk_set_allowed_backends("x11");
  gtk_init_check(&argc, &argv);
  fv_install_ui_callback(printWord);
  fv_start_updater(printUpdateExit);
  loop = g_main_loop_new(nullptr, FALSE);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, onTerminate, nullptr);

  std::thread reader([] {
    std::string line;
    std::uintptr_t number = 0;
    while (std::getline(std::cin, line)) {
      ++number;
      ++sent;
      fv_request(line.c_str(), reinterpret_cast<void*>(number), printReply);
    }
    inputEnded = true;
    fv::postMain(maybeQuit);
  });
  g_main_loop_run(loop);
  if (fv_relaunch_after_update() != 0) return 1;
  // After a termination request the reader may still wait for input.
  if (inputEnded.load()) {
    reader.join();
  } else {
    reader.detach();
  }
  g_main_loop_unref(loop);
  return 0;
}
