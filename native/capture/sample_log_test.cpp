// The sample log: which samples of a track get a line, and what a line holds.
#include "sample_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "native/common/probe_error.hpp"
#include "platform/media/testing/media_testing.hpp"

namespace fv {
namespace {

namespace ft = fv::testing;

// Checks the edges of the rule: 10 is logged and 11 is not, 29 is not and 30 is, and large
// multiples of 30 are logged while their neighbours are not.
TEST(SampleLogCadence, TheFirstTenThenEveryThirtieth) {
  for (std::int64_t n = 1; n <= 10; ++n) EXPECT_TRUE(SampleLog::isLogged(n)) << n;
  for (std::int64_t n = 11; n < 30; ++n) EXPECT_FALSE(SampleLog::isLogged(n)) << n;
  for (std::int64_t n : {30, 60, 90, 300, 3000000}) EXPECT_TRUE(SampleLog::isLogged(n)) << n;
  for (std::int64_t n : {31, 45, 59, 61, 95, 3000001}) EXPECT_FALSE(SampleLog::isLogged(n)) << n;
}

// Each line must contain no space, so it is compact, and must parse as JSON.
std::vector<Json> lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find(' '), std::string::npos) << "not compact: " << line;
    out.push_back(Json::parse(line));
  }
  return out;
}

TEST(SampleLogFile, CountsEachTrackAndWritesTheDueLines) {
  ft::ScratchDir dir;
  const auto file = dir.path() / "samples.jsonl";
  SampleLog log;
  log.open(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);

  // Screen frames as the stream gives them carry no duration; microphone
  // buffers do.
  for (int i = 0; i < 95; ++i)
    log.log("screen", ft::videoFrame(8, 8, i, MediaTime::zero())
                          .withTiming({{MediaTime::invalid(), MediaTime::nanos(i * ft::kFrameTime), MediaTime::invalid()}}));
  for (int i = 0; i < 3; ++i)
    log.log("microphone-once", ft::toneBuffer(MediaTime::nanos(i * 20 * kNanosPerMilli)));
  // A track that never logged reports 0, not an error.
  EXPECT_EQ(log.count("screen"), 95);
  EXPECT_EQ(log.count("microphone-once"), 3);
  EXPECT_EQ(log.count("camera"), 0);
  log.close();
  // The count for "screen" rises to 96 here, but the file gets no new line.
  log.log("screen", ft::videoFrame(8, 8, 0, MediaTime::zero()));  // closed: counted, not written

  std::map<std::string, std::vector<std::int64_t>> seen;
  for (const Json& line : lines(file)) {
    ASSERT_EQ(line.size(), 4u) << line;
    const std::string track = line["track"];
    const std::int64_t n = line["n"];
    seen[track].push_back(n);
    if (track == "screen") {
      // The n-th screen frame was stamped at (n-1)·kFrameTime, which is checked against (n-1)/30
      // s. Its invalid duration is written as 0.0.
      EXPECT_NEAR(line["pts"].get<double>(), double(n - 1) / 30.0, 1e-6);
      EXPECT_EQ(line["duration"], 0.0);
    } else {
      // Tone buffers were stamped 20 ms apart and each lasts 0.02 s.
      EXPECT_NEAR(line["pts"].get<double>(), double(n - 1) * 0.02, 1e-9);
      EXPECT_NEAR(line["duration"].get<double>(), 0.02, 1e-9);
    }
  }
  // From 95 screen samples, only 13 are due: 1 to 10, then 30, 60 and 90.
  EXPECT_EQ(seen["screen"], (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 30, 60, 90}));
  EXPECT_EQ(seen["microphone-once"], (std::vector<std::int64_t>{1, 2, 3}));

  // Opening again starts a new file and new counts.
  log.open(file);
  log.log("screen", ft::videoFrame(8, 8, 0, MediaTime::zero()));
  log.close();
  auto again = lines(file);
  ASSERT_EQ(again.size(), 1u);
  // After reopening, the truncation removed the earlier lines and the count restarted at 1.
  EXPECT_EQ(again[0]["n"], 1);
}

TEST(SampleLogFile, AFolderThatIsNotThereIsTheSystemsError) {
  ft::ScratchDir dir;
  SampleLog log;
  try {
    log.open(dir.path() / "gone" / "samples.jsonl");
    FAIL() << "opened";
  } catch (const ProbeError& e) {
    // The message carries the system's text for the missing folder (ENOENT).
    EXPECT_NE(e.message().find("No such file or directory"), std::string::npos) << e.message();
  }
  // A failed open leaves the log closed.
  EXPECT_FALSE(log.isOpen());
}

}  // namespace
}  // namespace fv
