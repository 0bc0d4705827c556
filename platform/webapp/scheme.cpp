// The app's own URL scheme: embedded page files, each answered with the
// security policy; anything else is 404.
#include <cstring>
#include <string>

#include "app_impl.hpp"

namespace fv::webapp {
namespace {

// Picks the type by the path's suffix, taking the first match in the table; a path with none of
// these suffixes is sent as application/octet-stream.
std::string mimeTypeFor(const std::string& path) {
  struct Type {
    const char* suffix;
    const char* mime;
  };
  static const Type types[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".woff2", "font/woff2"},
  };
  for (const auto& t : types) {
    const std::size_t n = std::strlen(t.suffix);
    if (path.size() >= n && path.compare(path.size() - n, n, t.suffix) == 0) return t.mime;
  }
  return "application/octet-stream";
}

// Answers the request with this body, type and status, always with the manifest's security policy;
// the caller keeps and releases its own reference to body.
void finish(const Manifest& manifest, WebKitURISchemeRequest* request, GBytes* body, int status,
            const std::string& mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
  // Only 200 and 404 reach here, so any other status would be labelled Not Found.
  webkit_uri_scheme_response_set_status(response, guint(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", manifest.contentSecurityPolicy.c_str());
  // With the explicit Content-Type below, nosniff keeps the page from guessing another type for a
  // file.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The headers replace the response's own type: without it here a style
  // sheet is dropped as not being one.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The resource path for a request, or empty when the request names no page file.
std::string resourcePath(const Manifest& manifest, const char* uri) {
  // A parse failure, another scheme or a host other than app gives an empty path, which servePage
  // answers with 404.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = g_uri_get_path(parsed);
  const std::string scheme = g_uri_get_scheme(parsed);
  g_uri_unref(parsed);
  if (scheme != manifest.scheme || host != "app") return {};
  if (path.empty() || path.front() != '/' || path.back() == '/') return {};
  // Paths with a '/../' or '/./' segment inside are refused before being joined to the prefix.
  if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) return {};
  return manifest.pagesPrefix + path;
}

}  // namespace

std::string pageOrigin(const Manifest& manifest) { return manifest.scheme + "://app/"; }

// A plain prefix test on the text: nothing is parsed, so letter case must match exactly and
// whatever follows the origin is not examined.
bool isPageUri(const Manifest& manifest, const char* uri) {
  if (!uri) return false;
  const std::string origin = pageOrigin(manifest);
  return std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

void servePage(const Manifest& manifest, WebKitURISchemeRequest* request) {
  const std::string path = resourcePath(manifest, webkit_uri_scheme_request_get_uri(request));
  GBytes* data = nullptr;
  // Without a pages resource, every request ends as 404.
  if (!path.empty() && manifest.pages) {
    data = g_resource_lookup_data(manifest.pages, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!data) {
    static const char kNotFound[] = "not found";
    // The static body is neither copied nor freed; the length leaves out the terminating null.
    GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
    finish(manifest, request, body, 404, "text/plain; charset=utf-8");
    g_bytes_unref(body);
    return;
  }
  finish(manifest, request, data, 200, mimeTypeFor(path));
  g_bytes_unref(data);
}

}  // namespace fv::webapp
