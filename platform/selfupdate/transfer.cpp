/*
 * Downloads one URL over HTTPS with libcurl and streams the body into a caller's sink. transfer
 * sets up an easy handle and points both callbacks at one Progress record on its stack. onData
 * counts bytes against the limit and passes chunks on, and onProgress polls the cancel flag. After
 * the handle is released, the flags and the curl code are folded into one TransferOutcome.
 */
#include "transfer.hpp"

#include <curl/curl.h>

#include <mutex>

namespace fv::selfupdate {
namespace {

// State shared by both callbacks for one transfer; sink and cancel point at the caller's objects
// and are valid only during the call.
struct Progress {
  const std::function<bool(const char*, std::size_t)>* sink;
  const std::atomic<bool>* cancel;
  std::uint64_t limit;
  std::uint64_t bytes = 0;
  bool overLimit = false;
  bool sinkFailed = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* p = static_cast<Progress*>(user);
  const std::size_t n = size * count;
  // Written as a subtraction because bytes never exceeds limit: with limit 100, bytes 90 and a
  // 16-byte chunk, 16 > 10 sets overLimit. Returning fewer bytes than given makes libcurl abort
  // with a write error.
  if (n > p->limit - p->bytes) {
    p->overLimit = true;
    return 0;
  }
  if (!(*p->sink)(data, n)) {
    p->sinkFailed = true;
    return 0;
  }
  p->bytes += n;
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; libcurl calls this only
  // because NOPROGRESS is set to 0 below.
  return static_cast<Progress*>(user)->cancel->load() ? 1 : 0;
}

Cause causeOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Cause::insecure;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return Cause::certificate;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
      return Cause::server;
    case CURLE_FILESIZE_EXCEEDED:
      return Cause::tooLarge;
    case CURLE_PARTIAL_FILE:
      return Cause::incomplete;
    default:
      return Cause::network;
  }
}

}  // namespace

TransferOutcome transfer(const TransferRequest& request, const std::function<bool(const char*, std::size_t)>& sink,
                         const std::atomic<bool>& cancel) {
  // curl_global_init is not thread-safe, so it runs exactly once whichever thread transfers first.
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  TransferOutcome out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = Cause::network;
    out.detail = "curl_easy_init failed";
    return out;
  }
  Progress progress{&sink, &cancel, request.limit};
  // Zeroed so that an empty first byte shows libcurl wrote no message; it must stay alive through
  // curl_easy_perform.
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  // Keeps libcurl from using signals for its timeouts, which matters on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // HTTPS only, redirects included, with the peer and its name verified.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.certificateAuthorities) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.certificateAuthorities->c_str());
    // Only the given bundle is trusted, not a default certificate directory.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  // Refuses early when the server announces a larger size; onData still enforces the limit for
  // bodies sent without a size.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.limit));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  out.bytes = progress.bytes;
  if (code == CURLE_OK) return out;
  out.detail = request.url + ": " + (message[0] ? message : curl_easy_strerror(code));
  // A set cancel flag wins over any other cause, even a different failure. The two callback flags
  // come next, because both surface as the same write error, whose code alone cannot tell them
  // apart.
  if (code == CURLE_ABORTED_BY_CALLBACK || cancel.load()) {
    out.cancelled = true;
  } else if (progress.overLimit) {
    out.error = Cause::tooLarge;
  } else if (progress.sinkFailed) {
    out.error = Cause::disk;
  } else {
    out.error = causeOf(code);
  }
  return out;
}

}  // namespace fv::selfupdate
