// Cost of the camera enhancement per 1280 × 720 frame: the real processor
// (face analysis and the kernel, all five strengths at 60) against a plain
// copy of the frame into a pooled buffer. The face is the astronaut of
// python3-skimage, cropped to 256 × 256 at (96, 0), scaled to 720 rows and
// moved 1 px a frame across a grey frame. Run through bench/enhance/run,
// which pins it to two CPUs.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "native/capture/enhancement/beauty_processor.hpp"
#include "platform/media/media.hpp"

namespace {

// With 300 frames the face's left edge runs from (1280 − 720) / 2 − 150 = 130 to 130 + 299 = 429,
// so its right edge never passes 429 + 720 = 1149 and stays inside the 1280-pixel frame.
constexpr int kW = 1280, kH = 720, kFrames = 300;
constexpr const char* kFace = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each pool hands out whole BGRA frames of 1280 × 720 × 4 = 3,686,400 bytes, at least two at a
// time, with no upper limit.
GstBufferPool* makePool(const GstVideoInfo& info) {
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  GstCaps* caps = gst_video_info_to_caps(&info);
  gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&info)), 2, 0);
  gst_caps_unref(caps);
  // The pool must be configured and active before gst_buffer_pool_acquire_buffer can hand out a
  // buffer.
  if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE))
    throw std::runtime_error("no buffer pool");
  return pool;
}

// The face scaled to 720 × 720 in BGRA.
std::vector<std::uint8_t> faceImage() {
  GError* error = nullptr;
  GdkPixbuf* full = gdk_pixbuf_new_from_file(kFace, &error);
  if (!full) throw std::runtime_error(error ? error->message : "cannot read the face image");
  GdkPixbuf* crop = gdk_pixbuf_new_subpixbuf(full, 96, 0, 256, 256);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(crop, kH, kH, GDK_INTERP_BILINEAR);
  std::vector<std::uint8_t> bgra(std::size_t(kH) * kH * 4);
  // Rows are stepped by the pixbuf's rowstride, which can include padding, and pixels by its
  // channel count, so 3- and 4-channel images both read correctly.
  const int channels = gdk_pixbuf_get_n_channels(scaled), stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_get_pixels(scaled);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kH; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      std::uint8_t* q = bgra.data() + (std::size_t(y) * kH + x) * 4;
      // RGB becomes BGR, and alpha is forced opaque whatever the source had.
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
    }
  g_object_unref(scaled);
  g_object_unref(crop);
  g_object_unref(full);
  return bgra;
}

}  // namespace

int main() {
  fv::initMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, kW, kH);
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstBufferPool* sources = makePool(info);
  GstBufferPool* copies = makePool(info);
  const std::vector<std::uint8_t> face = faceImage();

  // Builds frame i: a grey frame with the face pasted i pixels further right than in frame 0.
  auto frame = [&](int i) {
    GstBuffer* buffer = nullptr;
    gst_buffer_pool_acquire_buffer(sources, &buffer, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // Pooled buffers come back with their old contents, so every pixel is reset to grey (128,
    // alpha 255) before the face is drawn.
    for (std::size_t k = 0; k < map.size; k += 4) map.data[k] = map.data[k + 1] = map.data[k + 2] = 128, map.data[k + 3] = 255;
    const int left = (kW - kH) / 2 - kFrames / 2 + i;
    for (int y = 0; y < kH; ++y)
      std::memcpy(map.data + (std::size_t(y) * kW + left) * 4, face.data() + std::size_t(y) * kH * 4, std::size_t(kH) * 4);
    gst_buffer_unmap(buffer, &map);
    // Each sample is given its own caps reference; the local caps is released only at the end of
    // main.
    return fv::Sample::adopt(fv::SampleKind::camera, buffer, gst_caps_ref(caps), {});
  };

  fv::BeautyProcessor processor;
  fv::BeautySettings settings;
  settings.enabled = true;
  settings.smoothing = settings.slim = settings.front = settings.left = settings.right = 0.6f;
  processor.change(settings);

  // The face model and the kernel are prepared off this thread first.
  const auto preparing = Clock::now();
  const fv::Sample first = frame(0);
  try {
    // The loop keeps going while process hands back the input buffer, taken here as not yet
    // enhanced. It polls every 20 ms and gives up after 60 s.
    while (processor.process(first).buffer() == first.buffer()) {
      if (Clock::now() - preparing > std::chrono::seconds(60)) throw std::runtime_error("no face, or not prepared in 60 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "enhance: %s\n", e.what());
    return 1;
  }
  std::printf("prepared in %.0f ms\n", ms(Clock::now() - preparing));

  // Only the process call and the copy are timed; building each input frame is left out of both
  // totals.
  Clock::duration enhancing{}, copying{};
  int enhanced = 0;
  for (int i = 0; i < kFrames; ++i) {
    const fv::Sample input = frame(i);
    auto t0 = Clock::now();
    const fv::Sample output = processor.process(input);
    enhancing += Clock::now() - t0;
    // A frame counts as enhanced only when process returns a buffer other than its input.
    if (output.buffer() != input.buffer()) ++enhanced;

    // The baseline does the least a stage that writes every frame must do: take a pooled buffer,
    // map both buffers and copy all bytes.
    t0 = Clock::now();
    GstBuffer* copy = nullptr;
    gst_buffer_pool_acquire_buffer(copies, &copy, nullptr);
    GstMapInfo in, out;
    gst_buffer_map(input.buffer(), &in, GST_MAP_READ);
    gst_buffer_map(copy, &out, GST_MAP_WRITE);
    std::memcpy(out.data, in.data, in.size);
    gst_buffer_unmap(copy, &out);
    gst_buffer_unmap(input.buffer(), &in);
    // Unreffing returns the copy to its pool, so the same two buffers are reused for every frame.
    gst_buffer_unref(copy);
    copying += Clock::now() - t0;
  }
  // Both totals are averaged over the 300 frames; the ratio is how many plain copies one
  // enhancement costs.
  const double x = ms(enhancing) / kFrames, c = ms(copying) / kFrames;
  std::printf("face found and enhanced in %d of %d frames\n", enhanced, kFrames);
  std::printf("enhance %dx%d on 2 CPUs: %.2f ms/frame with face analysis, plain copy %.2f ms/frame, ratio %.1f\n", kW, kH,
              x, c, x / c);
  // Pools are deactivated before their last reference is dropped.
  gst_buffer_pool_set_active(sources, FALSE);
  gst_buffer_pool_set_active(copies, FALSE);
  gst_object_unref(sources);
  gst_object_unref(copies);
  gst_caps_unref(caps);
  // Exits 1 unless every timed frame was enhanced.
  return enhanced == kFrames ? 0 : 1;
}
