#include "capture_session.hpp"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "arrival_clock.hpp"
#include "bgra_converter.hpp"
#include "capture_events.hpp"
#include "media.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

// ---- inputs ----------------------------------------------------------------

CaptureDeviceInput::CaptureDeviceInput(CaptureDevice device) : device_(std::move(device)) {
  initMedia();
  element_ = device_.createElement(nullptr);
  if (!element_) throw std::runtime_error("Cannot open " + device_.localizedName());
  gst_object_ref_sink(element_);
}

CaptureDeviceInput::~CaptureDeviceInput() {
  if (element_) gst_object_unref(element_);
}

void CaptureDeviceInput::setActiveFormat(CaptureFormat format, int framesPerSecond) {
  format_ = std::move(format);
  fps_ = framesPerSecond;
}

// ---- outputs ---------------------------------------------------------------

struct CaptureSession::Output : std::enable_shared_from_this<Output> {
  MediaType type = MediaType::video;
  SerialQueue* queue = nullptr;
  Delivery deliver;
  GstElement* sink = nullptr;       // our own reference
  GstElement* source = nullptr;     // the microphone's element, our own reference
  std::atomic<bool> pending{false};  // a camera delivery waits on the queue
  ArrivalClock arrivals;             // microphone buffers, on the streaming thread
  BgraConverter bgra;                // camera frames, on the streaming thread
  // The size camera frames are made to cover: width << 32 | height, 0 for whole frames.
  std::atomic<std::uint64_t> cover{0};
  std::mutex newestLock;
  Sample newest;  // the newest camera frame, made BGRA, until a delivery takes it
  std::atomic<std::uint64_t> replaced{0};  // frames a newer one replaced there

  ~Output() {
    if (sink) gst_object_unref(sink);
    if (source) gst_object_unref(source);
  }

  // Audio still on its way from an audio source (the sound server's latency),
  // or 0 when the source cannot say.
  Nanos sourceDelay() const {
    if (!source || !GST_IS_AUDIO_BASE_SRC(source)) return 0;
    GST_OBJECT_LOCK(source);
    GstAudioRingBuffer* ring = GST_AUDIO_BASE_SRC(source)->ringbuffer;
    if (ring) gst_object_ref(ring);
    GST_OBJECT_UNLOCK(source);
    if (!ring) return 0;
    const int rate = GST_AUDIO_INFO_RATE(&ring->spec.info);
    const guint samples = rate > 0 ? gst_audio_ring_buffer_delay(ring) : 0;
    gst_object_unref(ring);
    return rate > 0 ? Nanos(samples) * kNanosPerSecond / rate : 0;
  }

  // A camera frame with its buffer's time moved from running time onto the
  // host clock: the pipeline's clock is the monotonic system clock, so host
  // time is running time plus the base time. A microphone buffer is stamped
  // from its arrival instead: an audio source's own stamps run up to 35 ms
  // after the sound was captured (its clock slaving saws to and fro), which
  // put the sound late against the picture.
  Sample stamped(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer) return {};
    if (type == MediaType::audio) {
      const Nanos arrived = hostNow();
      Sample out(SampleKind::audio, buffer, caps, {});
      const MediaTime length = out.audioLength();
      if (!length.numeric()) return {};
      const bool discontinuity = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
      const Nanos start = arrivals.stamp(arrived, length.ns, sourceDelay(), discontinuity);
      return out.withTiming({{length, MediaTime::nanos(start), MediaTime::invalid()}});
    }
    const std::uint64_t wanted = cover.load(std::memory_order_relaxed);
    std::optional<VideoSize> size;
    if (wanted) size = VideoSize{int(wanted >> 32), int(wanted & 0xffffffffu)};
    GstSample* frame = bgra.convert(sample, size);
    if (!frame) return {};
    buffer = gst_sample_get_buffer(frame);
    caps = gst_sample_get_caps(frame);
    MediaTime pts = MediaTime::invalid();
    if (GST_BUFFER_PTS_IS_VALID(buffer) && segment) {
      guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
      GstClockTime base = gst_element_get_base_time(sink);
      if (GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(base))
        pts = MediaTime::nanos(Nanos(running)) + MediaTime::nanos(Nanos(base));
    }
    MediaTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? MediaTime::nanos(Nanos(GST_BUFFER_DURATION(buffer)))
                                                              : MediaTime::invalid();
    Sample out(SampleKind::camera, buffer, caps, {{duration, pts, MediaTime::invalid()}});
    gst_sample_unref(frame);
    return out;
  }

  // On a streaming thread.
  static GstFlowReturn onSample(GstAppSink* appsink, gpointer data) {
    auto* self = static_cast<Output*>(data);
    if (self->type == MediaType::video) {
      // Made BGRA here, beside the camera's own work, and kept as the
      // newest; one delivery on the queue takes whatever is newest when it
      // runs.
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (!sample) return GST_FLOW_OK;
      Sample frame = self->stamped(sample);
      gst_sample_unref(sample);
      if (frame.empty()) return GST_FLOW_OK;
      {
        std::lock_guard lock(self->newestLock);
        if (!self->newest.empty()) ++self->replaced;
        self->newest = std::move(frame);
      }
      if (!self->pending.exchange(true)) {
        self->queue->async([output = self->shared_from_this()] {
          output->pending = false;
          Sample taken;
          {
            std::lock_guard lock(output->newestLock);
            taken = std::exchange(output->newest, Sample{});
          }
          if (!taken.empty()) output->deliver(taken);
        });
      }
      return GST_FLOW_OK;
    }
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_OK;
    Sample buffer = self->stamped(sample);
    gst_sample_unref(sample);
    if (!buffer.empty())
      self->queue->async([output = self->shared_from_this(), buffer] { output->deliver(buffer); });
    return GST_FLOW_OK;
  }
};

// ---- the session -----------------------------------------------------------

namespace {

std::atomic<std::uint64_t> nextSessionID{1};

GstElement* make(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) throw std::runtime_error(std::string("GStreamer element missing: ") + factory);
  return e;
}

std::uint64_t packedCover(std::optional<VideoSize> size) {
  if (!size || size->width <= 0 || size->height <= 0) return 0;
  return std::uint64_t(std::uint32_t(size->width)) << 32 | std::uint32_t(size->height);
}

GstElement* capsFilter(GstCaps* caps) {
  GstElement* filter = make("capsfilter");
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return filter;
}

}  // namespace

CaptureSession::CaptureSession() : id_(nextSessionID++) {
  initMedia();
  pipeline_ = gst_pipeline_new(nullptr);
  gst_object_ref_sink(pipeline_);
  clock_ = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr));
  gst_object_ref_sink(clock_);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock_);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &CaptureSession::onBusMessage, this, nullptr);
  gst_object_unref(bus);
}

CaptureSession::~CaptureSession() {
  stopRunning();
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  for (auto& output : {video_, audio_}) {
    if (!output) continue;
    GstAppSinkCallbacks none{};
    gst_app_sink_set_callbacks(GST_APP_SINK(output->sink), &none, nullptr, nullptr);
  }
  gst_object_unref(pipeline_);
  gst_object_unref(clock_);
}

bool CaptureSession::canAddInput(const CaptureDeviceInput& input) const {
  std::lock_guard lock(lock_);
  if (built_) return false;
  for (auto& existing : inputs_)
    if (existing.get() == &input || existing->mediaType() == input.mediaType()) return false;
  return true;
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  if (!input || !canAddInput(*input)) throw std::logic_error("capture session refused an input");
  std::lock_guard lock(lock_);
  inputs_.push_back(std::move(input));
}

std::vector<std::shared_ptr<const CaptureDeviceInput>> CaptureSession::inputs() const {
  std::lock_guard lock(lock_);
  return {inputs_.begin(), inputs_.end()};
}

bool CaptureSession::hasDevice(const std::string& uniqueID) const {
  std::lock_guard lock(lock_);
  return std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& input) { return input->device().uniqueID() == uniqueID; });
}

std::optional<CaptureFormat> CaptureSession::cameraFormat() const {
  std::lock_guard lock(lock_);
  for (const auto& input : inputs_) {
    if (input->mediaType() == MediaType::video && input->activeFormat()) return input->activeFormat();
  }
  return std::nullopt;
}

std::uint64_t CaptureSession::droppedCameraFrames() const {
  std::lock_guard lock(lock_);
  return video_ ? video_->replaced.load() : 0;
}

bool CaptureSession::canAddOutput(MediaType type) const {
  std::lock_guard lock(lock_);
  return !built_ && !(type == MediaType::video ? video_ : audio_);
}

void CaptureSession::addOutput(MediaType type, SerialQueue& queue, Delivery deliver) {
  if (!canAddOutput(type)) throw std::logic_error("capture session refused an output");
  auto output = std::make_shared<Output>();
  output->type = type;
  output->queue = &queue;
  output->deliver = std::move(deliver);
  output->sink = make("appsink");
  gst_object_ref_sink(output->sink);
  if (type == MediaType::video) {
    g_object_set(output->sink, "max-buffers", 1u, "drop", TRUE, nullptr);
  } else {
    g_object_set(output->sink, "max-buffers", 0u, "drop", FALSE, nullptr);
  }
  // Live sources: hand buffers on as they come, without waiting on the clock,
  // and without holding the camera's first frames until the microphone's
  // first buffer (which takes PulseAudio about a second) has come too.
  g_object_set(output->sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "wait-on-eos", FALSE,
               nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &Output::onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(output->sink), &callbacks, output.get(), nullptr);
  std::lock_guard lock(lock_);
  if (type == MediaType::video) output->cover = packedCover(cover_);
  (type == MediaType::video ? video_ : audio_) = std::move(output);
}

void CaptureSession::setCameraFrameCover(std::optional<VideoSize> size) {
  std::lock_guard lock(lock_);
  cover_ = size;
  if (video_) video_->cover = packedCover(size);
}

void CaptureSession::build() {
  std::lock_guard lock(lock_);
  if (built_) return;
  built_ = true;
  GstBin* bin = GST_BIN(pipeline_);
  for (auto& input : inputs_) {
    const bool video = input->mediaType() == MediaType::video;
    std::vector<GstElement*> chain{input->element()};
    if (video) {
      if (input->activeFormat()) {
        chain.push_back(capsFilter(input->activeFormat()->capsAt(input->framesPerSecond())));
        if (input->activeFormat()->isJpeg()) chain.push_back(make("jpegdec"));
      }
      // The usual camera formats pass and are made BGRA on delivery;
      // anything else the generic converter makes BGRA here.
      chain.push_back(make("videoconvert"));
      chain.push_back(capsFilter(BgraConverter::acceptedCaps()));
    } else {
      // Audio sources cut their buffers at the latency time: 20 ms.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(input->element()), "latency-time"))
        g_object_set(input->element(), "latency-time", gint64(20000), nullptr);
      chain.push_back(make("audioconvert"));
      chain.push_back(capsFilter(gst_caps_from_string("audio/x-raw, format=F32LE, layout=interleaved, rate=48000")));
    }
    auto& output = video ? video_ : audio_;
    if (output) {
      if (!video) output->source = GST_ELEMENT(gst_object_ref(input->element()));
      chain.push_back(output->sink);
    } else {
      GstElement* sink = make("fakesink");
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
      chain.push_back(sink);
    }
    for (GstElement* e : chain) gst_bin_add(bin, e);  // the bin takes its own reference
    for (size_t i = 1; i < chain.size(); ++i) {
      if (!gst_element_link(chain[i - 1], chain[i]))
        throw std::runtime_error("Cannot set up capture from " + input->device().localizedName());
    }
  }
}

bool CaptureSession::startRunning() {
  if (running_) return true;
  try {
    build();
  } catch (const std::exception& e) {
    failed_ = true;
    reportError(e.what());
    return false;
  }
  failed_ = false;
  GstStateChangeReturn result = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  GstState state = GST_STATE_NULL;
  if (result != GST_STATE_CHANGE_FAILURE)
    result = gst_element_get_state(pipeline_, &state, nullptr, GstClockTime(kStartTimeLimit));
  if (result == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PLAYING || failed_) {
    // An error message of the pipeline has been posted already; a start that
    // neither plays nor says why gets a text of its own.
    if (!failed_.exchange(true)) reportError("device_unavailable");
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    return false;
  }
  running_ = true;
  // An error may have come in between; it wins.
  if (failed_) running_ = false;
  return running_;
}

void CaptureSession::stopRunning() {
  running_ = false;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

void CaptureSession::recheckAudioInputOf(GstObject* source) {
  std::lock_guard lock(lock_);
  for (const auto& input : inputs_) {
    if (input->mediaType() == MediaType::audio && source &&
        gst_object_has_as_ancestor(source, GST_OBJECT(input->element())))
      recheckCaptureDevice(input->device());
  }
}

void CaptureSession::reportError(const std::string& text) {
  CaptureEvent event;
  event.type = CaptureEvent::Type::sessionError;
  event.session = id_;
  // GStreamer's texts quote device names as the driver gave them.
  event.error = repairUtf8(text);
  CaptureEvents::post(event);
}

GstBusSyncReply CaptureSession::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<CaptureSession*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error && error->message ? error->message : "";
    if (debug) log::debug("capture session " + std::to_string(self->id_) + ": " + text + " (" + debug + ")");
    // A microphone that lost its resource may have lost the sound server.
    if (error && error->domain == GST_RESOURCE_ERROR) self->recheckAudioInputOf(GST_MESSAGE_SRC(message));
    if (error) g_error_free(error);
    g_free(debug);
    // The first error of a run is the cause; what follows are its echoes.
    if (!self->failed_.exchange(true)) {
      self->running_ = false;
      self->reportError(text);
    }
  }
  // Nobody pops this bus.
  return dropBusMessage(message);
}

}  // namespace fv
