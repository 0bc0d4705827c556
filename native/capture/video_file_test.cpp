/*
 * Tests VideoFile end to end: each test builds a movie from synthetic frames and tone buffers,
 * finishes it through finishOnMain, then checks the summary and the file itself with ffprobe or an
 * ffmpeg decode. record drives the append path the way the engine does, interleaving 20 ms
 * microphone buffers with frames and waiting for room through waitReady. VideoFileTracks runs one
 * check over sizes, audio on or off, microphone formats and start times. The remaining tests cover
 * sound onset, repeated buffers, when the file appears, the summary's keys, movies without video,
 * refusing to overwrite, backpressure and write failures.
 */
#include "video_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "native/common/probe_error.hpp"
#include "platform/media/testing/media_testing.hpp"
#include "platform/runtime/executor.hpp"

namespace fv {
namespace {

namespace ft = fv::testing;
namespace fs = std::filesystem;

// Frame n's presentation time, n steps of kFrameTime; the summary test expects frame 29 to read
// back as 29/30 s.
MediaTime frameTime(int n) { return MediaTime::nanos(n * ft::kFrameTime); }

// finish is a coroutine that resumes on the main thread, so it is spawned and the main loop is run
// until it yields a result or 60 s pass; on a timeout the expectation fails and the placeholder
// text comes back.
std::string finishOnMain(VideoFile& file, const fs::path& directory) {
  std::optional<std::string> result;
  spawn([&]() -> Task<void> { result = co_await file.finish(directory); });
  EXPECT_TRUE(runMainUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
  return result.value_or("<finish did not end>");
}

using Track = MovieWriter::Track;
using WhenFull = VideoFile::WhenFull;

Track trackOf(bool video) { return video ? Track::video : Track::audio; }

// Polls the track's readiness every millisecond for up to 20 s; false means the writer has stopped
// taking input, which record reports as a failure.
bool waitReady(const VideoFile& file, bool video) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!file.isReadyForMoreMediaData(trackOf(video))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Defaults to 48 kHz mono, the file's own audio format, so other values exercise conversion.
struct Microphone {
  int rate = 48000;
  int channels = 1;
};

// Appends frames at 30 per second of media time from firstPts on, with the
// microphone's 20 ms buffers interleaved up to each frame's time. Waits for
// room before every append but the first, which starts the file (a file
// without an audio track has no audio input to wait for).
void record(VideoFile& file, int width, int height, int frames, std::optional<Microphone> mic = std::nullopt,
            MediaTime firstPts = MediaTime::zero(), bool audioTrack = true, MediaTime micStart = MediaTime::zero()) {
  bool started = false;
  // Once a wait times out every later put is skipped, so a stuck writer yields one failure instead
  // of one per remaining sample.
  bool stuck = false;
  auto put = [&](const Sample& sample, bool video) {
    if (stuck) return;
    if (started && (video || audioTrack) && !waitReady(file, video)) {
      ADD_FAILURE() << "the writer stopped taking " << (video ? "video" : "audio");
      stuck = true;
      return;
    }
    // Video uses WhenFull::fail, so a frame the writer cannot take after the wait throws;
    // microphone buffers are dropped and counted instead.
    file.append(sample, trackOf(video), video ? WhenFull::fail : WhenFull::drop);
    started = true;
  };
  MediaTime audioAt = micStart;
  auto micUpTo = [&](MediaTime until) {
    while (mic && earlier(audioAt, until)) {
      put(ft::toneBuffer(audioAt, 20 * kNanosPerMilli, mic->rate, mic->channels), false);
      audioAt = audioAt + MediaTime::nanos(20 * kNanosPerMilli);
    }
  };
  for (int n = 0; n < frames; ++n) {
    MediaTime pts = firstPts + frameTime(n);
    // The extra nanosecond puts a buffer stamped exactly at a frame's time before that frame; with
    // micStart 0 the very first append is audio, so the filler takes the microphone's format.
    micUpTo(pts + MediaTime::nanos(1));
    put(ft::videoFrame(width, height, n, pts), true);
  }
  // Tops the sound up to the end of the last frame, e.g. 60 frames give 2 s of sound, which the
  // audio duration check relies on.
  micUpTo(firstPts + frameTime(frames));
}

// ffprobe reports some numeric fields as strings and others as numbers.
double number(const Json& v) { return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>(); }

class VideoFileTest : public ::testing::Test {
 protected:
  ft::ScratchDir scratch;
  const fs::path& dir() const { return scratch.path(); }
};

// Five bits per pixel, clamped: 640x360 gives 1,152,000 and rises to 4 M; 1080x1920 gives
// 10,368,000; 3840x2160 gives 41,472,000 and is capped at 40 M in either orientation; 1280x720
// gives 4,608,000.
TEST(VideoFileSettings, BitRateBounds) {
  EXPECT_EQ(videoBitRate(640, 360), 4'000'000);
  EXPECT_EQ(videoBitRate(1080, 1920), 10'368'000);
  EXPECT_EQ(videoBitRate(2160, 3840), 40'000'000);
  EXPECT_EQ(videoBitRate(3840, 2160), 40'000'000);
  EXPECT_EQ(videoBitRate(1280, 720), 4'608'000);
}

// One parameterized case; frames defaults to 60 (2 s), and micStart delays the first microphone
// buffer relative to time 0.
struct TrackCase {
  const char* name;
  int width, height;
  bool includeAudio;
  std::optional<Microphone> mic;  // what the microphone delivers, if anything
  double firstPts;                // seconds
  int frames = 60;
  double micStart = 0;  // seconds
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class VideoFileTracks : public VideoFileTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(VideoFileTracks, FinishedFileHoldsWhatWasAsked) {
  const TrackCase& c = GetParam();
  const int frames = c.frames;
  {
    VideoFile file(dir(), "screen", c.width, c.height, c.includeAudio);
    record(file, c.width, c.height, frames, c.mic, MediaTime::nanos(Nanos(c.firstPts * kNanosPerSecond)),
           c.includeAudio, MediaTime::nanos(Nanos(c.micStart * kNanosPerSecond)));
    // A file record could not fill is not finished, so a stuck writer gives a single failure.
    if (HasFailure()) return;
    EXPECT_EQ(finishOnMain(file, dir()), "saved");
    Json summary = file.summary();
    EXPECT_EQ(summary["videoFrames"], frames);
    EXPECT_EQ(summary["writerStatus"], 2);
    // audioBuffers counts only microphone buffers written, never silence filler, so it is zero
    // without a microphone and also when the file has no audio track, since append ignores audio
    // then.
    EXPECT_EQ(summary["audioBuffers"].get<int>() > 0, c.includeAudio && c.mic.has_value());
  }
  // The block ends first, so the VideoFile is destroyed before the directory is inspected.
  EXPECT_FALSE(fs::exists(dir() / "screen.partial.mp4"));
  const fs::path movie = dir() / "screen.mp4";
  ASSERT_TRUE(fs::exists(movie));

  auto probed = ft::probe(movie);
  ASSERT_TRUE(probed) << "ffprobe refused the movie";
  Json video = ft::streamOf(*probed, "video");
  ASSERT_FALSE(video.is_null());
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["profile"].get<std::string>().find("4:4:4"), std::string::npos) << video["profile"];
  EXPECT_EQ(video["width"], c.width);
  EXPECT_EQ(video["height"], c.height);
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  EXPECT_EQ(video["nb_read_frames"], std::to_string(frames));
  EXPECT_NEAR(number(video["start_time"]), c.firstPts, 0.002);

  Json audio = ft::streamOf(*probed, "audio");
  if (c.includeAudio) {
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    // The writer's audio input is mono at 48 kHz whatever the microphone delivers, so the 44.1 kHz
    // stereo cases must read back as 48 kHz with one channel.
    EXPECT_EQ(audio["channels"], 1);
    if (c.mic) {
      // The audio track starts with filler at 0, so its length is the first frame's time plus the
      // video's length, e.g. 0.5 + 2 s, within 0.1 s.
      EXPECT_NEAR(number(audio["duration"]), c.firstPts + frames / 30.0, 0.1);
    }
  } else {
    EXPECT_TRUE(audio.is_null());
  }
  EXPECT_TRUE(ft::decodesCleanly(movie));

  // Finished into an ordinary indexed MP4: one index, no fragments left.
  auto boxes = ft::topLevelBoxes(movie);
  // A finished movie is rewritten from fragments into a single index, so no moof box may remain.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
}

// The case name becomes the test name; silent_microphone runs 300 frames (10 s), far longer than
// kAudioLagLimit, so video would stall without filler.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFileTracks,
    ::testing::Values(TrackCase{"video_only", 320, 240, false, std::nullopt, 0.0},
                      TrackCase{"video_only_ignores_microphone", 320, 240, false, Microphone{}, 0.0},
                      TrackCase{"microphone_48k_mono", 320, 240, true, Microphone{48000, 1}, 0.0},
                      TrackCase{"microphone_44k_stereo_becomes_48k_mono", 640, 360, true, Microphone{44100, 2}, 0.0},
                      // No microphone buffer ever arrives, for longer than the
                      // muxer could hold the video back.
                      TrackCase{"silent_microphone", 320, 240, true, std::nullopt, 0.0, 300},
                      TrackCase{"first_frame_at_half_a_second", 320, 240, true, Microphone{}, 0.5},
                      // Filler in the file's own format first, then the
                      // microphone in another one.
                      TrackCase{"microphone_late_in_another_format", 320, 240, true, Microphone{44100, 2}, 0.0, 90,
                                1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The first sound of the microphone plays at the time it was stamped with,
// as the picture of that time shows: the encoder's priming frame must not
// delay the track.
TEST_F(VideoFileTest, SoundPlaysAtItsStampedTime) {
  struct Case {
    Microphone mic;
    double micStart;
  };
  // Each case starts the microphone late; the gap before it is filled with silence, and onset must
  // land at micStart, e.g. 0.5 s is sample 24000 at 48 kHz, within 3 ms (144 samples).
  for (const Case& c : {Case{{48000, 1}, 0.5}, Case{{44100, 2}, 0.75}}) {
    SCOPED_TRACE(c.mic.rate);
    // A folder per case, since both movies are named screen.
    const fs::path folder = dir() / std::to_string(c.mic.rate);
    fs::create_directories(folder);
    {
      VideoFile file(folder, "screen", 320, 240, true);
      record(file, 320, 240, 45, c.mic, MediaTime::zero(), true, MediaTime::nanos(Nanos(c.micStart * kNanosPerSecond)));
      ASSERT_EQ(finishOnMain(file, folder), "saved");
    }
    const fs::path raw = folder / "sound.f32";
    auto decoded = ft::runProcess({"ffmpeg", "-v", "error", "-i", (folder / "screen.mp4").string(), "-map", "0:a",
                                   "-f", "f32le", "-ac", "1", "-ar", "48000", raw.string()});
    ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
    std::vector<float> sound(fs::file_size(raw) / sizeof(float));
    std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(sound.data()), std::streamsize(sound.size() * sizeof(float)));
    const float* samples = sound.data();
    const size_t count = sound.size();
    size_t onset = 0;
    while (onset < count && std::abs(samples[onset]) < 0.1f) ++onset;
    ASSERT_LT(onset, count) << "no sound in the movie";
    // The 0.1 threshold stays far above the filler's dither, whose samples stay within 3e-5, so
    // only the tone counts as onset.
    EXPECT_NEAR(double(onset) / 48000, c.micStart, 0.003);
  }
}

// The paced screen hands the writer the same frame again while nothing
// changes; whatever the writer keeps of a frame it saw, each frame of the
// movie shows the picture it was given.
TEST_F(VideoFileTest, RepeatedFramesShowTheirOwnPicture) {
  // Frames b and c use other pattern indices so their pictures differ from a.
  constexpr int kWidth = 320, kHeight = 240;
  const Sample a = ft::videoFrame(kWidth, kHeight, 0, MediaTime::zero());
  const Sample b = ft::videoFrame(kWidth, kHeight, 12, MediaTime::zero());
  const Sample c = ft::videoFrame(kWidth, kHeight, 24, MediaTime::zero());
  // a2 matches a's picture but is a separate buffer, so the test also covers a repeat arriving in
  // a new buffer.
  const Sample a2 = ft::videoFrame(kWidth, kHeight, 0, MediaTime::zero());  // a's picture in a buffer of its own
  struct Given {
    const Sample* frame;
    char picture;
  };
  const std::vector<Given> given = {{&a, 'a'}, {&a, 'a'}, {&a, 'a'}, {&b, 'b'}, {&b, 'b'},
                                    {&c, 'c'}, {&a2, 'a'}, {&a2, 'a'}};
  {
    VideoFile file(dir(), "screen", kWidth, kHeight, false);
    for (std::size_t n = 0; n < given.size(); ++n) {
      if (n > 0) {
        ASSERT_TRUE(waitReady(file, true));
      }
      // Each given frame is retimed into its own slot n, so repeats of the same buffer still carry
      // rising times.
      file.append(given[n].frame->withTiming({{MediaTime::nanos(ft::kFrameTime), frameTime(int(n)), MediaTime::invalid()}}),
                  Track::video, WhenFull::fail);
    }
    ASSERT_EQ(finishOnMain(file, dir()), "saved");
  }
  const fs::path raw = dir() / "frames.gray";
  auto decoded = ft::runProcess({"ffmpeg", "-v", "error", "-i", (dir() / "screen.mp4").string(), "-f", "rawvideo",
                                 "-pix_fmt", "gray", raw.string()});
  ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
  const std::size_t frameBytes = std::size_t(kWidth) * kHeight;
  // Gray output is one byte per pixel, so the size proves the movie has exactly eight frames, none
  // dropped or doubled.
  ASSERT_EQ(fs::file_size(raw), frameBytes * given.size());
  std::vector<std::uint8_t> luma(fs::file_size(raw));
  std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(luma.data()), std::streamsize(luma.size()));
  // Mean absolute luma difference per pixel between decoded frames i and j.
  auto difference = [&](std::size_t i, std::size_t j) {
    double sum = 0;
    for (std::size_t k = 0; k < frameBytes; ++k) sum += std::abs(int(luma[i * frameBytes + k]) - int(luma[j * frameBytes + k]));
    return sum / double(frameBytes);
  };
  for (std::size_t i = 0; i < given.size(); ++i)
    for (std::size_t j = i + 1; j < given.size(); ++j) {
      SCOPED_TRACE("frames " + std::to_string(i) + " and " + std::to_string(j));
      // Frames of the same picture must differ by under 2 levels, different pictures by over 10,
      // whatever the encoder reuses between repeats.
      if (given[i].picture == given[j].picture)
        EXPECT_LT(difference(i, j), 2.0);
      else
        EXPECT_GT(difference(i, j), 10.0);
    }
}

// The constructor only sets up the writer; the first append, audio here, starts writing and
// creates the partial file.
TEST_F(VideoFileTest, FileAppearsOnlyAtTheFirstAppend) {
  VideoFile file(dir(), "camera", 320, 240, true);
  EXPECT_TRUE(fs::is_empty(dir()));
  file.append(ft::toneBuffer(MediaTime::zero()), Track::audio, WhenFull::drop);
  EXPECT_TRUE(fs::exists(dir() / "camera.partial.mp4"));
  EXPECT_EQ(file.summary()["writerStatus"], 1);
}

// Before any append the summary has exactly eleven keys, nulls for every time and no keptSeconds.
TEST_F(VideoFileTest, SummaryOfAKindNeverAppended) {
  VideoFile file(dir(), "screen", 320, 240, true);
  Json before = file.summary();
  EXPECT_EQ(before, (Json{{"name", "screen"},
                          {"videoFrames", 0},
                          {"audioBuffers", 0},
                          {"backpressureDrops", 0},
                          {"inputVideoDimensions", Json::array()},
                          {"firstVideoPTS", nullptr},
                          {"lastVideoPTS", nullptr},
                          {"firstAudioPTS", nullptr},
                          {"lastAudioPTS", nullptr},
                          {"writerStatus", 0},
                          {"error", nullptr}}));

  // No microphone: the audio track still gets filler, but audioBuffers stays 0 and no audio time
  // is recorded.
  record(file, 320, 240, 30);  // video only: the microphone stays silent
  ASSERT_EQ(finishOnMain(file, dir()), "saved");
  Json after = file.summary();
  EXPECT_EQ(after.size(), 11u);
  EXPECT_EQ(after["inputVideoDimensions"], Json::array({320, 240}));
  EXPECT_DOUBLE_EQ(after["firstVideoPTS"].get<double>(), 0.0);
  EXPECT_NEAR(after["lastVideoPTS"].get<double>(), 29 / 30.0, 1e-6);
  EXPECT_EQ(after["audioBuffers"], 0);
  EXPECT_TRUE(after["firstAudioPTS"].is_null());
  EXPECT_TRUE(after["lastAudioPTS"].is_null());
  EXPECT_EQ(after["writerStatus"], 2);
  EXPECT_TRUE(after["error"].is_null());
}

// A take started by audio alone never counts a video frame, so finish cancels the writer and
// returns kNoVideoSamples.
TEST_F(VideoFileTest, WithoutVideoNoMovieIsMade) {
  {
    // Started by audio alone, as a camera file whose camera never delivered.
    VideoFile file(dir(), "camera", 320, 240, true);
    for (int n = 0; n < 10; ++n)
      file.append(ft::toneBuffer(MediaTime::nanos(n * 20 * kNanosPerMilli)), Track::audio, WhenFull::drop);
    EXPECT_EQ(finishOnMain(file, dir()), "没有收到视频采样");
    Json summary = file.summary();
    EXPECT_EQ(summary["audioBuffers"], 10);
    EXPECT_DOUBLE_EQ(summary["firstAudioPTS"].get<double>(), 0.0);
    // Ten 20 ms buffers from 0, so the last starts at 9 x 0.02 = 0.18 s.
    EXPECT_NEAR(summary["lastAudioPTS"].get<double>(), 0.18, 1e-9);
    EXPECT_EQ(summary["inputVideoDimensions"], Json::array());
    EXPECT_TRUE(summary["firstVideoPTS"].is_null());
    EXPECT_EQ(summary["writerStatus"], 4);
  }
  {
    VideoFile never(dir(), "screen", 320, 240, false);
    EXPECT_EQ(finishOnMain(never, dir()), "没有收到视频采样");
  }
  // The test expects cancelled writers to leave no partial file behind.
  EXPECT_TRUE(fs::is_empty(dir()));
}

// finish renames with RENAME_NOREPLACE, which fails with EEXIST, so the message ends with
// strerror's text for it.
TEST_F(VideoFileTest, ExistingMovieIsNeverReplaced) {
  { std::ofstream(dir() / "screen.mp4") << "an earlier movie"; }
  VideoFile file(dir(), "screen", 320, 240, false);
  record(file, 320, 240, 30);
  EXPECT_EQ(finishOnMain(file, dir()), "cannot move screen.partial.mp4 to screen.mp4: File exists");

  std::ifstream kept(dir() / "screen.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier movie");
  // The finished movie stays under its partial name, whole.
  auto probed = ft::probe(dir() / "screen.partial.mp4");
  ASSERT_TRUE(probed);
  EXPECT_EQ(ft::streamOf(*probed, "video")["nb_read_frames"], "30");
}

// Appends as fast as the loop runs until the input fills: fail mode throws at the first full
// input, drop mode stops after the fifth drop.
TEST_F(VideoFileTest, FullInputFailsPacedFramesAndDropsOthers) {
  for (bool requireReady : {true, false}) {
    SCOPED_TRACE(requireReady ? "requireReady" : "drop when busy");
    const std::string name = requireReady ? "paced" : "camera";
    VideoFile file(dir(), name, 640, 360, false);
    // Faster than any encoder: the input's queue fills within a few frames.
    int pushed = 0;
    std::string failure;
    Sample picture = ft::videoFrame(640, 360, 0, MediaTime::zero());
    for (; pushed < 2000; ++pushed) {
      try {
        file.append(picture.withTiming({{MediaTime::nanos(ft::kFrameTime), frameTime(pushed), MediaTime::invalid()}}),
                    Track::video, requireReady ? WhenFull::fail : WhenFull::drop);
      } catch (const ProbeError& e) {
        failure = e.message();
        break;
      }
      if (!requireReady && file.summary()["backpressureDrops"] == 5) break;
    }
    Json summary = file.summary();
    if (requireReady) {
      EXPECT_EQ(failure, "screen_encoder_overloaded");
      // append counts the drop before it throws, so fail mode records exactly one.
      EXPECT_EQ(summary["backpressureDrops"], 1);
      EXPECT_EQ(summary["videoFrames"], pushed);
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(summary["backpressureDrops"], 5);
      // The last loop pass did an append too, so pushed + 1 appends were made, five of them
      // dropped, e.g. 20 taken and 5 dropped for pushed 24.
      EXPECT_EQ(summary["videoFrames"].get<int>() + 5, pushed + 1);
    }
    // Either way the frames that were taken make a whole movie.
    EXPECT_EQ(finishOnMain(file, dir()), "saved");
    auto probed = ft::probe(dir() / (name + ".mp4"));
    ASSERT_TRUE(probed);
    // Only frames the writer took reach the movie, so the frame count matches videoFrames.
    EXPECT_EQ(ft::streamOf(*probed, "video")["nb_read_frames"], std::to_string(summary["videoFrames"].get<int>()));
  }
}

// Writes through the symlink to /dev/full fail with ENOSPC, so the writer fails once it first
// flushes data.
TEST_F(VideoFileTest, WriteFailureMidFileFailsTheNextAppendAndTheFinish) {
  // Every write to the movie fails as on a full disk.
  fs::create_symlink("/dev/full", dir() / "screen.partial.mp4");
  VideoFile file(dir(), "screen", 320, 240, true);
  std::string failure;
  for (int n = 0; n < 300 && failure.empty(); ++n) {
    try {
      // A failed writer is never ready again; the append tells why.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Waits for room only while the writer still reports status 1; a failed writer is never
      // ready, and the next append then throws.
      while (n > 0 && !file.isReadyForMoreMediaData(Track::video) && file.summary()["writerStatus"] == 1 &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      file.append(ft::videoFrame(320, 240, n, frameTime(n)), Track::video, WhenFull::fail);
    } catch (const ProbeError& e) {
      failure = e.message();
    }
  }
  ASSERT_FALSE(failure.empty()) << "the writer never noticed";
  // Our words; the writer's own text stays in the summary.
  EXPECT_EQ(failure, "disk_full");
  Json summary = file.summary();
  EXPECT_EQ(summary["writerStatus"], 3);
  EXPECT_EQ(summary["error"], "No space left on the resource.");
  EXPECT_GT(summary["videoFrames"].get<int>(), 0);
  // finish reports the same words after cutting the movie back to its complete fragments, and
  // nothing is renamed.
  EXPECT_EQ(finishOnMain(file, dir()), failure);
  EXPECT_FALSE(fs::exists(dir() / "screen.mp4"));
}

// The folder does not exist, so startWriting fails on the first append.
TEST_F(VideoFileTest, UnwritableFolderFailsTheFirstAppend) {
  VideoFile file(dir() / "missing", "screen", 320, 240, true);
  std::string failure;
  try {
    file.append(ft::videoFrame(320, 240, 0, MediaTime::zero()), Track::video, WhenFull::fail);
  } catch (const ProbeError& e) {
    failure = e.message();
  }
  EXPECT_EQ(failure, "write_failed");
  EXPECT_EQ(file.summary()["writerStatus"], 3);
  EXPECT_NE(file.summary()["error"].get<std::string>().find("screen.partial.mp4"), std::string::npos)
      << file.summary().dump();
  // The throw comes before started_ is set, so finish takes the no-video path even in the missing
  // folder.
  EXPECT_EQ(finishOnMain(file, dir() / "missing"), "没有收到视频采样");
}

}  // namespace
}  // namespace fv
