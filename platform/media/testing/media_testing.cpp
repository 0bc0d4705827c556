/*
 * Builds synthetic media for tests and reads back what files really hold. Frames and tones each
 * call initMedia, allocate a GstBuffer, map it for writing, fill it, unmap it and hand buffer and
 * caps to Sample::adopt with a duration and pts. Inspection runs ffprobe or ffmpeg through
 * runProcess, which spawns with no shell and collects the exit status and both output streams.
 * probe, packetTimes, videoEnd and decodeErrors all build on it, and a nonzero exit yields
 * nullopt, an empty list or an error text. topLevelBoxes reads MP4 box headers straight from the
 * file.
 */
#include "media_testing.hpp"

#include <glib.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/media/media.hpp"

namespace fv::testing {

Sample videoFrame(int width, int height, int index, MediaTime pts, SampleKind kind) {
  initMedia();
  // Four bytes per BGRA pixel: width 64 gives 256-byte rows and a buffer of 256 * height bytes.
  const gsize stride = gsize(width) * 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * gsize(height), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = map.data + gsize(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Diagonal stripes that move with the frame number, plus a block that
      // walks across the picture.
      std::uint8_t v = std::uint8_t((x + y + index * 4) & 0xff);
      // The block fills one column of 32-pixel cells, chosen by index modulo (width / 32 + 1), in
      // even cell rows only. With width 64 there are 3 choices: index 4 picks column 1 (x 32..63),
      // while index 2 picks column 2, x 64..95, which lies past the picture, so that frame has no
      // block.
      bool block = (x / 32 == index % (width / 32 + 1)) && (y / 32) % 2 == 0;
      row[x * 4 + 0] = block ? 255 : v;
      // Green ramps from 0 on the top row to 255 on the bottom; max(1, height - 1) keeps a one-row
      // frame from dividing by zero.
      row[x * 4 + 1] = std::uint8_t(y * 255 / std::max(1, height - 1));
      row[x * 4 + 2] = block ? 0 : std::uint8_t(255 - v);
      row[x * 4 + 3] = 255;
    }
  }
  gst_buffer_unmap(buffer, &map);
  // A framerate of 0/1 fixes no rate in the caps; each frame carries its own duration instead.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
  // The frame lasts kFrameTime (1/30 s) from pts; the third time is left invalid.
  return Sample::adopt(kind, buffer, caps, {{MediaTime::nanos(kFrameTime), pts, MediaTime::invalid()}});
}

GstSample* firstSample(const std::string& launch) {
  initMedia();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  // A launch line that does not parse records a non-fatal gtest failure and returns null. A
  // missing element named "sink" also returns null, but records no failure.
  if (!pipeline) {
    ADD_FAILURE() << launch << ": " << (error ? error->message : "does not parse");
    g_clear_error(&error);
    return nullptr;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = sink ? gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND) : nullptr;
  // The pipeline goes to NULL before its last reference is dropped, so its streaming threads have
  // stopped by then. The caller owns the returned sample.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (sink) gst_object_unref(sink);
  gst_object_unref(pipeline);
  return sample;
}

Sample toneBuffer(MediaTime pts, Nanos length, int rate, int channels) {
  initMedia();
  // Truncates to whole frames: the default 20 ms at 48000 Hz gives 960 frames, and with one
  // channel 960 floats, 3840 bytes.
  const std::int64_t frames = length * rate / kNanosPerSecond;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(frames * channels) * sizeof(float), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto* out = reinterpret_cast<float*>(map.data);
  // The sine's phase continues from pts in seconds, so consecutive buffers join without a jump; a
  // non-numeric pts starts at 0.
  const double start = pts.numeric() ? double(pts.ns) / kNanosPerSecond : 0.0;
  for (std::int64_t i = 0; i < frames; ++i) {
    float v = float(0.3 * std::sin(2 * M_PI * 440.0 * (start + double(i) / rate)));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  gst_buffer_unmap(buffer, &map);
  // The duration is recomputed from whole frames, so it can fall short of length: 1 ms at 44100 Hz
  // is 44 frames, giving 997732 ns.
  return Sample::adopt(SampleKind::audio, buffer, newAudioCaps("F32LE", rate, channels),
                       {{MediaTime::nanos(frames * kNanosPerSecond / rate), pts, MediaTime::invalid()}});
}

ScratchDir::ScratchDir() {
  GError* error = nullptr;
  // GLib replaces the XXXXXX with unique characters and creates the folder in the system's
  // temporary folder; on failure its message is thrown as runtime_error.
  gchar* made = g_dir_make_tmp("folvane-media-XXXXXX", &error);
  if (!made) {
    std::string message = error ? error->message : "g_dir_make_tmp failed";
    if (error) g_error_free(error);
    throw std::runtime_error(message);
  }
  path_ = made;
  g_free(made);
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing, and removal errors are ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult runProcess(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  // The strings are borrowed, not copied; g_spawn_sync wants non-const pointers and a
  // null-terminated list.
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ProcessResult result;
  // G_SPAWN_SEARCH_PATH finds the program on PATH. When spawning fails, exitStatus stays -1 and
  // err holds GLib's message.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    result.err = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
    return result;
  }
  // A child killed by a signal also reports -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  return result;
}

std::optional<Json> probe(const std::filesystem::path& file) {
  // -count_frames makes ffprobe decode every frame to fill nb_read_frames, so long files take a
  // while.
  auto r = runProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                       "stream=index,codec_type,codec_name,profile,pix_fmt,width,height,r_frame_rate,avg_frame_rate,"
                       "nb_read_frames,sample_rate,channels,start_time,duration:format=duration,format_name",
                       "-of", "json", file.string()});
  if (r.exitStatus != 0) return std::nullopt;
  try {
    return Json::parse(r.out);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<PacketTimes> packetTimes(const std::filesystem::path& file, const std::string& stream) {
  auto r = runProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                       "packet=pts_time,dts_time,duration_time", "-of", "json", file.string()});
  std::vector<PacketTimes> times;
  if (r.exitStatus != 0) return times;
  // ffprobe prints times as strings; an absent or non-string value reads as 0.
  auto seconds = [](const Json& packet, const char* key) {
    const Json v = packet.value(key, Json());
    return v.is_string() ? std::stod(v.get<std::string>()) : 0.0;
  };
  for (const Json& packet : Json::parse(r.out).value("packets", Json::array()))
    times.push_back({seconds(packet, "pts_time"), seconds(packet, "dts_time"), seconds(packet, "duration_time")});
  return times;
}

double videoEnd(const std::filesystem::path& file) {
  double end = 0;
  // Takes the maximum of pts + duration, not the last packet's, since with reordered frames pts
  // need not rise in file order. For example, packets at 0, 0.1 and 0.033, each lasting 0.033,
  // give 0.133.
  for (const PacketTimes& p : packetTimes(file, "v")) end = std::max(end, p.pts + p.duration);
  return end;
}

Json streamOf(const Json& probed, const std::string& type) {
  for (const auto& s : probed.value("streams", Json::array()))
    if (s.value("codec_type", "") == type) return s;
  return nullptr;
}

std::string decodeErrors(const std::filesystem::path& file) {
  // Frames keep their own times: a camera's frames closer than 1/30 s are
  // not an error of the file.
  auto r = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough",
                       "-enc_time_base", "-1", "-f", "null", "-"});
  // A failing exit with nothing on stderr still yields a non-empty text, so decodesCleanly reports
  // false.
  if (r.exitStatus != 0 && r.err.empty()) return "ffmpeg exited with " + std::to_string(r.exitStatus);
  return r.err;
}

bool decodesCleanly(const std::filesystem::path& file) { return decodeErrors(file).empty(); }

std::vector<std::string> topLevelBoxes(const std::filesystem::path& file) {
  std::vector<std::string> boxes;
  std::ifstream in(file, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::uint64_t total = std::uint64_t(in.tellg());
  std::uint64_t at = 0;
  // Each box opens with a 4-byte big-endian size and a 4-byte type. For example, 00 00 00 18
  // followed by "ftyp" is 24 bytes, so the next box starts at offset 24. The walk stops once fewer
  // than 8 bytes remain.
  while (at + 8 <= total) {
    unsigned char header[16];
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(header), 8);
    std::uint64_t size = (std::uint64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    // The type is recorded before the size checks, so a box that ends the walk still appears in
    // the list.
    boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
    // A size of 1 means the real size is the 64-bit big-endian value in the next 8 bytes.
    if (size == 1) {
      in.read(reinterpret_cast<char*>(header + 8), 8);
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
    }
    if (size == 0) break;  // runs to the end of the file
    // A size below 8 cannot cover its own header; stopping here keeps the walk from looping in
    // place.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

}  // namespace fv::testing
