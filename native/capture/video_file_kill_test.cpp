// A writer killed mid-file leaves a partial movie that plays and holds all but
// its last fragment and what the encoder held; one killed after it was
// sealed holds everything.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/movie_writer.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

namespace ft = fv::testing;
namespace fs = std::filesystem;

// Reads lines until `done` says so; false when the child stops first.
bool readLines(int fd, const std::function<bool(const std::string&)>& done) {
  std::string pending;
  char chunk[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending.append(chunk, size_t(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
      if (done(pending.substr(0, eol))) return true;
  }
}

// Reads "frames N" lines until N reaches want; the last N seen, or -1.
int readFrames(int fd, int want) {
  int last = -1;
  readLines(fd, [&](const std::string& line) {
    if (line.rfind("frames ", 0) == 0) last = std::stoi(line.substr(7));
    return last >= want;
  });
  return last;
}

// Killed while appending, a writer loses at most the unfinished fragment and
// what the encoder held; killed after sealing (as a pause that lasts does),
// nothing that was appended before.
TEST(VideoFileKill, PartialMovieSurvivesSigkill) {
  const char* child = std::getenv("FV_VIDEO_FILE_CHILD");
  ASSERT_NE(child, nullptr);
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed after 60 frames" : "while appending");
    ft::ScratchDir scratch;
    std::string folder = scratch.path().string();
    std::string sealAfter = "60";
    std::vector<gchar*> argv = {const_cast<gchar*>(child), folder.data()};
    if (sealed) {
      argv.push_back(const_cast<gchar*>("seal-after"));
      argv.push_back(sealAfter.data());
    }
    argv.push_back(nullptr);
    GPid pid = 0;
    gint out = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                         &pid, nullptr, &out, nullptr, &error))
        << (error ? error->message : "");

    int frames = 0;
    if (sealed) {
      frames = readLines(out, [](const std::string& line) { return line == "sealed"; }) ? 60 : -1;
      // Long enough for anything still on its way to reach the file.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      frames = readFrames(out, 100);  // a little over three seconds
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    g_spawn_close_pid(pid);
    ASSERT_GE(frames, sealed ? 60 : 100) << "the writer stopped reporting frames";
    ASSERT_TRUE(WIFSIGNALED(status));

    const fs::path partial = scratch.path() / "screen.partial.mp4";
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(scratch.path() / "screen.mp4"));
    auto boxes = ft::topLevelBoxes(partial);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << "not written as fragments";

    auto probed = ft::probe(partial);
    ASSERT_TRUE(probed) << "ffprobe refused the partial movie";
    EXPECT_TRUE(ft::decodesCleanly(partial));
    Json video = ft::streamOf(*probed, "video");
    ASSERT_FALSE(video.is_null());
    const int kept = std::stoi(video["nb_read_frames"].get<std::string>());
    if (sealed) {
      // Every frame appended, and not one of the repeats behind them.
      EXPECT_EQ(kept, frames);
      EXPECT_NEAR(*fragmentedVideoEnd(partial), frames / 30.0, 0.001);
    } else {
      // Lost: the unfinished fragment and what was still queued or inside
      // the encoder (its input bound of 10, four frame threads, a little
      // interleaving).
      EXPECT_GE(kept, frames - 40) << "appended " << frames;
      EXPECT_LE(kept, frames);
    }
    Json audio = ft::streamOf(*probed, "audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio["codec_name"], "aac");
    // The sound appended, up to the last frame's time, less the encoder's
    // priming (written a frame earlier).
    if (sealed) EXPECT_GE(std::stod(audio["duration"].get<std::string>()), (frames - 1) / 30.0 - 0.025);
  }
}

}  // namespace
}  // namespace fv
