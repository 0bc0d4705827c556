// A program folder against the list of its files: the only folder an update
// may replace is one that holds exactly what its list names.
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "parts.hpp"

namespace fv::selfupdate {
namespace {

struct Listed {
  // Always lower-case, because parseList folds upper-case digits.
  std::string sha256;  // lower-case hex
  // Set by walk when it finds the file in the folder.
  bool seen = false;
};

struct FileList {
  std::map<std::string, Listed> files;
  // Example: "share/data/table.bin" adds "share" and "share/data".
  std::set<std::string> folders;  // every folder on the way to a listed file
};

[[noreturn]] void refuse(Cause cause, const std::filesystem::path& tree, const std::string& why) {
  throw Refused(cause, tree.string() + ": " + why);
}

// A path as the list may name it: relative, "/" between its parts, no
// empty, "." or ".." part. sha256sum escapes unusual names; those are no
// names of ours.
bool plainPath(const std::string& path) {
  // Example: "a/b" passes, while "a//b", "a/./b", "../b" and "a/" fail.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string readList(int root, Cause cause, const std::filesystem::path& tree) {
  // O_NOFOLLOW refuses a list that is a link, and O_NONBLOCK keeps a fifo under that name from
  // blocking the open. fstat then requires a regular file.
  Fd fd(openat(root, kFileList, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0) refuse(cause, tree, std::string("no ") + kFileList + ": " + std::strerror(errno));
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) refuse(cause, tree, std::string(kFileList) + " is no regular file");
  // The size is checked before the buffer is allocated.
  if (std::uint64_t(st.st_size) > kFileListLimit) refuse(cause, tree, std::string(kFileList) + " is over 1 MiB");
  std::string text(std::size_t(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-length read before the stat size is reached, such as a file that shrank, is refused.
    if (n <= 0) refuse(cause, tree, std::string("cannot read ") + kFileList);
    done += std::size_t(n);
  }
  return text;
}

FileList parseList(const std::string& text, Cause cause, const std::filesystem::path& tree) {
  FileList list;
  std::size_t start = 0, line = 0;
  // A last line without a newline is still parsed, and a trailing newline adds no empty entry. An
  // empty line in the middle fails the length test.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    ++line;
    const auto bad = [&](const char* why) { refuse(cause, tree, std::string(kFileList) + " line " + std::to_string(line) + ": " + why); };
    // "<64 hex digits>  <path>", or " *<path>" as sha256sum -b writes it.
    if (entry.size() < 67 || entry[64] != ' ' || (entry[65] != ' ' && entry[65] != '*')) bad("not \"<sha-256>  <path>\"");
    std::string hash = entry.substr(0, 64);
    for (char& c : hash) {
      // Folded so that the stored hash compares equal to sha256Of's lower-case output.
      if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) bad("the SHA-256 is not 64 hex digits");
    }
    const std::string path = entry.substr(66);
    if (!plainPath(path) || path == kFileList) bad("a path outside the folder, or the list itself");
    if (!list.files.emplace(path, Listed{hash}).second) bad("a path named twice");
    // Checked after the insert, so the first entry past kEntryLimit is refused.
    if (list.files.size() > kEntryLimit) bad("more than 10,000 files");
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      list.folders.insert(path.substr(0, slash));
    }
  }
  if (list.files.empty()) refuse(cause, tree, std::string(kFileList) + " names no file");
  return list;
}

std::string sha256Of(int fd, Cause cause, const std::string& name) {
  // Called before any hashing. The cause is passed so that a failure there is refused like the
  // others.
  sodiumReady(cause);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(64 * 1024);
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Refused(cause, "cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), std::size_t(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Two hex digits per byte, the high nibble first.
  for (unsigned char b : digest) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

// Every entry below `folder` (a descriptor it takes over), `prefix` its path
// inside the tree.
void walk(int folder, const std::string& prefix, FileList& list, Cause cause, bool hashes,
          const std::filesystem::path& tree) {
  // On failure, the descriptor is closed here. Otherwise closedir, through owner, closes it along
  // with the stream.
  DIR* dir = fdopendir(folder);
  if (!dir) {
    close(folder);
    refuse(cause, tree, "cannot read the folder " + (prefix.empty() ? std::string(".") : prefix));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, closedir);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW, a link is seen as a link, falls to the last branch and is refused,
    // even if it points to a listed file or folder.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) refuse(cause, tree, "cannot look at " + rel);
    if (S_ISDIR(st.st_mode)) {
      // A folder must lie on the way to some listed file, so empty or unlisted folders are
      // refused.
      if (!list.folders.count(rel)) refuse(cause, tree, "holds the folder " + rel + ", which its list does not name");
      // O_NOFOLLOW refuses the open if the name became a link after fstatat.
      const int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) refuse(cause, tree, "cannot open the folder " + rel);
      walk(sub, rel, list, cause, hashes, tree);
    } else if (S_ISREG(st.st_mode)) {
      // Only the list at the top of the tree is passed over. A file of that name deeper down must
      // be listed like any other.
      if (prefix.empty() && name == kFileList) continue;
      auto it = list.files.find(rel);
      if (it == list.files.end()) refuse(cause, tree, "holds " + rel + ", which its list does not name");
      it->second.seen = true;
      // Without hashes, only the names and kinds of entries are compared.
      if (!hashes) continue;
      Fd fd(openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (fd.fd < 0) refuse(cause, tree, "cannot open " + rel);
      if (sha256Of(fd.fd, cause, rel) != it->second.sha256) refuse(cause, tree, rel + " is not the file its list names");
    } else {
      refuse(cause, tree, "holds " + rel + ", which is neither a file nor a folder");
    }
  }
}

}  // namespace

void checkFileList(const std::filesystem::path& tree, Cause cause, bool hashes) {
  // The descriptor is closed here if reading or parsing the list throws. Otherwise walk takes it
  // over.
  const int root = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) refuse(cause, tree, std::strerror(errno));
  FileList list;
  try {
    list = parseList(readList(root, cause, tree), cause, tree);
  } catch (...) {
    close(root);
    throw;
  }
  walk(root, "", list, cause, hashes, tree);
  // Files are marked as seen during the walk, so any listed path the folder lacks is refused here.
  for (const auto& [path, file] : list.files) {
    if (!file.seen) refuse(cause, tree, "lacks " + path + ", which its list names");
  }
}

}  // namespace fv::selfupdate
