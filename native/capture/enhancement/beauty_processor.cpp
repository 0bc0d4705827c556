/*
 * Turns BGRA camera frames into enhanced frames: each frame is searched for faces by a landmark
 * model, the largest face's box, eyes, lips and cheek contour become the kernel's parameter
 * vectors, those vectors are smoothed against the previous frame's, and BeautyRenderer draws the
 * result. The renderer and the model are built asynchronously on two process-wide serial queues.
 * ready() starts that preparation on its first call and returns false until both jobs finish, then
 * takes ownership of both parts or rethrows the first failure once. change() and forget() drop the
 * smoothing history, and frames the settings do not apply to pass through unchanged.
 */
#include "beauty_processor.hpp"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "native/capture/enhancement/beauty_error.hpp"
#include "native/capture/enhancement/beauty_renderer.hpp"
#include "native/capture/enhancement/effects_kernel.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/serial_queue.hpp"

namespace fv {
namespace {

using vision::Face;
using vision::PointF;

// The threads every processor's preparation runs on: the kernel's build and
// the model's loading side by side. Never destroyed: a preparation may
// still run while the process exits.
SerialQueue& kernelQueue() {
  static auto* queue = new SerialQueue("folvane.enhancement.kernel");
  return *queue;
}
SerialQueue& modelQueue() {
  static auto* queue = new SerialQueue("folvane.enhancement.model");
  return *queue;
}

// The centre is the mean of the landmark points, or the fallback taken as fractions of the face
// box when there are none. The radii scale with the box: for a box with x 100, y 50, width 200 and
// height 100, the fallback {0.3, 0.4} gives centre (160, 90) and radii 0.19·200 = 38 and 0.12·100
// = 12.
BeautyVector feature(const std::vector<PointF>& points, PointF fallback, float radiusX, float radiusY,
                     const vision::BoxF& face) {
  PointF centre{face.x + fallback.x * face.width, face.y + fallback.y * face.height};
  if (!points.empty()) {
    centre = {0, 0};
    for (const PointF& p : points) {
      centre.x += p.x;
      centre.y += p.y;
    }
    centre.x /= float(points.size());
    centre.y /= float(points.size());
  }
  return {centre.x, centre.y, radiusX * face.width, radiusY * face.height};
}

// Accepts only frames with a buffer and parseable caps in BGRA or BGRx, which the renderer and the
// BgraView read directly.
bool isBgraFrame(const Sample& frame) {
  GstVideoInfo info;
  if (!frame.buffer() || !frame.caps() || !gst_video_info_from_caps(&info, frame.caps())) return false;
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  return format == GST_VIDEO_FORMAT_BGRA || format == GST_VIDEO_FORMAT_BGRx;
}

}  // namespace

std::optional<std::size_t> largestFace(const std::vector<Face>& faces) {
  if (faces.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < faces.size(); ++i)
    if (faces[i].box.area() > faces[best].box.area()) best = i;
  return best;
}

// Layout: 0 is the frame size with smoothing and slim, 1 the face box, 2 and 3 the eyes, 4 the
// lips, 5 holds front, 1, the cheek count and left, and 6 holds right. Up to kMaxCheeks cheek
// vectors follow.
BeautyParameters geometry(const Face& face, float width, float height, const BeautySettings& settings) {
  const vision::BoxF& f = face.box;
  BeautyParameters p;
  p.reserve(std::size_t(kMaxBeautyVectors));
  p.push_back({width, height, settings.smoothing, settings.slim});
  p.push_back({f.x, f.y, f.width, f.height});
  p.push_back(feature(face.leftEye(), {0.3f, 0.4f}, 0.19f, 0.12f, f));
  p.push_back(feature(face.rightEye(), {0.7f, 0.4f}, 0.19f, 0.12f, f));
  p.push_back(feature(face.outerLips(), {0.5f, 0.76f}, 0.27f, 0.13f, f));
  p.push_back({settings.front, 1, 0, settings.left});
  p.push_back({settings.right, 0, 0, 0});

  // A face turned by 0.65 rad or more keeps its cheeks where they are.
  const float turn = std::max(0.0f, 1.0f - std::fabs(face.yaw) / 0.65f);
  // Sizes of at least a pixel: positions are divided by them.
  const float faceW = std::max(f.width, 1.0f), faceH = std::max(f.height, 1.0f);
  const std::vector<PointF> contour = face.contour();
  int cheeks = 0;
  // Takes every second contour point, keeping at most kMaxCheeks.
  for (std::size_t i = 0; i < contour.size() && cheeks < kMaxCheeks; i += 2) {
    const PointF point = contour[i];
    const float rx = (point.x - f.x) / faceW, ry = (point.y - f.y) / faceH;
    // A cheek is a point more than 0.23 of the box width from its centre line, lying between 0.28
    // and 0.86 of its height.
    if (!(std::fabs(rx - 0.5f) > 0.23f && ry > 0.28f && ry < 0.86f)) continue;
    const float side = rx < 0.5f ? -1.0f : 1.0f;
    // The shift is negative on the left side, so subtracting it moves each point toward the
    // middle. With width 200, slim 1 and no turn, a left point moves 7 px right.
    const float shift = turn * side * f.width * 0.035f * settings.slim;
    p.push_back({point.x - shift, point.y, shift, 0.24f * f.width});
    ++cheeks;
  }
  // The renderer learns the number of cheek vectors from this slot.
  p[5].z = float(cheeks);
  return p;
}

// Blending is skipped when there is no history, when the vector count differs (for example a
// changed cheek count), or when the face box moved by half its width or more; the negated test
// also skips on NaN.
BeautyParameters blended(const std::optional<BeautyParameters>& old, BeautyParameters fresh) {
  if (!old || old->size() != fresh.size() || fresh.size() < 2) return fresh;
  if (!(std::fabs((*old)[1].x - fresh[1].x) < 0.5f * fresh[1].z)) return fresh;
  for (std::size_t i = 1; i < fresh.size(); ++i) {
    // Settings vectors 5 and 6, like 0, are taken fresh. For the others, an old x of 100 and a
    // fresh x of 110 blend to 106.5.
    if (i == 5 || i == 6) continue;
    const BeautyVector o = (*old)[i];
    BeautyVector& n = fresh[i];
    n = {0.65f * n.x + 0.35f * o.x, 0.65f * n.y + 0.35f * o.y, 0.65f * n.z + 0.35f * o.z, 0.65f * n.w + 0.35f * o.w};
  }
  return fresh;
}

// Shared by the processor and its preparation jobs, which may outlive it.
struct BeautyProcessor::Preparation {
  std::mutex lock;
  // Counts the two jobs that have not finished; ready() takes the parts only once it reaches 0.
  int running = 2;
  std::unique_ptr<vision::FaceLandmarks> faces;
  std::unique_ptr<BeautyRenderer> renderer;
  std::exception_ptr kernelFailure, modelFailure;
};

BeautyProcessor::BeautyProcessor() : BeautyProcessor(Options{}) {}
BeautyProcessor::BeautyProcessor(Options options) : options_(std::move(options)) {}
BeautyProcessor::~BeautyProcessor() = default;

void BeautyProcessor::change(const BeautySettings& changed) {
  settings = changed;
  // History is dropped, and clearing the failure lets the next ready() try preparation again.
  oldParameters.reset();
  preparationFailed_ = false;
}

void BeautyProcessor::forget() {
  oldParameters.reset();
  // Also resets the landmark model's state when the model exists.
  if (faces_) faces_->reset();
}

bool BeautyProcessor::ready() {
  if (prepared()) return true;
  if (preparationFailed_) return false;
  if (!preparation_) {
    auto preparation = std::make_shared<Preparation>();
    preparation_ = preparation;
    // A job that makes one part and leaves it, or its failure, in the preparation.
    auto job = [preparation](auto make, auto Preparation::*part, std::exception_ptr Preparation::*failed,
                             const char* what) {
      return [=] {
        decltype(make()) made;
        std::exception_ptr failure;
        try {
          made = make();
        } catch (const std::exception& e) {
          log::warning(std::string("camera enhancement: ") + what + ": " + e.what());
          failure = std::current_exception();
        }
        // Part, failure and count change under the lock, so that ready() sees them together.
        std::lock_guard guard(preparation->lock);
        (*preparation).*part = std::move(made);
        (*preparation).*failed = failure;
        --preparation->running;
      };
    };
    kernelQueue().async(job([] { return std::make_unique<BeautyRenderer>(); }, &Preparation::renderer,
                            &Preparation::kernelFailure, "no renderer"));
    modelQueue().async(job([model = options_.shapeModel] { return std::make_unique<vision::FaceLandmarks>(model); },
                           &Preparation::faces, &Preparation::modelFailure, "no face model"));
    return false;
  }
  std::unique_lock guard(preparation_->lock);
  if (preparation_->running > 0) return false;
  // Moving the preparation out means its result is taken only once; later calls return through
  // prepared() or preparationFailed_.
  std::shared_ptr<Preparation> finished = std::move(preparation_);
  if (finished->kernelFailure || finished->modelFailure) {
    // Until change() clears this flag, ready() returns false without preparing again.
    preparationFailed_ = true;
    // The compute device's failure first: without it nothing can be drawn.
    std::exception_ptr failure = finished->kernelFailure ? finished->kernelFailure : finished->modelFailure;
    guard.unlock();
    std::rethrow_exception(failure);
  }
  faces_ = std::move(finished->faces);
  renderer_ = std::move(finished->renderer);
  return true;
}

Sample BeautyProcessor::process(const Sample& frame) {
  // Frames the settings don't apply to pass through, and the history is dropped so that later
  // frames start fresh.
  if (!settings.applies() || !isBgraFrame(frame)) {
    forget();
    return frame;
  }
  // Frames pass through unchanged while preparation runs; a preparation failure is thrown here
  // once.
  if (!ready()) return frame;

  GstVideoInfo info;
  gst_video_info_from_caps(&info, frame.caps());
  const int width = int(GST_VIDEO_INFO_WIDTH(&info)), height = int(GST_VIDEO_INFO_HEIGHT(&info));
  std::vector<Face> faces;
  {
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, frame.buffer(), GST_MAP_READ)) throw beautyError("纹理转换失败");
    const vision::BgraView view{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)), width, height,
                                GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0)};
    // The frame is unmapped on every path before the analysis's exception leaves.
    try {
      faces = faces_->analyze(view);
    } catch (...) {
      gst_video_frame_unmap(&mapped);
      throw;
    }
    gst_video_frame_unmap(&mapped);
  }
  const std::optional<std::size_t> chosen = largestFace(faces);
  if (!chosen) {
    // Dropping the history keeps the next face from being blended with a stale one.
    oldParameters.reset();
    return frame;
  }
  BeautyParameters parameters = blended(oldParameters, geometry(faces[*chosen], float(width), float(height), settings));
  oldParameters = parameters;

  BufferPtr output = renderer_->render(frame, parameters);
  // The rendered buffer takes the input's flags and timestamps.
  gst_buffer_copy_into(output.get(), frame.buffer(), GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS),
                       0, gsize(-1));
  if (!frame.caps()) throw beautyError("视频格式创建失败");
  // The sample adopts the rendered buffer and a new reference to the input's caps, and keeps the
  // input's timing.
  Sample enhanced = Sample::adopt(frame.kind(), output.release(), gst_caps_ref(frame.caps()), frame.timing());
  if (enhanced.empty()) throw beautyError("视频帧创建失败");
  return enhanced;
}

}  // namespace fv
