// The download's signature, its safe unpacking and the check of the folder
// it unpacks to.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "parts.hpp"
#include "platform/desktop/app_info.hpp"
#include "semver.hpp"

namespace fv::selfupdate {
namespace {

// Splits on '/', dropping empty and '.' parts but keeping '..': './a//b/../c' gives a, b, .., c.
// The loop runs through start == size so that the last part is taken, and an empty path gives no
// parts.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t at = path.find('/', start);
    if (at == std::string::npos) at = path.size();
    std::string part = path.substr(start, at - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = at + 1;
  }
  return parts;
}

// An empty list gives an empty string, which unpack takes to mean the folder itself.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The entry's path inside the new folder, without "." parts; refused when
// it is absolute or climbs with "..".
std::string relativeName(const char* name) {
  // A missing name counts as damage, while an empty or absolute one counts as unsafe.
  if (!name) throw Refused(Cause::damagedArchive, "an entry has no name");
  const std::string text(name);
  if (text.empty() || text[0] == '/') throw Refused(Cause::unsafeArchive, "absolute entry: " + text);
  auto parts = components(text);
  // Any '..' is refused, even one that would stay inside, such as 'a/../b'.
  for (const auto& p : parts) {
    if (p == "..") throw Refused(Cause::unsafeArchive, "entry with \"..\": " + text);
  }
  // './lib/data.bin' becomes 'lib/data.bin', and './' becomes the empty string.
  return joined(parts);
}

// A symlink's target read as written, from the link's folder.
bool targetStaysInside(const std::string& link, const std::string& target) {
  // Only the text is judged here; links along the path are followed after unpacking by
  // resolvesInside.
  if (target.empty() || target[0] == '/') return false;
  auto stack = components(link);
  // Drops the link's own name so that the walk starts from its folder. link is never empty here,
  // because unpack skips or refuses empty names before it gets this far.
  stack.pop_back();
  // Link 'run' with target './lib/../folvane' goes into lib, back out, then to folvane, so it
  // stays inside. Link 'out' with target '../outside' pops past the folder and is refused.
  for (const auto& p : components(target)) {
    if (p != "..") {
      stack.push_back(p);
    } else if (stack.empty()) {
      return false;
    } else {
      stack.pop_back();
    }
  }
  return true;
}

// Follows rel below root the way the kernel would, symlinks included;
// false when that leaves root. Missing parts are taken as written.
bool resolvesInside(int root, const std::string& rel) {
  std::deque<std::string> todo;
  for (auto& p : components(rel)) todo.push_back(std::move(p));
  std::vector<std::string> at;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    struct stat st {};
    // A part that is missing or is not a symlink is kept as written.
    if (fstatat(root, joined(at).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
    // Caps the links followed, so that a loop of links ends in refusal.
    if (++links > 40) return false;
    // One byte more than the recorded size; the result is then trimmed to the length readlinkat
    // returned.
    std::string target(std::size_t(st.st_size) + 1, '\0');
    const ssize_t n = readlinkat(root, joined(at).c_str(), target.data(), target.size());
    if (n < 0) return false;
    target.resize(std::size_t(n));
    if (target.empty() || target[0] == '/') return false;
    // The link's name is replaced by its target's parts, read from the link's folder.
    at.pop_back();
    auto more = components(target);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return true;
}

// Each wrapper frees its libarchive object on every exit, thrown refusals included.
struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

// Errors of the disk or its permissions; they decide between Cause::disk and Cause::unsafeArchive
// when a header cannot be written.
bool diskErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EROFS || e == EIO || e == EACCES || e == EPERM; }

}  // namespace

// Initializes libsodium once per process. If sodium_init fails, the exception leaves call_once
// without setting the flag, so a later call tries again.
void sodiumReady(Cause cause) {
  static std::once_flag once;
  std::call_once(once, [cause] {
    if (sodium_init() < 0) throw Refused(cause, "libsodium cannot start");
  });
}

void verifySignature(const std::filesystem::path& archive, const std::string& signature, const std::string& publicKey) {
  sodiumReady(Cause::signature);
  // libsodium fixes both sizes for its detached signatures; other sizes are refused before the
  // file is opened.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
    throw Refused(Cause::signature, "signature or key of the wrong size");
  }
  Fd fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) throw Refused(Cause::disk, archive.string() + ": " + std::strerror(errno));
  const std::size_t size = std::size_t(st.st_size);
  // The whole file is mapped read-only and verified in one call. An empty file is verified as zero
  // bytes without a mapping, because mmap does not accept a length of zero.
  void* data = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.fd, 0) : nullptr;
  if (size && data == MAP_FAILED) throw Refused(Cause::disk, archive.string() + ": " + std::strerror(errno));
  const int bad = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                              static_cast<const unsigned char*>(data), size,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()));
  if (size) munmap(data, size);
  if (bad) throw Refused(Cause::signature, "the archive's ed25519 signature does not match the key");
}

void unpack(const std::filesystem::path& archivePath, const std::filesystem::path& into, const std::atomic<bool>& cancel,
            const std::function<void(double)>& progress, UnpackLimits limits) {
  ReadArchive in;
  // Only gzip and tar are enabled, so any other format ends as damage at open or at the first
  // header.
  archive_read_support_filter_gzip(in.a);
  archive_read_support_format_tar(in.a);
  if (archive_read_open_filename(in.a, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    throw Refused(Cause::damagedArchive, archive_error_string(in.a) ? archive_error_string(in.a) : "cannot open");
  }
  std::error_code ec;
  // The compressed size is the denominator of the progress fraction.
  const double compressed = double(std::filesystem::file_size(archivePath, ec));

  DiskWriter out;
  // No owners, no special bits; nothing written through a symlink.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // Symlinks written so far; they are followed through the finished tree once every entry is in
  // place.
  std::vector<std::string> links;
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  double reported = 0;
  for (;;) {
    if (cancel.load()) throw Refused(Cause::withdrawn, "unpacking cancelled");
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings pass; only worse results refuse the archive.
    if (r < ARCHIVE_WARN) {
      throw Refused(Cause::damagedArchive, archive_error_string(in.a) ? archive_error_string(in.a) : "unreadable entry");
    }
    // Counted before any other check, so every header counts against the limit, the skipped folder
    // entry included. Six entries against a limit of five are refused at the sixth.
    if (++entries > limits.entries) throw Refused(Cause::damagedArchive, "more than 10,000 entries");
    const std::string rel = relativeName(archive_entry_pathname(entry));
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry)) throw Refused(Cause::unsafeArchive, "hard link: " + rel);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      throw Refused(Cause::unsafeArchive, "neither file, folder nor symlink: " + rel);
    }
    const mode_t mode = archive_entry_mode(entry);
    // The sticky bit is not refused; the permissions set below drop it, so 01644 is written as
    // 0644.
    if (mode & (S_ISUID | S_ISGID)) throw Refused(Cause::unsafeArchive, "setuid or setgid bit: " + rel);
    // Names such as './' or '.' reduce to the empty string.
    if (rel.empty()) {
      if (type == AE_IFDIR) continue;  // the folder itself
      throw Refused(Cause::unsafeArchive, "an entry names the folder itself");
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !targetStaysInside(rel, target)) {
        throw Refused(Cause::unsafeArchive, "symlink leaving the folder: " + rel + " -> " + (target ? target : ""));
      }
      links.push_back(rel);
    }
    // A declared size larger than what remains of the byte limit is refused before the header is
    // written. Subtracting bytes from limits.bytes cannot wrap, because bytes never exceeds the
    // limit.
    if (type == AE_IFREG && archive_entry_size_is_set(entry) &&
        std::uint64_t(archive_entry_size(entry)) > limits.bytes - bytes) {
      throw Refused(Cause::damagedArchive, "more than 1 GiB unpacked");
    }
    // Our own folders and files stay ours to remove.
    archive_entry_set_perm(entry, (mode & 0777) | (type == AE_IFDIR ? 0700 : 0600));
    // With the permissions set above, a 0555 folder is written as 0755 and a 0444 file as 0644, so
    // the owner can always write and remove them. The name is rewritten to lie under into.
    archive_entry_set_pathname(entry, (into / rel).c_str());
    if (archive_write_header(out.a, entry) != ARCHIVE_OK) {
      // The errno decides the cause: a disk errno gives disk, and anything else, such as a path
      // through a symlink refused by the secure options, gives unsafeArchive.
      const int e = archive_errno(out.a);
      throw Refused(diskErrno(e) ? Cause::disk : Cause::unsafeArchive,
                    rel + ": " + (archive_error_string(out.a) ? archive_error_string(out.a) : "cannot be written"));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(in.a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) {
        throw Refused(Cause::damagedArchive, archive_error_string(in.a) ? archive_error_string(in.a) : "unreadable data");
      }
      // The same bound as the declared-size check, now on the bytes actually read, which also
      // covers entries without a declared size.
      if (size > limits.bytes - bytes) throw Refused(Cause::damagedArchive, "more than 1 GiB unpacked");
      bytes += size;
      if (archive_write_data_block(out.a, block, size, offset) < ARCHIVE_WARN) {
        throw Refused(Cause::disk, rel + ": " + (archive_error_string(out.a) ? archive_error_string(out.a) : "write failed"));
      }
      // Checked after each block, so a large file does not delay cancellation.
      if (cancel.load()) throw Refused(Cause::withdrawn, "unpacking cancelled");
    }
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) {
      throw Refused(Cause::disk, rel + ": " + (archive_error_string(out.a) ? archive_error_string(out.a) : "write failed"));
    }
    // Progress follows the compressed bytes read so far (filter -1 is the raw input) and is
    // reported only in steps of at least one percent.
    if (compressed > 0) {
      const double fraction = std::min(1.0, double(archive_filter_bytes(in.a, -1)) / compressed);
      if (fraction - reported >= 0.01) {
        reported = fraction;
        progress(fraction);
      }
    }
  }
  // Closing also completes the writer's deferred work, such as folder times, so a failure here is
  // still treated as a disk failure.
  if (archive_write_close(out.a) != ARCHIVE_OK) {
    throw Refused(Cause::disk, archive_error_string(out.a) ? archive_error_string(out.a) : "cannot finish the folder");
  }
  // A link may stay inside as written and still leave through another link.
  Fd root(open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) throw Refused(Cause::disk, into.string() + ": " + std::strerror(errno));
  // Resolving happens after every entry exists. With here -> '.' and up -> 'here/../outside',
  // walking up reaches here, which resolves to nothing, and then '..' has nowhere to climb, so up
  // is refused.
  for (const auto& link : links) {
    if (!resolvesInside(root.fd, link)) throw Refused(Cause::unsafeArchive, "symlink leaving the folder: " + link);
  }
  // Progress always ends at exactly 1.0, whatever the last step reported.
  progress(1.0);
}

// Refuses a tree unless it passes checkFileList and holds a regular, owner-executable file named
// executableName and a regular app-info.json with a valid version. That version must also be newer
// than the running one and equal to the feed's. The newer check comes first, so an older tree is
// reported as notNewer even when it also differs from the feed.
void checkTree(const std::filesystem::path& tree, const std::string& executableName, const std::string& feedVersion,
               const std::string& runningVersion) {
  // The new folder must again be one of its own, or the next update could not replace it.
  checkFileList(tree, Cause::invalidTree, true);
  Fd root(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) throw Refused(Cause::disk, tree.string() + ": " + std::strerror(errno));
  struct stat st {};
  // Flags 0 follow symlinks; without the owner execute bit, a 0644 file is refused.
  if (executableName.empty() || fstatat(root.fd, executableName.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
      !(st.st_mode & S_IXUSR)) {
    throw Refused(Cause::invalidTree, "the update holds no executable " + executableName);
  }
  if (fstatat(root.fd, "app-info.json", &st, 0) != 0 || !S_ISREG(st.st_mode)) {
    throw Refused(Cause::invalidTree, "the update holds no app-info.json");
  }
  const auto version = readAppInfo(tree).version;
  if (!version || !SemVer::parse(*version)) throw Refused(Cause::invalidTree, "the update's app-info.json has no version");
  if (!isNewer(*version, runningVersion)) {
    throw Refused(Cause::notNewer, "the update's signed version " + *version + " is not newer than " + runningVersion);
  }
  if (*version != feedVersion) {
    throw Refused(Cause::versionMismatch, "the update's signed version " + *version + " is not the feed's " + feedVersion);
  }
}

}  // namespace fv::selfupdate
