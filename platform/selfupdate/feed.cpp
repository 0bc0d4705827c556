// The feed: one JSON object describing the newest version.
#include <sodium.h>

#include "parts.hpp"
#include "platform/json/json.hpp"
#include "semver.hpp"

namespace fv::selfupdate {
namespace {

std::string decodeBase64(const std::string& text) {
  // The buffer is as long as the text, which is never shorter than what the text decodes to.
  // Passing nullptr as the ignore argument means no characters are skipped.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Invalid base64 gives an empty string.
    return {};
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string decodePublicKey(const std::string& base64) {
  std::string key = decodeBase64(base64);
  // Either bad base64 or the wrong length gives an empty string, which start treats as bad
  // settings.
  return key.size() == crypto_sign_PUBLICKEYBYTES ? key : std::string();
}

Update parseFeed(const std::string& body) {
  Json feed;
  try {
    feed = readJson(body);
  } catch (const JsonReadError& e) {
    throw Refused(Cause::feedInvalid, std::string("the feed is no JSON: ") + e.what());
  }
  if (!feed.is_object()) throw Refused(Cause::feedInvalid, "the feed is no JSON object");
  Update u;
  u.version = param::text(feed, "version").value_or("");
  if (!SemVer::parse(u.version)) throw Refused(Cause::feedInvalid, "the feed's version is no semantic version: " + u.version);
  u.build = param::text(feed, "build").value_or("");
  u.informationOnly = param::flag(feed, "informationOnly").value_or(false);
  // A feed that is for information only needs no url, length or signature.
  if (u.informationOnly) return u;

  u.url = param::text(feed, "url").value_or("");
  if (u.url.empty()) throw Refused(Cause::feedInvalid, "the feed names no archive");
  auto length = param::integer(feed, "length");
  // The sign is checked before the conversion to unsigned. Example: a length of -1 is refused here
  // instead of becoming a huge unsigned value.
  if (!length || *length <= 0 || std::uint64_t(*length) > kArchiveLimit) {
    throw Refused(Cause::feedInvalid, "the feed's archive length is missing or outside 1 byte to 256 MiB");
  }
  u.length = std::uint64_t(*length);
  // A missing signature decodes to an empty string and fails the size check.
  u.signature = decodeBase64(param::text(feed, "signature").value_or(""));
  if (u.signature.size() != crypto_sign_BYTES) throw Refused(Cause::feedInvalid, "the feed's signature is no ed25519 signature");
  return u;
}

}  // namespace fv::selfupdate
