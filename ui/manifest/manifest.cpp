#include "manifest.hpp"

#include <gio/gio.h>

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

webapp::Manifest application(Build build) {
  webapp::Manifest m = fromJson(kManifestJson, build);
  m.pages = fv_pages_get_resource();
  m.pagesPrefix = "/app/folvane/pages";
  return m;
}

}  // namespace fv::manifest
