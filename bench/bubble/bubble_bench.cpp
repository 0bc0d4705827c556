// What showing the camera in the bubble costs: CPU of this process and of
// the X server per frame that reached the bubble's window, small and filling
// a 1280x720 region, over the synthetic camera at 1280x720 and 30 fps, on an
// Xvfb of its own. The camera's capture alone (no panels) is measured first
// and taken out; the reference is a plain copy of one camera frame.
//
//   bubble_bench [--seconds 10]     (GST_PLUGIN_PATH=<build>/tests/devices)
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "native/overlays/panel_overlays.hpp"
#include "platform/media/capture_devices.hpp"
#include "platform/media/media.hpp"
#include "platform/runtime/executor.hpp"
#include "tests/support/x_servers.hpp"

namespace {

using namespace fv;
using Clock = std::chrono::steady_clock;

// Skips past the last ')' so that a command name holding spaces or parentheses cannot shift the
// fields. The remaining text begins at field 3, the state, so index 11 is field 14 and index 12 is
// field 15. Their sum is in clock ticks: 250 ticks at 100 per second give 2.5 s.
double processSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string rest = text.substr(text.rfind(')') + 2);
  std::vector<std::string> fields;
  std::size_t at = 0;
  // Splits on single spaces. The last field has no space after it, so find returns npos and substr
  // takes the rest of the line before the loop breaks.
  while (at < rest.size()) {
    std::size_t next = rest.find(' ', at);
    fields.push_back(rest.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  // utime and stime are fields 14 and 15 of the whole line.
  return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Gives user plus system time of the whole process in seconds. That covers every thread, so the
// DrawCounter reader and the media threads are counted too.
double selfSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts what the X server is told the bubble's window drew, from a thread
// of its own on a connection of its own.
class DrawCounter {
 public:
  // The DAMAGE version must be queried before the extension is used. Its notify code is the
  // extension's first event plus XCB_DAMAGE_NOTIFY. If no window has the role, no damage object or
  // thread is made, and found() reports false.
  explicit DrawCounter(const std::string& role) {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
    damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
    window_ = find(role);
    if (!window_) return;
    damage_ = xcb_generate_id(c_);
    // NON_EMPTY sends one event when the window's damage goes from empty to non-empty. loop()
    // empties the damage again, so each later drawing is reported afresh.
    xcb_damage_create(c_, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(c_);
    thread_ = std::thread([this] { loop(); });
  }
  // The order matters. stop_ is set first, and shutting the socket's read side makes
  // xcb_wait_for_event return null so loop() ends. Disconnecting only after the join keeps c_
  // alive while the thread still uses it.
  ~DrawCounter() {
    stop_ = true;
    if (window_) {
      xcb_damage_destroy(c_, damage_);
      xcb_flush(c_);
    }
    if (thread_.joinable()) {
      // Ends the reader's wait.
      shutdown(xcb_get_file_descriptor(c_), SHUT_RD);
      thread_.join();
    }
    xcb_disconnect(c_);
  }
  bool found() const { return window_ != 0; }
  long count() const { return count_.load(); }

 private:
  // Looks only at the root's direct children. It reads each one's WM_WINDOW_ROLE string, up to 64
  // 32-bit units, and returns the first exact match, or 0 when none matches.
  xcb_window_t find(const std::string& role) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen("WM_WINDOW_ROLE"), "WM_WINDOW_ROLE"), nullptr);
    const xcb_atom_t roleAtom = atom ? atom->atom : 0;
    free(atom);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
    xcb_window_t found = 0;
    if (tree) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, children[i], roleAtom, XCB_ATOM_STRING, 0, 64), nullptr);
        if (p && std::string(static_cast<char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) == role)
          found = children[i];
        free(p);
      }
      free(tree);
    }
    return found;
  }

  // Runs until stop_ is set or the connection fails. Each notify counts as one drawing.
  void loop() {
    while (!stop_) {
      xcb_generic_event_t* e = xcb_wait_for_event(c_);
      if (!e) return;
      // Masking with 0x7f clears the bit that marks events sent through SendEvent, so those events
      // match the notify code too.
      if ((e->response_type & 0x7f) == damageEvent_) {
        ++count_;
        xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
      }
      free(e);
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_damage_damage_t damage_ = 0;
  std::uint8_t damageEvent_ = 0;
  // Written by the reader thread and read by measure() on the main thread, hence atomic.
  std::atomic<long> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Cost {
  double cpuPerSecond = 0;  // ours + the X server's
  double fps = 0;
};

// Runs a request through the recorder and ends the whole process with status 1 on any error.
// Otherwise it returns the request's value, or an empty Json when there is none.
Json must(Recorder& r, Json request) {
  auto out = testing::runRequest(r, request);
  if (!out.error.empty()) {
    std::fprintf(stderr, "bubble_bench: %s failed: %s\n", request.dump().c_str(), out.error.c_str());
    std::exit(1);
  }
  return out.value.value_or(Json());
}

// CPU per second (this process and the X server) and frames drawn per
// second over `seconds`, after a second to settle.
Cost measure(pid_t server, double seconds, DrawCounter* drawn) {
  // The predicate never holds, so the main loop runs the full time, keeping the recorder and GTK
  // working during the settling second and the timed span. Example: 0.9 CPU s and 280 draws over
  // 10 s give 0.09 CPU s/s and 28 frames/s. Without a counter, fps is 0.
  runMainUntil([] { return false; }, std::chrono::seconds(1));
  const double x0 = processSeconds(server), s0 = selfSeconds();
  const long d0 = drawn ? drawn->count() : 0;
  const auto t0 = Clock::now();
  runMainUntil([] { return false; }, std::chrono::milliseconds(long(seconds * 1000)));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = processSeconds(server) - x0 + selfSeconds() - s0;
  return {cpu / wall, drawn ? double(drawn->count() - d0) / wall : 0};
}

// Each round changes one source byte, and the empty asm with a memory clobber stops the compiler
// from dropping or merging the copies. The result is the mean of 300 rounds.
double copyMilliseconds(std::size_t bytes) {
  std::vector<unsigned char> from(bytes, 7), to(bytes);
  const int rounds = 300;
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    from[i % bytes] = static_cast<unsigned char>(i);
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" : : "r"(to.data()) : "memory");
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  // A flag needs a value after it. Other arguments are ignored.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[++i]);

  testsupport::Child xvfb;
  const std::string display = testsupport::startXServer(
      xvfb, {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {.deathSignal = SIGTERM});
  if (display.empty()) {
    std::fprintf(stderr, "bubble_bench: Xvfb did not start\n");
    return 1;
  }
  // Set before GTK starts, so GTK and DrawCounter's xcb_connect(nullptr) both reach the private
  // Xvfb.
  setenv("DISPLAY", display.c_str(), 1);
  markMainThread();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) return 1;
  initMedia();
  std::string cameraID;
  // Keeps the last device with that name.
  for (const auto& d : captureDevices(MediaType::video))
    if (d.localizedName() == "Folvane Test Camera") cameraID = d.uniqueID();
  if (cameraID.empty()) {
    std::fprintf(stderr, "bubble_bench: no synthetic camera (GST_PLUGIN_PATH=<build>/tests/devices)\n");
    return 1;
  }
  const Json camera{{"action", "configure"}, {"camera", true},  {"cameraID", cameraID},
                    {"quality", 720},        {"width", 1280},   {"height", 720}};

  // The camera's capture and the hand-over alone, with panels that draw nothing.
  Cost alone;
  {
    // This recorder has no overlays, so no bubble is drawn and only CPU is measured. The block
    // destroys it before the second recorder opens the camera.
    Recorder::Services s;
    s.devices = makeSystemDeviceDirectory();
    Recorder r(std::move(s));
    must(r, camera);
    alone = measure(xvfb.pid(), seconds, nullptr);
  }

  Recorder::Services s;
  s.devices = makeSystemDeviceDirectory();
  s.overlays = desktopOverlays();
  Recorder r(std::move(s));
  must(r, camera);
  must(r, {{"action", "preview"}, {"layout", "small"}});
  // Made after the small preview is asked for, since the search needs the window to exist already.
  DrawCounter drawn("camera-bubble");
  if (!drawn.found()) {
    std::fprintf(stderr, "bubble_bench: the bubble's window is not on the display\n");
    return 1;
  }
  // Taken before the layout changes to fill.
  const Rect smallFrame = r.preview.previewRect;
  const Cost small = measure(xvfb.pid(), seconds, &drawn);
  // Chooses area capture, sets a 1280x720 region at 100,100, then fills it with the bubble.
  must(r, {{"action", "area"}});
  must(r, {{"action", "region"}, {"x", 100}, {"y", 100}, {"width", 1280}, {"height", 720}});
  must(r, {{"action", "preview"}, {"layout", "fill"}});
  const Cost fill = measure(xvfb.pid(), seconds, &drawn);

  const double copy = copyMilliseconds(std::size_t(1280) * 720 * 4);
  // Takes out the capture-alone rate and spreads the rest over drawn frames. Example: (0.30 −
  // 0.12) CPU s/s × 1000 / 30 fps = 6 ms/frame. No drawn frames gives 0.
  auto perFrame = [&](const Cost& p) { return p.fps > 0 ? (p.cpuPerSecond - alone.cpuPerSecond) * 1000 / p.fps : 0; };
  const double S = perFrame(small), F = perFrame(fill);
  std::printf("camera capture alone: %.3f CPU s/s (this process and the X server), taken out below\n",
              alone.cpuPerSecond);
  std::printf("small: %.3f CPU s/s, %.1f frames/s drawn; fill: %.3f CPU s/s, %.1f frames/s drawn\n",
              small.cpuPerSecond, small.fps, fill.cpuPerSecond, fill.fps);
  std::printf("bubble 1280x720 camera: small %dx%d %.2f ms/frame %.1f fps, fill 1280x720 %.2f ms/frame %.1f fps, "
              "plain copy %.3f ms/frame, ratio %.1f\n",
              int(smallFrame.width), int(smallFrame.height), S, small.fps, F, fill.fps, copy, copy > 0 ? F / copy : 0);
  xvfb.stop();
  return 0;
}
