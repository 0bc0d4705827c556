#pragma once
// The application manifest as the shell hands it to the framework: package
// values, the window table, the security policy, the page permissions and
// the embedded pages.
#include <string>

#include "platform/json/json.hpp"
#include "platform/webapp/webapp.hpp"

namespace fv::manifest {

enum class Build { release, development };

// The security policy of every page. Only a development build admits the
// development page server.
std::string contentSecurityPolicy(const Json& manifest, Build build);

// Builds and checks the manifest from its JSON text; throws
// std::invalid_argument (or Json::exception) when a value does not parse.
webapp::Manifest fromJson(const std::string& text, Build build);

// The compiled-in manifest with the embedded pages.
webapp::Manifest application(Build build = Build::release);

}  // namespace fv::manifest
