#include "movie_writer.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "media.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

namespace {
// Encoded media waiting for the other track at the muxer. The audio track is
// kept within half a second of the video, so this only fills when one input
// stops for seconds; its contents are small next to raw frames.
constexpr guint64 kEncodedQueueTime = 5 * GST_SECOND;
// One AAC frame: the encoder's delay before the first input sample.
constexpr Nanos kAacPrimingFrames = 1024;

void configureSource(GstElement* src) {
  // The inputs are unbounded here: readiness is judged from the queue level,
  // so a full input refuses by our rule instead of blocking the caller.
  g_object_set(src, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "do-timestamp", FALSE,
               "max-bytes", guint64(0), "max-buffers", guint64(0), "max-time", guint64(0), "emit-signals", FALSE,
               nullptr);
}

// x264 runs one frame per thread, so each thread is a frame in flight that a
// crash loses. Two cores need three for 30 fps; more only add delay.
guint encoderThreads() {
  cpu_set_t mask;
  int cores = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 2;
  return guint(std::clamp(cores * 3 / 2, 1, 4));
}

void configureEncodedQueue(GstElement* queue) {
  g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", kEncodedQueueTime, nullptr);
}

MovieWriter::Failure failureOfErrno(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return MovieWriter::Failure::noSpace;
    case EFBIG:
      return MovieWriter::Failure::fileTooLarge;
    default:
      return MovieWriter::Failure::write;
  }
}

// The file sink reports a full disk by its own code and any other failed
// write by the system's text in the debug detail.
MovieWriter::Failure failureOf(const GError* error, const char* debug) {
  if (!error || error->domain != GST_RESOURCE_ERROR) return MovieWriter::Failure::other;
  if (error->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) return MovieWriter::Failure::noSpace;
  for (int code : {EFBIG, EDQUOT, ENOSPC})
    if (debug && std::strstr(debug, g_strerror(code))) return failureOfErrno(code);
  switch (error->code) {
    case GST_RESOURCE_ERROR_WRITE:
    case GST_RESOURCE_ERROR_OPEN_WRITE:
    case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
    case GST_RESOURCE_ERROR_CLOSE:
    case GST_RESOURCE_ERROR_SYNC:
    case GST_RESOURCE_ERROR_SEEK:
      return MovieWriter::Failure::write;
    default:
      return MovieWriter::Failure::other;
  }
}

}  // namespace

MovieWriter::MovieWriter(std::filesystem::path file) : file_(std::move(file)) {
  initMedia();
  pipeline_ = gst_pipeline_new(nullptr);
  mux_ = gst_element_factory_make("mp4mux", nullptr);
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  if (!mux_ || !sink) {
    if (mux_) gst_object_unref(gst_object_ref_sink(mux_));
    if (sink) gst_object_unref(gst_object_ref_sink(sink));
    gst_object_unref(pipeline_);
    throw std::runtime_error(std::string("GStreamer element missing: ") + (mux_ ? "filesink" : "mp4mux"));
  }
  // While recording, plain fragments of a tenth of a second (each a moof
  // with one run of samples per track, then its data); finishWriting copies
  // them into an ordinary movie with one index. A crash loses the
  // unfinished fragment and what the encoder still holds; a pause that
  // seals the movie pushes the rest out, and the sound it must pad for that
  // is no longer than a fragment.
  // (The muxer's own first-moov-then-finalise mode writes several runs per
  // track into a fragment and leaves the sample sizes out of some of them,
  // which readers refuse in a movie cut short.)
  g_object_set(mux_, "fragment-duration", guint(kFragmentDuration / kNanosPerMilli), nullptr);
  // Each fragment reaches the file when it is complete, not when a stdio
  // buffer fills.
  g_object_set(sink, "location", file_.c_str(), "sync", FALSE, "async", FALSE, nullptr);
  gst_util_set_object_arg(G_OBJECT(sink), "buffer-mode", "unbuffered");
  gst_bin_add_many(GST_BIN(pipeline_), mux_, sink, nullptr);
  gst_element_link(mux_, sink);

  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &MovieWriter::onBusMessage, this, nullptr);
  gst_object_unref(bus);
}

MovieWriter::~MovieWriter() {
  stopPipeline();
  kept_.release();
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Nothing stays queued there holding the pipeline once the handler is gone.
  gst_bus_set_flushing(bus, TRUE);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  for (Input* input : {&video_, &audio_}) {
    if (input->lastCaps) gst_caps_unref(input->lastCaps);
    if (input->adjustedCaps) gst_caps_unref(input->adjustedCaps);
    dropConversion(*input);
  }
}

void MovieWriter::dropConversion(Input& input) {
  gst_buffer_replace(&input.convertedFrom, nullptr);
  gst_buffer_replace(&input.converted, nullptr);
  if (input.i420Pool) {
    gst_buffer_pool_set_active(input.i420Pool, FALSE);
    gst_object_unref(input.i420Pool);
    input.i420Pool = nullptr;
  }
}

GstCaps* MovieWriter::videoCapsFor(GstCaps* caps) {
  dropConversion(video_);
  GstCaps* adjusted = gst_caps_copy(caps);
  // The encoder paces its rate control by the stated frame rate; sources
  // that state none (or a variable one) get the expected rate.
  gst_caps_set_simple(adjusted, "framerate", GST_TYPE_FRACTION, frameRate_, 1, nullptr);
  GstVideoInfo from;
  if (!gst_video_info_from_caps(&from, caps)) return adjusted;
  const auto format = GST_VIDEO_INFO_FORMAT(&from);
  // Screen and camera frames come as BGRA at the file's size: a SIMD
  // conversion costs a fraction of the generic converter's.
  if ((format != GST_VIDEO_FORMAT_BGRA && format != GST_VIDEO_FORMAT_BGRx) || GST_VIDEO_INFO_WIDTH(&from) != videoWidth_ ||
      GST_VIDEO_INFO_HEIGHT(&from) != videoHeight_ || videoWidth_ % 2 || videoHeight_ % 2)
    return adjusted;
  GstVideoInfo to;
  gst_video_info_set_format(&to, GST_VIDEO_FORMAT_I420, guint(videoWidth_), guint(videoHeight_));
  GST_VIDEO_INFO_FPS_N(&to) = frameRate_;
  GST_VIDEO_INFO_FPS_D(&to) = 1;
  GST_VIDEO_INFO_PAR_N(&to) = GST_VIDEO_INFO_PAR_N(&from);
  GST_VIDEO_INFO_PAR_D(&to) = GST_VIDEO_INFO_PAR_D(&from);
  // The conversion's own matrix, so players decode the colours it made.
  gst_video_colorimetry_from_string(&to.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
  GstCaps* i420 = gst_video_info_to_caps(&to);
  GstBufferPool* pool = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, i420, guint(GST_VIDEO_INFO_SIZE(&to)), 2, 0);
  if (!i420 || !gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
    gst_object_unref(pool);
    if (i420) gst_caps_unref(i420);
    return adjusted;
  }
  gst_caps_unref(adjusted);
  video_.i420Pool = pool;
  video_.from = from;
  video_.to = to;
  return i420;
}

GstBuffer* MovieWriter::toI420(GstBuffer* frame) {
  // Held, the frame cannot be freed and another one take its address.
  if (frame == video_.convertedFrom) return gst_buffer_copy(video_.converted);
  GstBuffer* out = nullptr;
  if (gst_buffer_pool_acquire_buffer(video_.i420Pool, &out, nullptr) != GST_FLOW_OK || !out) return nullptr;
  GstVideoFrame in, converted;
  if (!gst_video_frame_map(&in, &video_.from, frame, GST_MAP_READ)) {
    gst_buffer_unref(out);
    return nullptr;
  }
  if (!gst_video_frame_map(&converted, &video_.to, out, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&in);
    gst_buffer_unref(out);
    return nullptr;
  }
  // libyuv's ARGB is GStreamer's BGRA: B, G, R, A in memory.
  const int result = libyuv::ARGBToI420(
      static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0),
      static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&converted, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&converted, 0),
      static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&converted, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(&converted, 1),
      static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&converted, 2)), GST_VIDEO_FRAME_PLANE_STRIDE(&converted, 2),
      videoWidth_, videoHeight_);
  gst_video_frame_unmap(&converted);
  gst_video_frame_unmap(&in);
  if (result != 0) {
    gst_buffer_unref(out);
    return nullptr;
  }
  gst_buffer_replace(&video_.convertedFrom, frame);
  gst_buffer_replace(&video_.converted, out);
  // Each push gets a header of its own over the converted memory.
  GstBuffer* pushed = gst_buffer_copy(out);
  gst_buffer_unref(out);
  return pushed;
}

GstElement* MovieWriter::make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

bool MovieWriter::linkBranch(Input& input, GstElement* first, GstElement* last, const char* padTemplate) {
  GstPad* muxPad = gst_element_request_pad_simple(mux_, padTemplate);
  if (!muxPad) return false;
  GstPad* out = gst_element_get_static_pad(last, "src");
  bool linked = gst_pad_link(out, muxPad) == GST_PAD_LINK_OK;
  gst_object_unref(out);
  gst_object_unref(muxPad);
  if (!linked) return false;
  input.src = GST_APP_SRC(first);
  return true;
}

bool MovieWriter::addVideoInput(const VideoSettings& settings) {
  if (video_.src || status() != Status::unknown || settings.width <= 0 || settings.height <= 0) return false;
  GstElement* chain[] = {make("appsrc"), make("videoconvert"), make("videoscale"), make("capsfilter"),
                         make("x264enc"),  make("h264parse"),    make("queue")};
  for (GstElement* element : chain) {
    if (element) continue;
    for (GstElement* e : chain)
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  auto [src, convert, scale, filter, encoder, parser, queue] = chain;
  configureSource(src);
  // x264 writes 4:4:4 from BGRA unless it is given 4:2:0.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                      settings.width, "height", G_TYPE_INT, settings.height, "pixel-aspect-ratio",
                                      GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Average bit rate set explicitly (the encoder's default is 2 Mbit/s);
  // real-time input: no B-frames, no lookahead of any kind.
  guint kbits = guint(std::lround(settings.bitRate / 1000.0));
  gst_util_set_object_arg(G_OBJECT(encoder), "pass", "cbr");
  gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", settings.speedPreset.c_str());
  g_object_set(encoder, "bitrate", kbits, "bframes", 0u, "b-adapt", FALSE, "rc-lookahead", 0, "sync-lookahead", 0,
               "mb-tree", FALSE, "key-int-max", guint(settings.keyframeInterval), "threads", encoderThreads(), nullptr);
  configureEncodedQueue(queue);

  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
  bool ok = gst_element_link_many(src, convert, scale, filter, encoder, parser, queue, nullptr) &&
            linkBranch(video_, src, queue, "video_%u");
  if (!ok) return false;
  video_.queueBound = settings.queueBound;
  frameRate_ = settings.frameRate;
  videoWidth_ = settings.width;
  videoHeight_ = settings.height;
  return true;
}

bool MovieWriter::addAudioInput(const AudioSettings& settings) {
  if (audio_.src || status() != Status::unknown || settings.sampleRate <= 0 || settings.channels <= 0) return false;
  GstElement* chain[] = {make("appsrc"),     make("audioconvert"), make("audioresample"), make("capsfilter"),
                         make("avenc_aac"), make("aacparse"),     make("queue")};
  for (GstElement* element : chain) {
    if (element) continue;
    for (GstElement* e : chain)
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  auto [src, convert, resample, filter, encoder, parser, queue] = chain;
  configureSource(src);
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, settings.sampleRate, "channels", G_TYPE_INT,
                                      settings.channels, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(encoder, "bitrate", settings.bitRate, nullptr);
  configureEncodedQueue(queue);

  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
  bool ok = gst_element_link_many(src, convert, resample, filter, encoder, parser, queue, nullptr) &&
            linkBranch(audio_, src, queue, "audio_%u");
  if (!ok) return false;
  audio_.queueBound = settings.queueBound;
  // The AAC encoder starts with a priming frame that players play as
  // silence, and the muxer writes no edit list to skip it: written as
  // stamped, every sound would come one frame late against the picture.
  audio_.lead = kAacPrimingFrames * kNanosPerSecond / settings.sampleRate;
  return true;
}

bool MovieWriter::hasInput(Track track) const { return (track == Track::video ? video_ : audio_).src != nullptr; }

bool MovieWriter::startWriting() {
  if (status() != Status::unknown) return false;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    fail(std::nullopt, Failure::other);
    stopPipeline();
    return false;
  }
  // The sink has opened the file by now.
  kept_ = KeptFile(file_);
  if (!kept_.held()) log::warning("cannot keep hold of " + file_.string() + ": " + std::strerror(errno));
  std::lock_guard lock(mutex_);
  if (status_ != Status::unknown) return false;
  status_ = Status::writing;
  return true;
}

MovieWriter::Status MovieWriter::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::string> MovieWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

MovieWriter::Failure MovieWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void MovieWriter::relocate(std::filesystem::path file) { destination_ = std::move(file); }

int MovieWriter::restoreFile() {
  // The streaming threads, which name file_ in the log, are gone by now.
  if (destination_) file_ = *std::exchange(destination_, std::nullopt);
  if (!kept_.held() || kept_.isAt(file_)) return 0;
  const int error = kept_.copyTo(file_);
  if (error) {
    log::warning("cannot write " + file_.string() + " again from what was recorded: " + std::strerror(error));
    return error;
  }
  log::info(file_.string() + " written again from what was recorded: its folder was gone");
  kept_ = KeptFile(file_);
  return 0;
}

bool MovieWriter::isReadyForMoreMediaData(Track track) const {
  const Input& input = track == Track::video ? video_ : audio_;
  if (!input.src || input.finished || status() != Status::writing) return false;
  return gst_app_src_get_current_level_buffers(input.src) < guint64(input.queueBound);
}

int MovieWriter::heldBackFrames() const {
  // Each frame thread holds one, the muxer one until it knows the next
  // one's time, and one more to close the fragment.
  return int(encoderThreads()) + 2;
}

void MovieWriter::forceKeyFrame(MediaTime pts) {
  if (!video_.src || !pts.numeric() || pts.ns < 0) return;
  // Serialised with the frames: the encoder keys the first frame whose
  // running time (its time here: the input's segment starts at zero) is at
  // or after it.
  const GstClockTime at = GstClockTime(pts.ns);
  gst_element_send_event(GST_ELEMENT(video_.src), gst_video_event_new_downstream_force_key_unit(at, at, at, TRUE, 0));
}

bool MovieWriter::append(Track track, const Sample& sample) {
  Input& input = track == Track::video ? video_ : audio_;
  if (!input.src || input.finished || status() != Status::writing || !sample.buffer()) return false;
  if (sample.timing().empty()) return false;
  if (!sample.timing().front().pts.numeric() || sample.timing().front().pts.ns < 0) return false;
  // Audio moves earlier by the encoder's priming; what would come before the
  // track's zero is left out.
  Sample moved;
  if (input.lead > 0) {
    const Nanos at = sample.timing().front().pts.ns;
    moved = at >= input.lead ? sample : withoutLeadingAudio(sample, input.lead - at);
    if (moved.empty()) return true;
    SampleTiming shifted = moved.timing().front();
    shifted.pts = MediaTime::nanos(std::max<Nanos>(shifted.pts.ns - input.lead, 0));
    moved = moved.withTiming({shifted});
  }
  const Sample& taken = input.lead > 0 ? moved : sample;
  const SampleTiming& timing = taken.timing().front();

  GstCaps* caps = sample.caps();
  if (caps && (!input.lastCaps || !gst_caps_is_equal(caps, input.lastCaps))) {
    if (input.lastCaps) gst_caps_unref(input.lastCaps);
    if (input.adjustedCaps) gst_caps_unref(input.adjustedCaps);
    input.lastCaps = gst_caps_ref(caps);
    input.adjustedCaps = track == Track::video ? videoCapsFor(caps) : gst_caps_copy(caps);
  }
  if (!input.adjustedCaps) return false;  // a first sample without a format

  // A new buffer header over the same memory (or the converted frame),
  // stamped on the file's time axis.
  GstBuffer* buffer = track == Track::video && input.i420Pool ? toI420(taken.buffer()) : gst_buffer_copy(taken.buffer());
  if (!buffer) return false;
  GST_BUFFER_PTS(buffer) = GstClockTime(timing.pts.ns);
  GST_BUFFER_DTS(buffer) = timing.dts.numeric() && timing.dts.ns >= 0 ? GstClockTime(timing.dts.ns) : GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) =
      timing.duration.numeric() && timing.duration.ns >= 0 ? GstClockTime(timing.duration.ns) : GST_CLOCK_TIME_NONE;
  GstSample* pushed = gst_sample_new(buffer, input.adjustedCaps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  GstFlowReturn flow = gst_app_src_push_sample(input.src, pushed);
  gst_sample_unref(pushed);
  if (flow != GST_FLOW_OK) return false;
  if (input.firstPts < 0) input.firstPts = timing.pts.ns;
  return true;
}

void MovieWriter::finishWriting(Nanos timeLimit) {
  if (status() != Status::writing) return;
  for (Input* input : {&video_, &audio_}) {
    if (!input->src || input->finished) continue;
    input->finished = true;
    gst_app_src_end_of_stream(input->src);
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::nanoseconds(timeLimit),
                      [this] { return ended_ || status_ != Status::writing; });
  }
  stopPipeline();
  if (const int lost = restoreFile()) fail(std::system_category().message(lost), failureOfErrno(lost));
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    ended = ended_ && status_ == Status::writing;
  }
  // The fragmented file is complete and plays as it is: a copy that fails
  // leaves it in place.
  if (ended) {
    std::error_code sizeError;
    const auto bytes = std::filesystem::file_size(file_, sizeError);
    const Nanos copyLimit = timeLimit + (sizeError ? 0 : Nanos(bytes / (20 << 20)) * kNanosPerSecond);
    if (auto copyError = rewriteAsPlainMovie(copyLimit))
      log::warning(file_.string() + " stays fragmented: " + *copyError);
  }
  // The finished file is renamed next; it must be on disk before that.
  int syncError = 0;
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) syncError = errno;
  if (fd >= 0) ::close(fd);
  kept_.release();
  std::lock_guard lock(mutex_);
  if (status_ != Status::writing) return;
  if (ended_ && syncError == 0) {
    status_ = Status::completed;
  } else {
    status_ = Status::failed;
    if (ended_) {
      error_ = std::system_category().message(syncError);
      failure_ = failureOfErrno(syncError);
    }
  }
  changed_.notify_all();
}

std::optional<std::string> MovieWriter::rewriteAsPlainMovie(Nanos timeLimit) {
  // filesrc → qtdemux → queue per track → mp4mux → filesink, the samples
  // copied as they are; the result replaces the fragmented file in one step.
  const std::filesystem::path copy = file_.string() + ".plain";
  std::string description = "filesrc name=src ! qtdemux name=demux mp4mux name=mux ! filesink name=sink";
  if (video_.src) description += " demux.video_0 ! queue name=video ! mux.video_0";
  if (audio_.src) description += " demux.audio_0 ! queue name=audio ! mux.audio_0";
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
  if (!pipeline || parseError) {
    std::string text = parseError && parseError->message ? repairUtf8(parseError->message) : "cannot build the final copy";
    if (parseError) g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return text;
  }
  for (auto [name, path] : {std::pair<const char*, const std::filesystem::path*>{"src", &file_}, {"sink", &copy}}) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    g_object_set(element, "location", path->c_str(), nullptr);
    gst_object_unref(element);
  }
  // Each fragmented track starts at zero; the copy puts it back where its
  // first sample was, so a screen video that began late keeps its offset.
  for (auto [name, input] : {std::pair<const char*, const Input*>{"video", &video_}, {"audio", &audio_}}) {
    GstElement* queue = input->src ? gst_bin_get_by_name(GST_BIN(pipeline), name) : nullptr;
    if (!queue) continue;
    GstPad* pad = gst_element_get_static_pad(queue, "src");
    gst_pad_set_offset(pad, std::max<Nanos>(input->firstPts, 0));
    gst_object_unref(pad);
    gst_object_unref(queue);
  }
  std::optional<std::string> error;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    error = "cannot start the final copy";
  } else {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(timeLimit),
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) {
      error = "the final copy did not finish in time";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gst_message_parse_error(message, &e, nullptr);
      error = e && e->message ? repairUtf8(e->message) : "the final copy failed";
      if (e) g_error_free(e);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::error_code ignored;
  if (!error && ::rename(copy.c_str(), file_.c_str()) != 0) error = std::system_category().message(errno);
  if (error) std::filesystem::remove(copy, ignored);
  return error;
}

void MovieWriter::cancelWriting() {
  stopPipeline();
  if (kept_.isAt(file_)) ::unlink(file_.c_str());
  kept_.release();
  std::lock_guard lock(mutex_);
  status_ = Status::cancelled;
  changed_.notify_all();
}

void MovieWriter::keepCompleteFragments() {
  stopPipeline();
  const int lost = restoreFile();
  kept_.release();
  if (lost) return;
  std::error_code sizeError;
  const auto before = std::filesystem::file_size(file_, sizeError);
  if (sizeError) return;  // nothing was written
  if (auto after = cutToCompleteFragments(file_)) {
    if (*after < before)
      log::info(file_.string() + " cut from " + std::to_string(before) + " to " + std::to_string(*after) +
                " bytes, its last complete fragment");
  } else {
    log::warning("cannot cut " + file_.string() + " back to its complete fragments: " +
                 std::system_category().message(errno));
  }
}

void MovieWriter::fail(std::optional<std::string> error, Failure kind) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (status_ == Status::unknown || status_ == Status::writing) {
      first = status_ == Status::writing;
      status_ = Status::failed;
      if (!error_) error_ = std::move(error);
      if (failure_ == Failure::none) failure_ = kind;
    }
    changed_.notify_all();
  }
  if (first && onFailed) onFailed();
}

void MovieWriter::stopPipeline() { gst_element_set_state(pipeline_, GST_STATE_NULL); }

GstBusSyncReply MovieWriter::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<MovieWriter*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      const std::optional<std::string> text =
          error && error->message ? std::optional<std::string>(repairUtf8(error->message)) : std::nullopt;
      log::warning(self->file_.string() + ": " + text.value_or("writer error") +
                   (debug ? " (" + repairUtf8(debug) + ")" : std::string()));
      self->fail(text, failureOf(error, debug));
      if (error) g_error_free(error);
      g_free(debug);
      break;
    }
    case GST_MESSAGE_EOS: {
      std::lock_guard lock(self->mutex_);
      self->ended_ = true;
      self->changed_.notify_all();
      break;
    }
    default:
      break;
  }
  // Nobody reads the bus: messages that are kept would pile up for the
  // whole recording.
  return dropBusMessage(message);
}

}  // namespace fv
