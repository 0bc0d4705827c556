#pragma once
// The engine's steps, each on its own: reading the feed, checking the
// signature, unpacking, checking the new folder, staging, exchanging the
// folders. They run on the engine's worker and throw Refused.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "selfupdate.hpp"

namespace fv::selfupdate {

constexpr std::uint64_t kFeedLimit = 64 * 1024;
constexpr std::uint64_t kArchiveLimit = 256ull * 1024 * 1024;
constexpr std::uint64_t kUnpackedLimit = 1ull << 30;
constexpr std::size_t kEntryLimit = 10'000;

// A step's refusal: the cause the user reads, the detail for the log.
class Refused : public std::runtime_error {
 public:
  Refused(Cause cause, const std::string& detail) : std::runtime_error(detail), cause(cause) {}
  Cause cause;
};

// Closes its descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// libsodium is started once; throws Refused(cause) when it cannot be.
void sodiumReady(Cause cause);

// The list of a program folder's files, kept in the folder: one line per
// file, "<SHA-256 in hex>  <path inside the folder>", as sha256sum writes it.
// The install writes it, and every update carries its own.
constexpr const char* kFileList = "files.sha256";
constexpr std::uint64_t kFileListLimit = 1024 * 1024;

// Throws Refused(cause) unless `tree` holds its list and nothing else than
// the regular files it names, reached through real folders; with `hashes`
// each file's SHA-256 must be the listed one too.
void checkFileList(const std::filesystem::path& tree, Cause cause, bool hashes);

// The feed's update; throws Refused(feedInvalid).
Update parseFeed(const std::string& body);

// The raw 32-byte key from its base64 text; empty when it is none.
std::string decodePublicKey(const std::string& base64);

// Throws Refused(signature) unless signature (64 raw bytes) is publicKey's
// ed25519 signature over the file's exact bytes.
void verifySignature(const std::filesystem::path& archive, const std::string& signature, const std::string& publicKey);

struct UnpackLimits {
  std::uint64_t bytes = kUnpackedLimit;
  std::size_t entries = kEntryLimit;
};

// Unpacks a .tar.gz into the empty folder `into`: regular files, folders and
// relative symlinks that stay inside; nothing absolute, no "..", no device,
// fifo, socket, hard link, setuid or setgid bit. Throws Refused
// (unsafeArchive, damagedArchive, disk); a cancel throws Refused(withdrawn).
void unpack(const std::filesystem::path& archive, const std::filesystem::path& into, const std::atomic<bool>& cancel,
            const std::function<void(double)>& progress, UnpackLimits limits = {});

// The new folder holds its list and only the files it names (checkFileList),
// the executable's name as an executable file and an app-info.json whose
// "version" is newer than running and is the feed's.
void checkTree(const std::filesystem::path& tree, const std::string& executableName, const std::string& feedVersion,
               const std::string& runningVersion);

// A fresh folder beside tree, removed when the process ends at the latest.
std::filesystem::path makeStaging(const std::filesystem::path& tree);
void removeStaging(const std::filesystem::path& staging);
// Staging folders of earlier runs whose process has gone.
void removeStaleStaging(const std::filesystem::path& tree);

// Puts `fresh` in the place of `tree`; the old folder ends up at `fresh`.
// Exchanged in one step where the file system can, else by two renames with
// the first undone when the second fails. Throws Refused(installFailed).
void exchangeTrees(const std::filesystem::path& fresh, const std::filesystem::path& tree);

// The installation of a checked update unpacked into staging/tree: the
// running folder is checked against its list once more, the two folders are
// exchanged and the relaunch of executable (inside tree) is set, then the
// staging folder goes with the old folder in it. The exchange and the
// clean-up at exit exclude each other: the clean-up waits for an exchange
// under way, and no exchange starts once the clean-up has begun, so the
// program's folder is always the old or the new one, whole. Throws Refused.
// `step` hears "checked", "exchanged" and "removed" as each is done (the
// kill tests stop there); the first comes while the clean-up is held off.
void installTree(const std::filesystem::path& staging, const std::filesystem::path& tree,
                 const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const std::function<void(std::string_view)>& step = {});

// What relaunchIfInstalled() runs.
void setRelaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace fv::selfupdate
