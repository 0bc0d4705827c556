#pragma once
// A descriptor held on a file while something else writes it: when the
// file's folder is removed, or the file itself, what was written stays
// reachable here and can be written out again.
#include <sys/types.h>

#include <filesystem>

namespace fv {

class KeptFile {
 public:
  KeptFile() = default;
  // Takes hold of the file now at `path`; held() tells whether that worked.
  explicit KeptFile(const std::filesystem::path& path);
  KeptFile(KeptFile&& other) noexcept;
  KeptFile& operator=(KeptFile&& other) noexcept;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile();

  bool held() const { return fd_ >= 0; }
  // The file held is the one at `path` (false when nothing is held).
  bool isAt(const std::filesystem::path& path) const;
  // Writes everything the file holds into a new file at `path`, synced;
  // never over an existing file. 0, or the errno of what failed (a file
  // left half written is removed).
  int copyTo(const std::filesystem::path& path) const;
  void release();

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace fv
