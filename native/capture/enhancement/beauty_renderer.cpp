/*
 * Copies a BGRA camera frame into a pooled output buffer, then runs two OpenCL kernels over the
 * part of it that the parameters can change. changedBox turns the parameter vectors into that
 * pixel box. render grows the box by a margin into the rectangle that the load kernel converts
 * into the work buffer, and the effects kernel then writes the box into the output through the
 * mapped host memory. render calls setup for each frame's size before it takes a buffer from the
 * pool. Every compute failure ends as a BeautyError.
 */
#include "beauty_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "native/capture/enhancement/beauty_error.hpp"
#include "native/capture/enhancement/effects_kernel.hpp"
#include "platform/media/media.hpp"
#include "platform/runtime/log.hpp"

namespace fv {
namespace {

// Union of axis-aligned ellipse extents; it starts inverted at ±infinity, so it is empty until the
// first add.
struct Bounds {
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  void add(double cx, double cy, double rx, double ry) {
    minX = std::min(minX, cx - rx);
    maxX = std::max(maxX, cx + rx);
    minY = std::min(minY, cy - ry);
    maxY = std::max(maxY, cy + ry);
  }
  // Written as a negation so that NaN bounds also count as empty.
  bool empty() const { return !(minX <= maxX && minY <= maxY); }
};

// Floors the low edges and ceils the high ones before clamping to the frame, so a fractional bound
// keeps the pixel it touches; e.g. (523, 232.5, 757, 487.5) in 1280 × 720 gives {523, 232, 234,
// 256}. A box wholly off the frame comes back empty.
PixelBox clampedBox(double x0, double y0, double x1, double y1, int width, int height) {
  const int left = int(std::clamp(std::floor(x0), 0.0, double(width)));
  const int top = int(std::clamp(std::floor(y0), 0.0, double(height)));
  const int right = int(std::clamp(std::ceil(x1), 0.0, double(width)));
  const int bottom = int(std::clamp(std::ceil(y1), 0.0, double(height)));
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// The count in p[5].z, cut to kMaxCheeks and to the vectors actually present after the seventh;
// e.g. z = 3 with nine vectors gives 2. Zero, negative and NaN counts give 0.
int cheekCount(const BeautyParameters& p) {
  const float z = p[5].z;
  if (!(z > 0)) return 0;
  return std::min({int(z), kMaxCheeks, int(p.size()) - 7});
}

// Sum of the absolute horizontal shifts: the farthest any pixel's sample position can move, used
// to widen boxes sideways.
float cheekShifts(const BeautyParameters& p) {
  float sum = 0;
  for (int i = 0; i < cheekCount(p); ++i) sum += std::fabs(p[std::size_t(7 + i)].z);
  return sum;
}

// Both need p[5].y (a face) to be positive; light is on if any of the front, left or right
// strengths is.
bool smoothingOn(const BeautyParameters& p) { return p[5].y > 0 && p[0].z > 0; }
bool lightOn(const BeautyParameters& p) { return p[5].y > 0 && (p[5].x > 0 || p[5].w > 0 || p[6].x > 0); }
// Spacing of the smoothing taps in pixels: face width / 100, at least 1, so a 300-pixel face
// spaces its taps 3 apart.
float smoothingStep(const BeautyParameters& p) { return std::max(1.0f, p[1].z / 100.0f); }

// Maps a video frame for as long as it lives.
class MappedFrame {
 public:
  // Whether the map succeeded is kept, so the destructor unmaps only what was mapped; callers test
  // it through operator bool.
  MappedFrame(const GstVideoInfo& info, GstBuffer* buffer, GstMapFlags flags)
      : mapped_(gst_video_frame_map(&frame_, const_cast<GstVideoInfo*>(&info), buffer, flags)) {}
  ~MappedFrame() {
    if (mapped_) gst_video_frame_unmap(&frame_);
  }
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;
  explicit operator bool() const { return mapped_; }
  std::uint8_t* data() { return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, 0)); }
  int stride() const { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0); }

 private:
  GstVideoFrame frame_{};
  bool mapped_;
};

// Logs the compute layer's message but throws only the short text.
[[noreturn]] void failWith(const char* text, const gpu::ComputeError& cause) {
  log::warning(std::string("camera enhancement: ") + text + " (" + cause.what() + ")");
  throw beautyError(text);
}

}  // namespace

// Fewer than seven vectors or a non-positive frame gives an empty box. The smoothing and light
// ellipses use the kernel's centres and radii, the light one scaled by 1.05 because its fade ends
// there, and both widen along x by the cheek shifts. Only cheeks with a non-zero shift add a disc.
// E.g. light alone on a 200-pixel face at (640, 360) spans x 524.5..755.5 and y 234..486, widened
// to {523, 232, 234, 256}.
PixelBox changedBox(const BeautyParameters& p, int width, int height) {
  if (p.size() < 7 || width <= 0 || height <= 0) return {};
  const float shifts = cheekShifts(p);
  const BeautyVector f = p[1];
  const double faceW = std::max(f.z, 1.0f), faceH = std::max(f.w, 1.0f);
  Bounds b;
  if (smoothingOn(p))
    b.add(f.x + f.z * 0.5, f.y + f.w * 0.48, std::max(f.z * 0.48, 1.0) + shifts, std::max(f.w * 0.52, 1.0));
  if (lightOn(p)) b.add(f.x + f.z * 0.5, f.y + f.w * 0.5, 1.05 * 0.55 * faceW + shifts, 1.05 * 0.60 * faceH);
  for (int i = 0; i < cheekCount(p); ++i) {
    const BeautyVector c = p[std::size_t(7 + i)];
    const double r = std::max(c.w, 1.0f);
    if (c.z != 0) b.add(c.x, c.y, r, r);
  }
  if (b.empty()) return {};
  // An infinite or NaN extent cannot be clamped meaningfully, so the whole frame is taken as
  // changed.
  if (!std::isfinite(b.minX + b.maxX + b.minY + b.maxY)) return {0, 0, width, height};
  // Pixel g has its centre at g + 0.5; one more pixel each side for rounding.
  return clampedBox(b.minX - 1.5, b.minY - 1.5, b.maxX + 1.5, b.maxY + 1.5, width, height);
}

// The device comes first because the queue, program and kernels are all made from it; each stage
// has its own catch, so the error names the stage that stopped.
BeautyRenderer::BeautyRenderer() {
  initMedia();
  try {
    device_ = gpu::Device::shared();
    queue_ = std::make_unique<gpu::Queue>(device_);
  } catch (const gpu::ComputeError& e) {
    failWith("OpenCL 不可用", e);
  }
  try {
    program_ = gpu::Program::shared(device_, kEffectsSource, kEffectsBuildOptions);
  } catch (const gpu::ComputeError& e) {
    // A build failure is logged and thrown with the compute layer's own message instead of going
    // through failWith.
    log::warning(std::string("camera enhancement: the kernel does not build (") + e.what() + ")");
    throw beautyError(e.what());
  }
  try {
    effects_ = std::make_unique<gpu::Kernel>(program_, kEffectsKernel);
    load_ = std::make_unique<gpu::Kernel>(program_, kEffectsLoadKernel);
  } catch (const gpu::ComputeError& e) {
    // Only a missing kernel gets the short fixed text; any other kernel error is thrown with its
    // message.
    if (e.kind == gpu::ComputeError::Kind::noKernel) failWith("着色器缺失", e);
    throw beautyError(e.what());
  }
}

BeautyRenderer::~BeautyRenderer() {
  // Deactivated before its reference is dropped, so the pool releases its free buffers.
  if (pool_) {
    gst_buffer_pool_set_active(pool_, FALSE);
    gst_object_unref(pool_);
  }
}

void BeautyRenderer::setup(int width, int height) {
  // The same size with a live pool keeps the pool and its buffers.
  if (width == width_ && height == height_ && pool_) return;
  GstVideoInfo info;
  if (width <= 0 || height <= 0 || !gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, guint(width), guint(height)))
    throw beautyError("缓冲池创建失败");
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  GstCaps* caps = gst_video_info_to_caps(&info);
  // At least two buffers are preallocated; a maximum of 0 lets a GStreamer pool grow without
  // limit.
  gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&info)), 2, 0);
  gst_caps_unref(caps);
  // Buffers over host memory: aligned as compute drivers like it.
  GstAllocationParams params;
  gst_allocation_params_init(&params);
  // GStreamer's align field is a mask: 127 asks for memory aligned to 128 bytes.
  params.align = 127;
  gst_buffer_pool_config_set_allocator(config, nullptr, &params);
  // On failure only the new pool is dropped, and width_, height_ and pool_ stay as they were.
  if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
    gst_object_unref(pool);
    log::warning("camera enhancement: no buffer pool for " + std::to_string(width) + "x" + std::to_string(height));
    throw beautyError("缓冲池创建失败");
  }
  if (pool_) {
    // Buffers still out are freed when they come back.
    gst_buffer_pool_set_active(pool_, FALSE);
    gst_object_unref(pool_);
  }
  pool_ = pool;
  width_ = width;
  height_ = height;
}

// Validates the caps, sizes the pool and copies the whole input into the output, so untouched
// pixels match exactly; the kernels then overwrite only the changed box.
BufferPtr BeautyRenderer::render(const Sample& input, const BeautyParameters& parameters) {
  GstVideoInfo info;
  // Only a single plane of four-byte pixels is handled; anything else throws before the pool is
  // touched.
  if (!input.buffer() || !input.caps() || !gst_video_info_from_caps(&info, input.caps()) ||
      GST_VIDEO_INFO_N_PLANES(&info) != 1 || GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) != 4)
    throw beautyError("纹理转换失败");
  const int width = int(GST_VIDEO_INFO_WIDTH(&info)), height = int(GST_VIDEO_INFO_HEIGHT(&info));
  setup(width, height);

  GstBuffer* acquired = nullptr;
  if (!pool_ || gst_buffer_pool_acquire_buffer(pool_, &acquired, nullptr) != GST_FLOW_OK || !acquired)
    throw beautyError("像素缓冲区创建失败");
  // Owned from here on, so every throw below returns the buffer to the pool.
  BufferPtr output(acquired);
  GstVideoInfo outInfo;
  gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGRA, guint(width), guint(height));
  {
    MappedFrame in(info, input.buffer(), GST_MAP_READ);
    MappedFrame out(outInfo, output.get(), GST_MAP_WRITE);
    if (!in || !out || in.stride() % 4 != 0 || out.stride() % 4 != 0) throw beautyError("纹理转换失败");
    const std::size_t row = std::size_t(width) * 4;
    // Equal strides copy the frame in one call; otherwise the copy goes row by row, taking only
    // the width × 4 visible bytes of each row.
    if (in.stride() == out.stride()) {
      std::memcpy(out.data(), in.data(), std::size_t(in.stride()) * std::size_t(height));
    } else {
      for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + std::ptrdiff_t(y) * out.stride(), in.data() + std::ptrdiff_t(y) * in.stride(), row);
    }

    const PixelBox box = changedBox(parameters, width, height);
    // With nothing to draw, the output is the plain copy, still a buffer distinct from the input.
    if (box.empty()) return output;
    // The load rectangle must hold every pixel the effects can read for the box: cheek shifts move
    // samples sideways, smoothing taps reach two steps away, and 2 more pixels cover the bilinear
    // neighbour and rounding. E.g. smoothing on a 300-pixel face without cheeks gives 0 + ceil(6)
    // + 2 = 8.
    const int margin = int(std::ceil(cheekShifts(parameters))) +
                       (smoothingOn(parameters) ? int(std::ceil(2 * smoothingStep(parameters))) : 0) + 2;
    const PixelBox rect = clampedBox(box.x - margin, box.y - margin, box.x + box.width + margin,
                                     box.y + box.height + margin, width, height);

    // Passed by value as a single kernel argument, aligned to sixteen bytes like the cl_float4
    // values it holds.
    struct alignas(16) Packed {
      cl_float4 v[kMaxBeautyVectors];
    } packed{};
    // Cheeks past the count stay zero: the kernel reads all eight.
    const std::size_t used = std::min(parameters.size(), std::size_t(7 + cheekCount(parameters)));
    for (std::size_t i = 0; i < used; ++i)
      packed.v[i] = cl_float4{{parameters[i].x, parameters[i].y, parameters[i].z, parameters[i].w}};
    // rect is where the load kernel fills the work buffer; box is where the effects kernel writes.
    const cl_int4 rectArg{{rect.x, rect.y, rect.width, rect.height}};
    const cl_int4 boxArg{{box.x, box.y, box.width, box.height}};

    gpu::Buffer source, target;
    // Gone first: no command still reads or writes the frames once they
    // are unmapped, whichever way this ends.
    struct Drained {
      gpu::Queue& queue;
      ~Drained() { queue.drain(); }
    } drained{*queue_};
    // source and target wrap the mapped frames' memory, stride × height bytes each.
    try {
      source = gpu::Buffer::overHost(*device_, in.data(), std::size_t(in.stride()) * std::size_t(height),
                                     CL_MEM_READ_ONLY);
      // Read-write, so a device with memory of its own starts from the copy.
      target = gpu::Buffer::overHost(*device_, out.data(), std::size_t(out.stride()) * std::size_t(height),
                                     CL_MEM_READ_WRITE);
      // Three floats per rectangle pixel; e.g. a 250 × 270 rectangle needs 810000 bytes.
      const std::size_t workBytes = std::size_t(rect.width) * std::size_t(rect.height) * 3 * sizeof(float);
      if (work_.bytes() < workBytes) {
        // Releases the old work buffer before the larger one is allocated, so the two never exist
        // at once.
        work_ = gpu::Buffer();
        work_ = gpu::Buffer::onDevice(*device_, workBytes, CL_MEM_READ_WRITE);
      }
    } catch (const gpu::ComputeError& e) {
      failWith("纹理转换失败", e);
    }

    try {
      // Work groups are as wide as the kernel prefers, within its limit, and up to 8 rows tall;
      // e.g. a preferred multiple of 32 with a limit of 256 gives 32 × 8.
      const std::size_t wide = std::min(effects_->preferredMultiple(), effects_->maxWorkGroupSize());
      const std::array<std::size_t, 2> local{wide, std::clamp<std::size_t>(effects_->maxWorkGroupSize() / wide, 1, 8)};
      const cl_mem sourceMem = source.handle(), targetMem = target.handle(), workMem = work_.handle();
      load_->setArg(0, sourceMem);
      // Strides are passed as pixel counts, which is exact because both were checked to be
      // multiples of 4.
      load_->setArg(1, cl_int(in.stride() / 4));
      load_->setArg(2, workMem);
      load_->setArg(3, rectArg);
      // The load kernel runs first on the same queue, so the effects kernel sees the filled work
      // buffer.
      queue_->run(*load_, {std::size_t(rect.width), std::size_t(rect.height)}, local);
      effects_->setArg(0, workMem);
      effects_->setArg(1, rectArg);
      effects_->setArg(2, targetMem);
      effects_->setArg(3, cl_int(out.stride() / 4));
      effects_->setArg(4, boxArg);
      effects_->setArg(5, packed);
      // One work item per kEffectsLanes pixels across the box, rounded up so a partial last group
      // is still covered.
      queue_->run(*effects_, {(std::size_t(box.width) + kEffectsLanes - 1) / kEffectsLanes, std::size_t(box.height)},
                  local);
    } catch (const gpu::ComputeError& e) {
      failWith("GPU 命令创建失败", e);
    }

    try {
      // Waits for both kernels before the target is mapped; the second finish waits for the unmap.
      queue_->finish();
      // The results in the host's memory (a copy back on a device with its own).
      void* mapped = queue_->map(target, CL_MAP_READ);
      queue_->unmap(target, mapped);
      queue_->finish();
    } catch (const gpu::ComputeError& e) {
      // Only an incomplete run gets the short fixed text; other errors are logged and thrown with
      // their message.
      if (e.kind == gpu::ComputeError::Kind::incomplete) failWith("GPU 处理失败", e);
      log::warning(std::string("camera enhancement: the kernel failed (") + e.what() + ")");
      throw beautyError(e.what());
    }
  }
  return output;
}

}  // namespace fv
