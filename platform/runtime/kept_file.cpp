/*
 * Holds a read-only descriptor to a file together with its device and inode, so its content stays
 * readable after the path is renamed or unlinked. That content can later be matched against a path
 * or copied out. A failed open or fstat leaves fd_ at -1, which isAt and copyTo treat as no file.
 */
#include "kept_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace fv {

KeptFile::KeptFile(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  } else {
    release();
  }
}

KeptFile::KeptFile(KeptFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

KeptFile::~KeptFile() { release(); }

void KeptFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool KeptFile::isAt(const std::filesystem::path& path) const {
  struct stat st {};
  // True only when the path names the same inode on the same device; a file put in its place reads
  // as false.
  return fd_ >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

int KeptFile::copyTo(const std::filesystem::path& path) const {
  if (fd_ < 0) return EBADF;
  // O_EXCL refuses a path that already exists (EEXIST) instead of overwriting it.
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return errno;
  int error = 0;
  char buffer[1 << 16];
  for (off_t at = 0; !error;) {
    // pread with an explicit offset leaves the descriptor's own offset untouched; EINTR is
    // retried.
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (n == 0) break;
    // Short writes continue from where they stopped.
    for (ssize_t done = 0; done < n && !error;) {
      const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
      if (w >= 0)
        done += w;
      else if (errno != EINTR)
        error = errno;
    }
    at += n;
  }
  if (!error && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  // On any error, the partial copy is removed and the errno value is returned; 0 means the copy
  // succeeded and was synced.
  if (error) ::unlink(path.c_str());
  return error;
}

}  // namespace fv
