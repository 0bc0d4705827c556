/*
 * Turns the manifest JSON into a webapp::Manifest. fromJson reads the package values, the windows
 * in array order and the capabilities, and takes the security policy from contentSecurityPolicy.
 * It then hands the result to webapp::validateManifest. application parses the compiled-in
 * kManifestJson text and adds what the JSON does not carry: a 32 px RGBA window icon decoded from
 * a PNG in a GResource, and the embedded pages resource with its path prefix. Missing keys or
 * wrong types surface as Json::exception from at/get, and rejected values as
 * std::invalid_argument.
 */
#include "manifest.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <stdexcept>

extern "C" GResource* fv_pages_get_resource(void);
extern "C" GResource* fv_window_icon_get_resource(void);

namespace fv::manifest {

extern const char kManifestJson[];

std::string contentSecurityPolicy(const Json& manifest, Build build) {
  std::string policy = manifest.at("security").at("csp").get<std::string>();
  if (build == Build::development) {
    const std::string server = manifest.at("security").at("devServer").get<std::string>();
    if (server.rfind("http://", 0) != 0) throw std::invalid_argument("the development server is not an http URL");
    // The development server's sources join the last directive, connect-src.
    const auto last = policy.rfind(';');
    // Looks 12 characters past the last "; " (or at the start when there is no ';') for
    // "connect-src "; a policy of just "default-src 'self'" fails here.
    if (policy.compare(last == std::string::npos ? 0 : last + 2, 12, "connect-src ") != 0) {
      throw std::invalid_argument("the policy does not end with connect-src");
    }
    policy += " " + server + " ws://" + server.substr(7);
  }
  return policy;
}

webapp::Manifest fromJson(const std::string& text, Build build) {
  const Json j = Json::parse(text);
  webapp::Manifest m;
  m.productName = j.at("productName").get<std::string>();
  m.name = j.at("name").get<std::string>();
  m.version = j.at("version").get<std::string>();
  m.identifier = j.at("identifier").get<std::string>();
  m.scheme = j.at("scheme").get<std::string>();
  // Windows keep the array order, which the tests check as the creation order.
  for (const auto& w : j.at("windows")) {
    m.windows.push_back({w.at("label").get<std::string>(), w.at("url").get<std::string>(), w.at("width").get<double>(),
                         w.at("height").get<double>(), w.at("acceptFirstMouse").get<bool>()});
  }
  m.contentSecurityPolicy = contentSecurityPolicy(j, build);
  for (const auto& c : j.at("capabilities")) {
    m.capabilities.push_back({c.at("identifier").get<std::string>(), c.at("windows").get<std::vector<std::string>>(),
                              c.at("permissions").get<std::vector<std::string>>()});
  }
  // Runs only once every field is filled; a version such as "0.1" is refused here with
  // std::invalid_argument, as the tests show.
  webapp::validateManifest(m);
  return m;
}

namespace {
// The window icon: the application icon rendered at 32 px, as RGBA rows.
std::vector<unsigned char> windowIcon(const std::string& identifier, int size) {
  const std::string path = "/app/folvane/icon/" + identifier + ".png";
  GBytes* png = g_resource_lookup_data(fv_window_icon_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!png) throw std::invalid_argument("no window icon at " + path);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(png);
  // The memory stream holds its own reference to the bytes, so this one can be dropped at once.
  g_bytes_unref(png);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  // Any decode failure, wrong size or format other than four 8-bit channels is refused, so the
  // copy below can take size*4 bytes from each row.
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    if (pixbuf) g_object_unref(pixbuf);
    throw std::invalid_argument("the window icon is no " + std::to_string(size) + " px RGBA picture");
  }
  std::vector<unsigned char> rgba(std::size_t(size) * size * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Copies row by row because the rowstride may exceed size*4; the result is packed tightly,
  // 32*32*4 = 4096 bytes at 32 px.
  for (int y = 0; y < size; ++y) std::copy_n(pixels + std::size_t(y) * stride, size * 4, &rgba[std::size_t(y) * size * 4]);
  g_object_unref(pixbuf);
  return rgba;
}
}  // namespace

webapp::Manifest application(Build build) {
  webapp::Manifest m = fromJson(kManifestJson, build);
  m.iconWidth = m.iconHeight = 32;
  m.iconRgba = windowIcon(m.identifier, 32);
  m.pages = fv_pages_get_resource();
  m.pagesPrefix = "/app/folvane/pages";
  return m;
}

}  // namespace fv::manifest
