/*
 * Records which thread is the main one and hands work to it through sources on the GLib default
 * main context. postMain boxes each function on the heap as the data of an idle source, which GLib
 * frees after its single run. runMainUntil and drainMain iterate that same context for code with
 * no loop of its own.
 */
#include "executor.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace fv {
namespace {
// Until markMainThread runs, this holds a default id that matches no running thread.
std::atomic<std::thread::id> mainThreadId{};

gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroyPosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void markMainThread() { mainThreadId.store(std::this_thread::get_id()); }

bool isMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }

void postMain(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Default priority: requests and their replies must not wait behind redraws.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, new std::function<void()>(std::move(fn)), destroyPosted);
  g_source_attach(source, g_main_context_default());
  // The context keeps the attached source, so the local reference is dropped at once.
  g_source_unref(source);
}

bool runMainUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  const gint64 end = g_get_monotonic_time() + timeout.count() * 1000;
  while (!pred()) {
    // pred is checked once more after the deadline, so a condition met during the last iteration
    // still counts.
    if (g_get_monotonic_time() >= end) return pred();
    // A short wake-up source keeps the loop from blocking past the deadline.
    GSource* wake = g_timeout_source_new(10);
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

void drainMain() {
  GMainContext* context = g_main_context_default();
  // Iterating without blocking returns false once nothing was dispatched; work that posts more
  // work keeps the loop going.
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace fv
