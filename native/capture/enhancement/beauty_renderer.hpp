#pragma once
// The compute half of the camera enhancement: runs the kernel "effects" over
// one BGRA camera frame and returns a new frame of the same size. Used by one
// thread at a time (the engine's sample queue); each frame is done before the
// call returns.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <vector>

#include "native/capture/enhancement/beauty_parameters.hpp"
#include "platform/gpu/compute.hpp"
#include "platform/media/sample.hpp"

namespace fv {

struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(PixelBox, PixelBox) = default;
};

// The pixels of a width × height frame that the kernel can change for these
// parameters: the smoothing and light ellipses widened by the cheek shifts,
// and the cheek discs. Every other pixel comes out as it went in.
PixelBox changedBox(const BeautyParameters& parameters, int width, int height);

struct GstBufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;

class BeautyRenderer {
 public:
  // The process's compute device, the shared program, a queue and the two
  // kernels. Throws BeautyError: "OpenCL 不可用", "着色器缺失", or the name
  // of the OpenCL error (a failed build's log goes to the diagnostic log).
  BeautyRenderer();
  ~BeautyRenderer();
  BeautyRenderer(const BeautyRenderer&) = delete;
  BeautyRenderer& operator=(const BeautyRenderer&) = delete;

  // The output pool serves frames of this size from now on; a new size gets
  // a new pool. Throws BeautyError("缓冲池创建失败"), keeping the old size.
  void setup(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // A new frame of the input's size with the effects of `parameters`. The
  // input is BGRA (or BGRx) as its caps say. Throws BeautyError.
  BufferPtr render(const Sample& input, const BeautyParameters& parameters);

 private:
  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<gpu::Program> program_;
  std::unique_ptr<gpu::Queue> queue_;
  std::unique_ptr<gpu::Kernel> load_;
  std::unique_ptr<gpu::Kernel> effects_;
  GstBufferPool* pool_ = nullptr;
  int width_ = 0, height_ = 0;
  // The float copy of the box the kernel reads; grows as boxes do.
  gpu::Buffer work_;
};

}  // namespace fv
