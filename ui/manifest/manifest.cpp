#include "manifest.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

extern "C" GResource* fv_pages_get_resource(void);

namespace fv::manifest {

extern const char kManifestJson[];

std::string contentSecurityPolicy(const Json& manifest, Build build) {
  std::string policy = manifest.at("security").at("csp").get<std::string>();
  if (build == Build::development) {
    const std::string server = manifest.at("security").at("devServer").get<std::string>();
    if (server.rfind("http://", 0) != 0) throw std::invalid_argument("the development server is not an http URL");
    // The development server's sources join the last directive, connect-src.
    const auto last = policy.rfind(';');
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
  for (const auto& w : j.at("windows")) {
    m.windows.push_back({w.at("label").get<std::string>(), w.at("url").get<std::string>(), w.at("width").get<double>(),
                         w.at("height").get<double>(), w.at("acceptFirstMouse").get<bool>()});
  }
  m.contentSecurityPolicy = contentSecurityPolicy(j, build);
  for (const auto& c : j.at("capabilities")) {
    m.capabilities.push_back({c.at("identifier").get<std::string>(), c.at("windows").get<std::vector<std::string>>(),
                              c.at("permissions").get<std::vector<std::string>>()});
  }
  webapp::validateManifest(m);
  return m;
}

namespace {
// The window icon: a red recording dot with a soft edge on transparency.
std::vector<unsigned char> windowIcon(int size) {
  std::vector<unsigned char> rgba(std::size_t(size) * size * 4);
  const double centre = (size - 1) / 2.0, radius = size * 0.42;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x - centre, y - centre);
      const double alpha = std::clamp(radius - d + 0.5, 0.0, 1.0);
      unsigned char* p = &rgba[(std::size_t(y) * size + x) * 4];
      p[0] = 0xE5, p[1] = 0x39, p[2] = 0x35, p[3] = static_cast<unsigned char>(alpha * 255);
    }
  }
  return rgba;
}
}  // namespace

webapp::Manifest application(Build build) {
  webapp::Manifest m = fromJson(kManifestJson, build);
  m.iconWidth = m.iconHeight = 32;
  m.iconRgba = windowIcon(32);
  m.pages = fv_pages_get_resource();
  m.pagesPrefix = "/app/folvane/pages";
  return m;
}

}  // namespace fv::manifest
