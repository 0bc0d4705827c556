// Records a synthetic screen movie with microphone audio in real time and
// reports each frame on stdout, until it is killed. Stops by itself after a
// minute so that it never outlives a test that lost track of it. With
// "seal-after N" it stops appending after N frames, seals the movie as a
// pause that lasts does, says "sealed" and waits.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "native/capture/video_file.hpp"
#include "native/common/probe_error.hpp"
#include "platform/media/testing/media_testing.hpp"

int main(int argc, char** argv) {
  using namespace fv;
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s <folder> [late-stereo | seal-after N]\n", argv[0]);
    return 2;
  }
  // late-stereo: the microphone starts 0.4 s after the video, in stereo.
  const bool lateStereo = argc == 3 && std::string(argv[2]) == "late-stereo";
  const int sealAfter = argc == 4 && std::string(argv[2]) == "seal-after" ? std::stoi(argv[3]) : -1;
  try {
    VideoFile file(argv[1], "screen", 320, 240, true);
    const auto start = std::chrono::steady_clock::now();
    MediaTime audioAt = MediaTime::nanos(lateStereo ? 400 * kNanosPerMilli : 0);
    for (int n = 0; n < 30 * 60; ++n) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(n * testing::kFrameTime));
      MediaTime pts = MediaTime::nanos(n * testing::kFrameTime);
      while (!earlier(pts, audioAt) && !(lateStereo && n == 0)) {
        file.append(testing::toneBuffer(audioAt, 20 * kNanosPerMilli, 48000, lateStereo ? 2 : 1), MovieWriter::Track::audio,
                    VideoFile::WhenFull::drop);
        audioAt = audioAt + MediaTime::nanos(20 * kNanosPerMilli);
      }
      file.append(testing::videoFrame(320, 240, n, pts), MovieWriter::Track::video, VideoFile::WhenFull::fail);
      std::printf("frames %d\n", n + 1);
      std::fflush(stdout);
      if (n + 1 == sealAfter) {
        file.seal();
        std::printf("sealed\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
      }
    }
  } catch (const ProbeError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
