#include "platform/media/screen_stream.hpp"

#include <gst/gst.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/media/media.hpp"
#include "platform/media/screen_compositor.hpp"
#include "platform/media/screen_xcb.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

constexpr int kMaxOutputEdge = 16384;
constexpr Nanos kForever = std::numeric_limits<Nanos>::max();

// Wakes the capture thread: a frame buffer came free, or the stream stops.
class Waker {
 public:
  Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw ScreenStreamError(std::string("Cannot create an event descriptor: ") + std::strerror(errno));
  }
  ~Waker() { close(fd_); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
  }
  void drain() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

// The frame buffers: one shared-memory segment of kQueueDepth frames that
// the X server writes into. A slot stays taken while a GstBuffer wraps it;
// the memory stays mapped until the last buffer is gone, however long after
// the stream that may be.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  FramePool(std::size_t frameBytes, int count, std::shared_ptr<Waker> waker)
      : frameBytes_(frameBytes), taken_(std::size_t(count), false), waker_(std::move(waker)) {
    id_ = shmget(IPC_PRIVATE, frameBytes * std::size_t(count), IPC_CREAT | 0600);
    if (id_ < 0) throw ScreenStreamError(std::string("Cannot create the frame buffers: ") + std::strerror(errno));
    void* at = shmat(id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      const int error = errno;
      shmctl(id_, IPC_RMID, nullptr);
      throw ScreenStreamError(std::string("Cannot map the frame buffers: ") + std::strerror(error));
    }
    data_ = static_cast<std::uint8_t*>(at);
  }
  ~FramePool() {
    removeName();
    shmdt(data_);
  }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  int id() const { return id_; }
  std::size_t frameBytes() const { return frameBytes_; }
  std::uint8_t* slotData(std::size_t slot) const { return data_ + slot * frameBytes_; }
  // Once the X server holds the segment, the system frees it with the last
  // mapping, even if this process dies.
  void removeName() {
    if (!removed_) shmctl(id_, IPC_RMID, nullptr);
    removed_ = true;
  }

  bool anyFree() {
    std::lock_guard lock(mutex_);
    for (bool taken : taken_)
      if (!taken) return true;
    return false;
  }
  std::optional<std::size_t> acquire() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < taken_.size(); ++i)
      if (!taken_[i]) {
        taken_[i] = true;
        return i;
      }
    return std::nullopt;
  }
  void release(std::size_t slot) {
    {
      std::lock_guard lock(mutex_);
      taken_[slot] = false;
    }
    waker_->wake();
  }
  // A read-only buffer over the slot that gives the slot back when freed.
  GstBuffer* wrap(std::size_t slot) {
    auto* ref = new SlotRef{shared_from_this(), slot};
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data_ + slot * frameBytes_, frameBytes_, 0,
                                       frameBytes_, ref, &FramePool::released);
  }

 private:
  struct SlotRef {
    std::shared_ptr<FramePool> pool;
    std::size_t slot;
  };
  static void released(gpointer data) {
    auto* ref = static_cast<SlotRef*>(data);
    ref->pool->release(ref->slot);
    delete ref;
  }

  std::size_t frameBytes_;
  int id_ = -1;
  bool removed_ = false;
  std::uint8_t* data_ = nullptr;
  std::mutex mutex_;
  std::vector<bool> taken_;
  std::shared_ptr<Waker> waker_;
};

// The receiver's handlers behind a gate that stop closes: a block still
// queued when the gate closes calls nothing, and close waits for a handler
// that runs meanwhile.
class Gate {
 public:
  Gate(ScreenStream::FrameHandler onFrame, ScreenStream::ErrorHandler onError)
      : onFrame_(std::move(onFrame)), onError_(std::move(onError)) {}

  void frame(const Sample& sample) {
    run([&] {
      if (onFrame_) onFrame_(sample);
    });
  }
  void error(const std::string& text) {
    run([&] {
      if (onError_) onError_(text);
    });
  }
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    // A handler that stops its own stream cannot wait for itself.
    cv_.wait(lock, [&] { return !busy_ || busyThread_ == std::this_thread::get_id(); });
    if (!busy_) {
      onFrame_ = nullptr;
      onError_ = nullptr;
    }
  }

 private:
  template <class F>
  void run(F&& handler) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      busy_ = true;
      busyThread_ = std::this_thread::get_id();
    }
    try {
      handler();
    } catch (const std::exception& e) {
      // A throwing receiver must not take the queue down with it.
      log::warning(std::string("screen: a frame handler threw: ") + e.what());
    } catch (...) {
      log::warning("screen: a frame handler threw");
    }
    std::lock_guard lock(mutex_);
    busy_ = false;
    cv_.notify_all();
  }

  ScreenStream::FrameHandler onFrame_;
  ScreenStream::ErrorHandler onError_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool busy_ = false;
  std::thread::id busyThread_;
};

// Everything the capture thread owns; it ends with the thread.
struct Capture {
  screen::Connection connection;
  screen::Extensions extensions;
  ScreenStreamConfig config;
  int scale = 1;  // the display's at the start, for the stream's life
  std::shared_ptr<FramePool> pool;
  xcb_shm_seg_t segment = 0;
  std::unique_ptr<screen::Compositor> compositor;
  GstCaps* caps = nullptr;

  ~Capture() {
    // The compositor before the connection it uses.
    compositor.reset();
    if (caps) gst_caps_unref(caps);
  }
};

void checkConfig(const ScreenStreamConfig& config) {
  const Rect& r = config.sourceRect;
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
      !(r.width > 0) || !(r.height > 0))
    throw ScreenStreamError("The screen rectangle is empty or not a number");
  if (config.outputWidth < 1 || config.outputHeight < 1 || config.outputWidth > kMaxOutputEdge ||
      config.outputHeight > kMaxOutputEdge)
    throw ScreenStreamError("The output size " + std::to_string(config.outputWidth) + "×" +
                            std::to_string(config.outputHeight) + " is out of range");
}

}  // namespace

struct ScreenStream::Session {
  std::shared_ptr<Gate> gate;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  std::atomic<bool> stopping{false};
  std::thread thread;
};

namespace {

void runCapture(std::unique_ptr<Capture> capture, ScreenStream::Session* session, SerialQueue* queue) {
  std::shared_ptr<Gate> gate = session->gate;
  Waker& waker = *session->waker;
  Capture& cap = *capture;
  xcb_connection_t* c = cap.connection.get();
  screen::Compositor& compositor = *cap.compositor;
  const ScreenStreamConfig& config = cap.config;
  constexpr Nanos interval = ScreenStream::kMinimumFrameInterval;

  bool dirty = true;  // the first frame comes at once
  Nanos lastFrame = std::numeric_limits<Nanos>::min() / 2;
  Nanos nextPoll = hostNow();
  try {
    while (!session->stopping) {
      // What the events read with the last frame meant.
      unsigned change = compositor.takeChanges();
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        change |= compositor.handle(event);
        std::free(event);
      }
      if (change & screen::Compositor::picture) dirty = true;
      const bool displaysChanged = change & screen::Compositor::displays;
      if (cap.connection.broken()) throw ScreenStreamError("The connection to the X server was lost");
      if (displaysChanged) {
        const auto displays = screen::readDisplays(cap.connection, cap.extensions, cap.scale);
        auto it = std::find_if(displays.begin(), displays.end(),
                               [&](const ShareableDisplay& d) { return d.displayNumber == config.displayNumber; });
        if (it == displays.end()) throw ScreenStreamError("display_missing");
        compositor.moveDisplay(*it);
        dirty = true;
        continue;
      }

      Nanos now = hostNow();
      if (config.showsCursor && now >= nextPoll) {
        if (compositor.pollCursor()) dirty = true;
        nextPoll += interval;
        if (nextPoll <= now) nextPoll = now + interval;
        continue;  // its round trip may have queued events
      }
      if (dirty && now >= lastFrame + interval) {
        if (auto slot = cap.pool->acquire()) {
          // Changes from here on make the next frame.
          dirty = false;
          const Nanos stamp = hostNow();
          try {
            compositor.compose(
                {cap.segment, std::uint32_t(*slot * cap.pool->frameBytes()), cap.pool->slotData(*slot)});
          } catch (...) {
            cap.pool->release(*slot);
            throw;
          }
          lastFrame = stamp;
          Sample sample = Sample::adopt(SampleKind::screen, cap.pool->wrap(*slot), gst_caps_ref(cap.caps),
                                        {{MediaTime::invalid(), MediaTime::nanos(stamp), MediaTime::invalid()}});
          queue->async([gate, sample] { gate->frame(sample); });
          continue;
        }
      }

      // Nothing to do now: wait for the server, a free buffer, a stop, the
      // next allowed frame or the next look at the pointer.
      Nanos until = config.showsCursor ? nextPoll : kForever;
      if (dirty && cap.pool->anyFree()) until = std::min(until, lastFrame + interval);
      timespec timeout{};
      timespec* limit = nullptr;
      if (until != kForever) {
        const Nanos wait = std::max<Nanos>(0, until - hostNow());
        timeout = {time_t(wait / kNanosPerSecond), long(wait % kNanosPerSecond)};
        limit = &timeout;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
      if (ppoll(fds, 2, limit, nullptr) < 0 && errno != EINTR)
        throw ScreenStreamError(std::string("Waiting for the X server failed: ") + std::strerror(errno));
      if (fds[1].revents) waker.drain();
    }
  } catch (const std::exception& e) {
    if (!session->stopping) {
      const std::string text = e.what();
      queue->async([gate, text] { gate->error(text); });
    }
  }
  // The redirection and the server's resources end with the connection.
  capture.reset();
}

}  // namespace

ScreenStream::~ScreenStream() { stop(); }

void ScreenStream::start(const ScreenStreamConfig& config, SerialQueue& queue, FrameHandler onFrame,
                         ErrorHandler onError) {
  if (running()) throw ScreenStreamError("The screen stream is already running");
  checkConfig(config);
  initMedia();

  auto capture = std::make_unique<Capture>();
  capture->config = config;
  xcb_connection_t* c = capture->connection.get();
  capture->extensions = screen::queryExtensions(c);
  const screen::Extensions& ext = capture->extensions;
  capture->scale = screen::windowScale(capture->connection);
  const auto displays = screen::readDisplays(capture->connection, ext, capture->scale);
  auto display = std::find_if(displays.begin(), displays.end(),
                              [&](const ShareableDisplay& d) { return d.displayNumber == config.displayNumber; });
  if (display == displays.end()) throw ScreenStreamError("display_missing");
  // Rather no recording than one that shows what it should have kept out.
  if (!screen::ownWindowsExcludable(capture->connection, ext, displays))
    throw ScreenStreamError("This process's windows cannot be told from the others' on this X server",
                            ScreenStreamError::Reason::ownWindowsNotExcludable);
  for (auto [present, name] : {std::pair{ext.render, "RENDER"}, std::pair{ext.xfixes, "XFIXES"},
                               std::pair{ext.damage, "DAMAGE"}, std::pair{ext.shm, "MIT-SHM"}})
    if (!present) throw ScreenStreamError(std::string("The X server lacks the ") + name + " extension");

  auto session = std::make_shared<Session>();
  capture->pool = std::make_shared<FramePool>(std::size_t(config.outputWidth) * std::size_t(config.outputHeight) * 4,
                                              kQueueDepth, session->waker);
  capture->segment = xcb_generate_id(c);
  if (xcb_generic_error_t* error =
          xcb_request_check(c, xcb_shm_attach_checked(c, capture->segment, std::uint32_t(capture->pool->id()), 0))) {
    std::free(error);
    throw ScreenStreamError("The X server cannot use this process's shared memory");
  }
  capture->pool->removeName();
  capture->compositor = std::make_unique<screen::Compositor>(capture->connection, ext, *display, config.sourceRect,
                                                             config.outputWidth, config.outputHeight,
                                                             config.showsCursor);
  // The server writes its pixels in its own byte order; the fourth byte is
  // opaque alpha in a composed frame and whatever the screen holds in one
  // taken straight from it.
  const bool lsbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  capture->caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, lsbFirst ? "BGRx" : "xRGB", "width",
                                      G_TYPE_INT, config.outputWidth, "height", G_TYPE_INT, config.outputHeight,
                                      "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);

  session->gate = std::make_shared<Gate>(std::move(onFrame), std::move(onError));
  session->thread = std::thread(runCapture, std::move(capture), session.get(), &queue);
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

bool ScreenStream::running() const {
  std::lock_guard lock(mutex_);
  return session_ != nullptr;
}

void ScreenStream::stop() {
  std::shared_ptr<Session> session;
  {
    // A handler may stop its stream while its owner does.
    std::lock_guard lock(mutex_);
    session = std::move(session_);
  }
  if (!session) return;
  session->gate->close();
  session->stopping = true;
  session->waker->wake();
  if (session->thread.joinable()) session->thread.join();
}

}  // namespace fv
