#pragma once
// Which framework commands each window may call, compiled from the
// capabilities of the manifest.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webapp.hpp"

namespace fv::webapp {

// The framework commands a page can call, and the permissions that grant them.
bool isFrameworkCommand(std::string_view command);
const std::map<std::string, std::set<std::string>, std::less<>>& permissionCatalogue();

class Acl {
 public:
  // Throws std::invalid_argument for a capability that names an unknown
  // window or permission.
  static Acl compile(const std::vector<Capability>& capabilities, const std::vector<std::string>& windows);

  bool allows(std::string_view window, std::string_view command) const;
  std::set<std::string> commandsOf(std::string_view window) const;

 private:
  std::map<std::string, std::set<std::string>, std::less<>> granted_;
};

}  // namespace fv::webapp
