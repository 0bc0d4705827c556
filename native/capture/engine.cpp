#include "engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "native/capture/recording_quality.hpp"
#include "native/common/probe_error.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

std::optional<CaptureFormat> chooseCameraFormat(const std::vector<CaptureFormat>& formats, int quality) {
  const int limit = RecordingQuality::longEdge(quality);
  std::optional<CaptureFormat> best;
  std::int64_t bestArea = 0;
  for (const CaptureFormat& format : formats) {
    if (std::max(format.width(), format.height()) > limit) continue;
    const auto& rates = format.frameRates();
    if (std::none_of(rates.begin(), rates.end(), [](const FrameRateRange& r) { return r.admits(Engine::kCameraFrameRate); }))
      continue;
    const std::int64_t area = std::int64_t(format.width()) * format.height();
    // Only a strictly larger area replaces the choice: the first of equals wins.
    if (!best || area > bestArea) {
      best = format;
      bestArea = area;
    }
  }
  return best;
}

Engine::Engine()
    : queue_(std::make_unique<SerialQueue>("folvane.capture.samples")),
      setupQueue_(std::make_unique<SerialQueue>("folvane.capture.capture")),
      enhancement_(*queue_,
                   [this](EnhancementStage::Result result) {
                     // A failed frame goes nowhere, recording or not.
                     if (result.error) {
                       try {
                         std::rethrow_exception(result.error);
                       } catch (const std::exception& e) {
                         fail(e);
                       }
                       return;
                     }
                     cameraFrameReady(result.raw, result.processed);
                   }),
      streamQueue_(std::make_unique<SerialQueue>("folvane.capture.stream")) {}

Engine::~Engine() {
  // In this order: no observer hands over any more; a stream start or stop
  // under way is done and the screen delivers nothing new; set-up work
  // already queued (a session start, say) is done; the session delivers
  // nothing new; the timer is off; what was delivered runs; then the queues'
  // threads are gone.
  // Each queue finishes while this engine still holds it: a block that
  // runs during the drain may reach it (fail() does).
  observers_.clear();
  streamQueue_->finish();
  if (stream_) stream_->stop();
  setupQueue_->finish();
  session_.stopRunning();
  queue_->sync([this] { cancelPacing(); });
  // The frame being enhanced comes back to the sample queue, which then
  // drains; what it hands the stage afterwards is dropped.
  enhancement_.finish();
  queue_->finish();
  // The movies before the queues: a writer's failure reaches fail(), which
  // hands it to the sample queue (where, finished, it runs no more).
  screenFile.reset();
  cameraFile.reset();
  streamQueue_.reset();
  setupQueue_.reset();
  queue_.reset();
}

void Engine::configureDevices() {
  if (configured_) return;
  struct Wanted {
    bool enabled;
    MediaType type;
    const std::string& id;
  };
  for (const Wanted& wanted : {Wanted{cameraEnabled, MediaType::video, cameraID},
                               Wanted{microphoneEnabled, MediaType::audio, microphoneID}}) {
    if (!wanted.enabled) continue;
    const std::optional<CaptureDevice> device = findCaptureDevice(wanted.type, wanted.id);
    if (!device || !device->connected()) throw ProbeError("device_missing");

    auto input = std::make_shared<CaptureDeviceInput>(*device);
    if (!session_.canAddInput(*input)) throw ProbeError("device_unavailable");
    session_.addInput(input);

    if (wanted.type == MediaType::audio) {
      metadata["microphone"] = device->localizedName();
    } else {
      auto format = chooseCameraFormat(device->formats(), quality);
      if (!format) throw ProbeError("camera_quality_unsupported");
      input->setActiveFormat(std::move(*format), kCameraFrameRate);
      metadata["cameraDevice"] = device->localizedName();
    }
    if (!session_.canAddOutput(wanted.type)) throw ProbeError("device_unavailable");
    if (wanted.type == MediaType::video) {
      session_.addOutput(MediaType::video, *queue_, [this](const Sample& frame) { cameraOutput(frame); });
    } else {
      session_.addOutput(MediaType::audio, *queue_, [this](const Sample& buffer) { microphoneOutput(buffer); });
    }
  }
  configured_ = true;
  installObservers();
}

void Engine::installObservers() {
  // A runtime error of this engine's session.
  observers_.push_back(CaptureEvents::subscribe([this](const CaptureEvent& event) {
    if (event.type != CaptureEvent::Type::sessionError || event.session != session_.id()) return;
    std::string text = event.error.empty() ? "device_unavailable" : event.error;
    queue_->async([this, text] {
      if (recording) fail(text);
    });
  }));
  // Any device gone; it matters when it is one of the session's.
  observers_.push_back(CaptureEvents::subscribe([this](const CaptureEvent& event) {
    if (event.type != CaptureEvent::Type::deviceRemoved || !event.device) return;
    queue_->async([this, id = event.device->uniqueID()] {
      if (recording && session_.hasDevice(id)) fail("device_missing");
    });
  }));
}

std::unique_ptr<VideoFile> Engine::reportingFailures(std::unique_ptr<VideoFile> file) {
  file->onFailure = [this](const std::string& text) { fail(text); };
  return file;
}

void Engine::fail(const std::exception& error) { fail(std::string(error.what())); }

void Engine::fail(const std::string& description) {
  if (!queue_->isCurrent()) {
    queue_->async([this, description] { fail(description); });
    return;
  }
  if (fatalError) return;
  log::warning("the capture engine failed: " + description);
  fatalError = description;
  recording = false;
  postMain([this, alive = std::weak_ptr<bool>(alive_), description] {
    if (alive.expired()) return;
    if (onFailure) onFailure(description);
  });
}

// ---- start (main thread) ------------------------------------------------------

namespace {

Json pair(int a, int b) { return Json::array({a, b}); }

}  // namespace

Task<void> Engine::start(std::uint32_t displayID, Rect rectangle, int outputWidth, int outputHeight) {
  // 1. The devices of the session are still there.
  for (const auto& input : session_.inputs())
    if (!input->device().connected()) throw ProbeError("device_missing");

  // 2. What can be recorded now.
  auto readContent = []() -> std::pair<ShareableContent, std::optional<std::string>> {
    try {
      return {shareableContent(), std::nullopt};
    } catch (const std::exception& e) {
      return {ShareableContent{}, std::string(e.what())};
    }
  };
  auto read = co_await streamQueue_->run(readContent);
  if (read.second) throw ProbeError(*read.second);
  const ShareableContent& content = read.first;
  if (stopRequested_) throw ProbeError(kStartInterrupted);

  // 3, 4. The display, and this process's windows kept out of it.
  auto display = std::find_if(content.displays.begin(), content.displays.end(),
                              [&](const ShareableDisplay& d) { return d.displayNumber == displayID; });
  if (display == content.displays.end()) throw ProbeError("display_missing");
  if (!content.ownWindowsExcludable) throw ProbeError(kOwnWindowsNotExcludable);

  // 5. The stream, not capturing yet.
  ScreenStreamConfig config;
  config.displayNumber = displayID;
  config.sourceRect = rectangle;
  config.outputWidth = outputWidth;
  config.outputHeight = outputHeight;
  config.showsCursor = true;
  auto stream = std::make_shared<ScreenStream>();
  stream_ = stream;

  // 6. The session folder, where there is room for a take.
  if (const auto room = roomIn(outputFolder); room && *room < kMinimumRoom) throw ProbeError(kDiskFull);
  startedAt_ = std::chrono::system_clock::now();
  directory = createSessionFolder(outputFolder, startedAt_);
  folder_ = FolderIdentity::of(*directory);

  // 7. The camera, if the session has one.
  std::optional<VideoSize> cameraSize;
  if (auto format = session_.cameraFormat()) cameraSize = VideoSize{format->width(), format->height()};

  // 8, 9. The movies.
  screenFile =
      reportingFailures(std::make_unique<VideoFile>(*directory, "screen", outputWidth, outputHeight, microphoneEnabled));
  if (cameraSize)
    cameraFile = reportingFailures(std::make_unique<VideoFile>(*directory, "camera", cameraSize->width,
                                                               cameraSize->height, microphoneEnabled));

  // 10. The sample log; a failure from before this recording is forgotten.
  log_.open(*directory / "samples.jsonl");
  queue_->sync([this] {
    fatalError.reset();
    seedFrame_.reset();
    seeding_ = true;
  });

  // 11. The summary so far.
  metadata["os"] = operatingSystemVersion();
  metadata["architecture"] = machineArchitecture();
  const Size points = display->pointSize();
  metadata["displayLogicalSize"] = pair(int(points.width), int(points.height));
  metadata["cgDisplayReportedSize"] = pair(display->pixelWidth, display->pixelHeight);
  if (display->modePixels) {
    const int scale = std::max(1, display->scale);
    metadata["displayModeSize"] = pair(display->modePixels->width / scale, display->modePixels->height / scale);
    metadata["displayModePixelSize"] = pair(display->modePixels->width, display->modePixels->height);
  }
  metadata["sourceRectPoints"] = Json::array({rectangle.x, rectangle.y, rectangle.width, rectangle.height});
  metadata["outputPixels"] = pair(outputWidth, outputHeight);
  metadata["cameraOutputPixels"] = cameraSize ? pair(cameraSize->width, cameraSize->height) : Json::array();
  metadata["excludedApplicationPID"] = int(::getpid());
  metadata["framework"] = "GTK 3 + xcb + GStreamer";
  metadata["startedAt"] = utcTimestamp(std::chrono::system_clock::now());
  metadata["state"] = "preparing";
  if (int error = 0; !writeSessionSummary(*directory, metadata, &error)) {
    // Not even the summary fits: refuse now, not a moment after announcing
    // the take, and leave no folder with nothing in it.
    log_.close();
    screenFile.reset();
    cameraFile.reset();
    std::error_code ignored;
    std::filesystem::remove_all(*directory, ignored);
    directory.reset();
    folder_.reset();
    throw ProbeError(writeFailureText(error));
  }

  // 12. The screen capture. (Blocks handed to co_await are named: GCC 12
  // destroys the captures of a temporary lambda there twice.)
  auto startCapture = [this, stream, config]() -> std::optional<std::string> {
    try {
      stream->start(
          config, *queue_, [this](const Sample& frame) { screenOutput(frame); },
          [this](const std::string& error) { fail(error); });
    } catch (const ScreenStreamError& e) {
      if (e.reason() != ScreenStreamError::Reason::ownWindowsNotExcludable) return std::string(e.what());
      log::info(std::string("capture: ") + e.what());
      return std::string(kOwnWindowsNotExcludable);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  };
  if (auto error = co_await streamQueue_->run(startCapture)) throw ProbeError(*error);
  // A stop that began meanwhile stops this stream after its start and
  // finishes the folder; the recording must not begin behind it.
  if (stopRequested_) throw ProbeError(kStartInterrupted);

  // 13. The timeline, the pacer and the timer, in one piece; not when the
  // recording already failed while the capture started.
  std::optional<std::string> failure = queue_->sync([this]() -> std::optional<std::string> {
    seeding_ = false;
    if (fatalError) {
      seedFrame_.reset();
      return fatalError;
    }
    epoch = MediaTime::nanos(hostNow());
    pauseClock = RecordingPauseClock{};
    pacer_ = ScreenFramePacer{};
    cameraDropsAtStart_ = cameraFramesDropped();
    recording = true;
    timelineStarted_ = true;
    if (seedFrame_) {
      acceptScreenFrameAt(*seedFrame_, MediaTime::zero());
      seedFrame_.reset();
    }
    startPacing();
    return std::nullopt;
  });
  if (failure) throw ProbeError(*failure);
}

// ---- stop (main thread) -------------------------------------------------------

Task<std::string> Engine::stop() {
  if (stopState_ == StopState::done) co_return stopText_;
  if (stopState_ == StopState::running) {
    Completion<std::string> done;
    stopWaiters_.push_back(done);
    co_return co_await done;
  }
  stopState_ = StopState::running;
  stopRequested_ = true;
  std::string text = co_await stopOnce();
  stopText_ = text;
  stopState_ = StopState::done;
  for (auto& waiter : stopWaiters_) waiter.resolve(text);
  stopWaiters_.clear();
  co_return text;
}

Task<void> Engine::awaitFirstPictures() {
  const Nanos deadline = hostNow() + kFirstPictureWait;
  auto waiting = [this] {
    if (!recording || pauseClock.isPaused) return false;
    return (screenFile && !pacer_.latest) || (cameraFile && cameraFile->videoFrames() == 0);
  };
  while (hostNow() < deadline && queue_->sync(waiting)) co_await sleepFor(hostClock(), 10 * kNanosPerMilli);
}

std::optional<std::string> Engine::keepSessionFolder() {
  if (!folder_ || folder_->stands()) return std::nullopt;
  try {
    const std::filesystem::path remade = remakeSessionFolder(*directory, fallbackFolder, startedAt_);
    log::warning("the session folder " + directory->string() + " was gone; what was recorded is saved in " +
                 remade.string());
    const bool same = remade == *directory;
    directory = remade;
    folder_ = FolderIdentity::of(remade);
    return same ? kFolderGone : kFolderGoneSavedInFallback;
  } catch (const std::exception& e) {
    log::warning("the session folder " + directory->string() + " was gone and cannot be made again: " + e.what());
    return kFolderGoneNothingSaved;
  }
}

Task<std::string> Engine::stopOnce() {
  // 0. A stop right after the start still keeps the movies' first pictures.
  co_await awaitFirstPictures();

  // 1. The sample path lets go: no tick, frame or log line touches the
  // movies, the pacer or the log after this block.
  const double recorded = queue_->sync([this] {
    cancelPacing();
    seeding_ = false;
    const MediaTime end = timelineNow();
    if (recording) {
      // A take paused before its first picture shows the screen of its pause.
      if (!pacer_.latest && seedFrame_) acceptScreenFrameAt(*seedFrame_, end);
      // The picture that came is in the movie, however short the take.
      MediaTime until = end;
      if (pacer_.latest && screenFile && screenFile->videoFrames() == 0)
        until = later(end, ScreenFramePacer::slotTime(pacer_.nextIndex + 1));
      try {
        pacer_.flush(until, [this](const Sample& paced) { emitScreenFrame(paced); });
      } catch (const std::exception& e) {
        fail(e);
      }
      cameraDrops_ = cameraFramesDropped() - cameraDropsAtStart_;
    }
    seedFrame_.reset();
    recording = false;
    return timelineStarted_ && end.numeric() ? end.seconds() : 0.0;
  });

  // 2. The screen capture.
  if (stream_) {
    auto stopCapture = [stream = stream_] { stream->stop(); };
    co_await streamQueue_->run(stopCapture);
    stream_.reset();
  }

  // 3. Nothing was made.
  if (!directory) co_return std::string();
  // A folder removed under the take is made again, and what was recorded
  // goes there; the take's failure says where it went.
  if (const std::optional<std::string> gone = keepSessionFolder())
    queue_->sync([&] {
      if (!fatalError || *fatalError == kFolderGone) fatalError = *gone;
    });

  // 4, 5. The movies, the screen first.
  // (Not as conditional expressions: GCC 12 destroys a co_await's result
  // there twice.)
  std::string screenResult = "无屏幕文件";
  if (screenFile) screenResult = co_await screenFile->finish(*directory);
  std::string cameraResult = "not-requested";
  if (cameraFile) cameraResult = co_await cameraFile->finish(*directory);

  // 6. The summary.
  if (screenFile)
    metadata["screen"] = screenFile->summary();
  else
    metadata.erase("screen");
  metadata["screenRepeatedFrames"] = pacer_.repeatedFrames;
  metadata["screenFrameRatePolicy"] = kFrameRatePolicy;
  metadata["recordingElapsed"] = recorded;
  if (cameraFile) {
    metadata["camera"] = cameraFile->summary();
    // Frames the camera gave while the sample queue was too busy to take them.
    metadata["camera"]["droppedFrames"] = cameraDrops_;
  } else {
    metadata.erase("camera");
  }
  metadata["saveResults"] = Json{{"screen", screenResult}, {"camera", cameraResult}};
  const std::optional<std::string> fatal = queue_->sync([this] { return fatalError; });
  metadata["fatalError"] = fatal ? Json(*fatal) : Json(nullptr);
  const bool saved = screenResult == "saved" && (cameraResult == "saved" || cameraResult == "not-requested");
  metadata["state"] = saved ? "saved" : "partial-or-failed";
  metadata["finishedAt"] = utcTimestamp(std::chrono::system_clock::now());

  // 7, 8.
  writeSessionSummary(*directory, metadata);
  log_.close(*directory / "samples.jsonl");
  co_return metadata["state"].get<std::string>();
}

}  // namespace fv
