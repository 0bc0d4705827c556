#pragma once
// "samples.jsonl" of a session folder: a few lines per track that show what
// the sample path saw, one compact JSON object a line:
//   {"track":"screen","n":1,"pts":0.0,"duration":0.0}
// Samples 1 to 10 of each track are logged, then every 30th.
//
// Opened and closed on the main thread while the engine does not record;
// written on the sample queue while it does. Each line goes out in one write,
// so a crash leaves every line that was logged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/media/sample.hpp"
#include "platform/runtime/kept_file.hpp"

namespace fv {

class SampleLog {
 public:
  SampleLog() = default;
  SampleLog(const SampleLog&) = delete;
  SampleLog& operator=(const SampleLog&) = delete;
  ~SampleLog() { close(); }

  // The n-th sample of a track (from 1) gets a line.
  static bool isLogged(std::int64_t n) { return n <= 10 || n % 30 == 0; }

  // Creates the file empty and opens it; the counts start again. Throws
  // ProbeError with the system's reason.
  void open(const std::filesystem::path& file);
  // Closes the log; when it is no longer at `file` (its folder was removed
  // and made anew there), what it holds is written there first.
  void close(const std::filesystem::path& file);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Counts the sample in its track and writes its line when due. Write
  // failures are ignored.
  void log(const std::string& track, const Sample& sample);
  std::int64_t count(const std::string& track) const;

 private:
  int fd_ = -1;
  KeptFile kept_;
  std::map<std::string, std::int64_t> counts_;
};

}  // namespace fv
