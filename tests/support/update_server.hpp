#pragma once
// What the update tests serve: archives made entry by entry (unsafe ones
// included), keys and certificates made by openssl at test time, and an
// HTTPS server of the test's own on 127.0.0.1, stopped by its PID.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"

namespace fv::testsupport {

// A whole file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Replaces the file's bytes; throws when it cannot.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// The folder's files.sha256, as the install writes it, by sha256sum.
void writeFileList(const std::filesystem::path& folder);
// Every entry below a folder by its path there: its kind and mode, and its
// bytes or link target; two snapshots are equal when nothing changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

class TarBuilder {
 public:
  TarBuilder& file(std::string name, std::string content, mode_t mode = 0644);
  TarBuilder& folder(std::string name, mode_t mode = 0755);
  TarBuilder& symlink(std::string name, std::string target);
  TarBuilder& hardlink(std::string name, std::string target);
  TarBuilder& device(std::string name);
  TarBuilder& fifo(std::string name);
  // files.sha256 for the files added so far, as an update carries it.
  TarBuilder& withFileList();
  // The .tar.gz.
  std::string bytes() const;
  void write(const std::filesystem::path& file) const;

 private:
  struct Entry {
    std::string name;
    mode_t type;
    mode_t mode;
    std::string content;  // the data, or the link target
  };
  std::vector<Entry> entries_;
};

// A certificate authority, a server certificate for 127.0.0.1 signed by it,
// a second authority that signed nothing, and an ed25519 signing key.
struct UpdateKeys {
  explicit UpdateKeys(const std::filesystem::path& dir);  // throws when openssl fails
  std::filesystem::path authority, otherAuthority, serverCertificate, serverKey, signingKey;
  std::string publicKey;  // base64 of the raw 32 bytes
  // Base64 of the ed25519 signature over the file's bytes.
  std::string sign(const std::filesystem::path& file) const;
};

// openssl s_server -HTTP in root: a request for /name answers with the file
// root/name, which holds the whole HTTP response.
class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& root, const UpdateKeys& keys);
  int port() const { return port_; }
  std::string url(const std::string& name) const;
  void serve(const std::string& name, const std::string& body, bool announceLength = true) const;
  void redirect(const std::string& name, const std::string& location) const;
  // Answers with an HTTP error such as "404 Not Found".
  void refuse(const std::string& name, const std::string& status) const;

 private:
  std::filesystem::path root_;
  Child server_;
  int port_ = 0;
};

}  // namespace fv::testsupport
