/*
 * Writes a per-track JSON-lines log of samples. `open` truncates or creates the file, resets the
 * counters and holds the file in `kept_`. `log` counts every sample but writes a line only for due
 * ones while the descriptor is open. `close(file)` first copies the held contents to `file` when
 * the log is no longer there, then closes.
 */
#include "sample_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "native/common/probe_error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

void SampleLog::open(const std::filesystem::path& file) {
  close();
  // The counters are cleared before the open, so a failed open still leaves every track counting
  // from zero.
  counts_.clear();
  // O_TRUNC makes the file start empty, and O_APPEND puts each later write at its end.
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw ProbeError("cannot open " + file.string() + ": " + std::strerror(errno));
  kept_ = KeptFile(file);
}

void SampleLog::close(const std::filesystem::path& file) {
  if (kept_.held() && !kept_.isAt(file)) {
    if (const int error = kept_.copyTo(file))
      log::warning("cannot write " + file.string() + " again: " + std::strerror(error));
  }
  close();
}

void SampleLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  kept_.release();
}

std::int64_t SampleLog::count(const std::string& track) const {
  auto it = counts_.find(track);
  return it == counts_.end() ? 0 : it->second;
}

void SampleLog::log(const std::string& track, const Sample& sample) {
  // The sample is counted even when the log is closed, so counts keep rising after close.
  const std::int64_t n = ++counts_[track];
  if (!isLogged(n) || fd_ < 0) return;
  const MediaTime pts = sample.pts();
  const MediaTime duration = sample.duration();
  Json line{{"track", track},
            {"n", n},
            {"pts", pts.numeric() ? Json(pts.seconds()) : Json(nullptr)},
            {"duration", duration.numeric() ? duration.seconds() : 0.0}};
  auto text = writeJson(line);
  // If serialising fails, the line is dropped silently.
  if (!text) return;
  *text += '\n';
  // O_APPEND: one write puts the whole line at the end.
  [[maybe_unused]] ssize_t written = ::write(fd_, text->data(), text->size());
}

}  // namespace fv
