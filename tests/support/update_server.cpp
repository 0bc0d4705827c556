/*
 * Builds what update tests serve and compare. TarBuilder records entries in order and turns them
 * into a gzip pax archive with libarchive only when bytes is called. UpdateKeys runs the openssl
 * command line in a fixed order to make two authorities, a server certificate signed by the first,
 * and an ed25519 key whose raw public half and signatures come back as base64 through GLib.
 * HttpsServer runs openssl s_server -HTTP in a folder, where serve, redirect and refuse store
 * whole HTTP responses as files, while snapshot lets a test compare a folder before and after.
 */
#include "tests/support/update_server.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fv::testsupport {
namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream state is checked after the write, so a file that cannot be opened and a failed
  // write both throw.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

namespace {

std::string base64(const std::string& raw) {
  // GLib allocates the text, which is copied and then freed here.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string out(text);
  g_free(text);
  return out;
}

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"openssl"};
  all.insert(all.end(), args.begin(), args.end());
  // run keeps standard error, so openssl's messages reach the test log; a nonzero code, or -1 on
  // timeout, throws.
  if (run(all) != 0) throw std::runtime_error("openssl " + args.front() + " failed");
}

// Wraps a string in single quotes for sh, each inner quote becoming '\''; it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Every regular file except the list is named relative to the folder (%P), NUL-separated so spaces
// and newlines pass through, sorted for a fixed order, and hashed by sha256sum. The output goes to
// a temporary file that only moves to files.sha256 when finished, so the list never hashes itself,
// and chmod 644 widens mktemp's private mode.
void writeFileList(const fs::path& folder) {
  const std::string command = "cd " + quoted(folder.string()) + " && list=$(mktemp) &&" +
                              " find . -type f ! -path ./files.sha256 -printf '%P\\0' | sort -z" +
                              " | xargs -0 -r sha256sum > \"$list\" && chmod 644 \"$list\" && mv \"$list\" files.sha256";
  if (run({"sh", "-c", command}) != 0) throw std::runtime_error("cannot list the files of " + folder.string());
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // lstat describes a symlink itself rather than its target, so a link is recorded by where it
    // points, while folders and other kinds carry only their mode, type bits included.
    struct stat st {};
    lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) {
      what += fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += readFile(it->path());
    }
    // Keys are relative to root, so equal trees under different roots compare equal.
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

TarBuilder& TarBuilder::file(std::string name, std::string content, mode_t mode) {
  entries_.push_back({std::move(name), AE_IFREG, mode, std::move(content)});
  return *this;
}
TarBuilder& TarBuilder::folder(std::string name, mode_t mode) {
  entries_.push_back({std::move(name), AE_IFDIR, mode, {}});
  return *this;
}
TarBuilder& TarBuilder::symlink(std::string name, std::string target) {
  entries_.push_back({std::move(name), AE_IFLNK, 0777, std::move(target)});
  return *this;
}
TarBuilder& TarBuilder::hardlink(std::string name, std::string target) {
  // Type 0 marks a hard link; bytes writes it as a regular-file header whose hardlink field names
  // target.
  entries_.push_back({std::move(name), 0, 0644, std::move(target)});
  return *this;
}
TarBuilder& TarBuilder::device(std::string name) {
  entries_.push_back({std::move(name), AE_IFCHR, 0666, {}});
  return *this;
}
TarBuilder& TarBuilder::fifo(std::string name) {
  entries_.push_back({std::move(name), AE_IFIFO, 0644, {}});
  return *this;
}

// Only regular-file entries are hashed, in insertion order, and a leading ./ is dropped to match
// sha256sum's hash, two spaces, path format, so ./bin/app is listed as bin/app. Entries added
// after this call are left out of the list.
TarBuilder& TarBuilder::withFileList() {
  std::string list;
  for (const auto& e : entries_) {
    if (e.type != AE_IFREG) continue;
    gchar* hash = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(e.content.data()),
                                              e.content.size());
    list += std::string(hash) + "  " + (e.name.rfind("./", 0) == 0 ? e.name.substr(2) : e.name) + "\n";
    g_free(hash);
  }
  return file("files.sha256", list);
}

std::string TarBuilder::bytes() const {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last-block size of 1 turns off the padding of the final block, so the output ends where the
  // compressed data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  std::string out;
  // The write callback appends each block to out, so the whole archive is built in memory with no
  // open or close callback.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return la_ssize_t(length);
      },
      nullptr);
  for (const auto& e : entries_) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    if (e.type == 0) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else {
      archive_entry_set_filetype(entry, e.type);
    }
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (e.type == AE_IFREG) archive_entry_set_size(entry, la_int64_t(e.content.size()));
    // Every kind gets a header, but only regular files get data; a hard link keeps type 0 in
    // entries_, so it gets none.
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

void TarBuilder::write(const fs::path& file) const { writeFile(file, bytes()); }

UpdateKeys::UpdateKeys(const fs::path& dir) {
  authority = dir / "ca.pem";
  otherAuthority = dir / "other-ca.pem";
  serverCertificate = dir / "server.pem";
  serverKey = dir / "server.key";
  signingKey = dir / "signing.key";
  const auto caKey = dir / "ca.key", otherKey = dir / "other-ca.key", request = dir / "server.csr",
             extensions = dir / "server.ext";
  // Every key except the signing key is a P-256 EC key without a passphrase (-nodes).
  const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto selfSigned = [&](const fs::path& cert, const fs::path& key, const std::string& name) {
    std::vector<std::string> args{"req", "-x509"};
    args.insert(args.end(), ec.begin(), ec.end());
    for (const std::string& a : {std::string("-keyout"), key.string(), std::string("-out"), cert.string(),
                                 std::string("-days"), std::string("2"), std::string("-subj"), "/CN=" + name}) {
      args.push_back(a);
    }
    openssl(args);
  };
  selfSigned(authority, caKey, "Folvane Test Authority");
  selfSigned(otherAuthority, otherKey, "Unrelated Test Authority");
  std::vector<std::string> req{"req"};
  req.insert(req.end(), ec.begin(), ec.end());
  for (const std::string& a : {std::string("-keyout"), serverKey.string(), std::string("-out"), request.string(),
                               std::string("-subj"), std::string("/CN=127.0.0.1")}) {
    req.push_back(a);
  }
  openssl(req);
  writeFile(extensions, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  openssl({"x509", "-req", "-in", request.string(), "-CA", authority.string(), "-CAkey", caKey.string(),
           "-CAcreateserial", "-out", serverCertificate.string(), "-days", "2", "-extfile", extensions.string()});
  openssl({"genpkey", "-algorithm", "ed25519", "-out", signingKey.string()});
  const auto der = dir / "signing.pub.der";
  openssl({"pkey", "-in", signingKey.string(), "-pubout", "-outform", "DER", "-out", der.string()});
  const std::string spki = readFile(der);
  // An ed25519 public key in DER ends with its 32 raw bytes, so the last 32 are the key, and
  // anything shorter cannot hold one.
  if (spki.size() < 32) throw std::runtime_error("no ed25519 public key");
  publicKey = base64(spki.substr(spki.size() - 32));
}

std::string UpdateKeys::sign(const fs::path& file) const {
  const fs::path signature = file.string() + ".sig";
  // -rawin signs the file's bytes directly, as ed25519 needs, and the signature stays next to the
  // file as its name plus .sig.
  openssl({"pkeyutl", "-sign", "-rawin", "-inkey", signingKey.string(), "-in", file.string(), "-out",
           signature.string()});
  return base64(readFile(signature));
}

HttpsServer::HttpsServer(const fs::path& root, const UpdateKeys& keys) : root_(root) {
  // Port 0 lets the system pick a free port, and exec makes openssl take the shell's place, so the
  // Child's PID is the server's.
  const std::string command = "cd " + quoted(root.string()) + " && exec openssl s_server -accept 127.0.0.1:0 -HTTP" +
                              " -cert " + quoted(keys.serverCertificate.string()) + " -key " +
                              quoted(keys.serverKey.string());
  server_ = Child({"sh", "-c", command}, ChildOptions{.pipes = true});
  for (int i = 0; i < 20 && port_ == 0; ++i) {
    const std::string line = server_.readLine(std::chrono::seconds(10));
    if (line.rfind("ACCEPT ", 0) == 0) port_ = std::stoi(line.substr(line.rfind(':') + 1));
    if (line.empty()) break;
  }
  if (port_ == 0) throw std::runtime_error("the test's HTTPS server did not start");
}

std::string HttpsServer::url(const std::string& name) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// With announceLength false there is no Content-Length, so the client reads the body until the
// connection ends.
void HttpsServer::serve(const std::string& name, const std::string& body, bool announceLength) const {
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (announceLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  writeFile(root_ / name, head + "\r\n" + body);
}

void HttpsServer::redirect(const std::string& name, const std::string& location) const {
  writeFile(root_ / name, "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
}

void HttpsServer::refuse(const std::string& name, const std::string& status) const {
  writeFile(root_ / name, "HTTP/1.0 " + status + "\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace fv::testsupport
