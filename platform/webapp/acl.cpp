/*
 * Turns manifest capabilities into a set of allowed commands for each window. permissionCatalogue
 * maps each known permission to the commands it grants. compile expands each capability's
 * permissions through it and adds the result to every window the capability names. allows and
 * commandsOf then look up the compiled sets.
 */
#include "acl.hpp"

#include <algorithm>
#include <stdexcept>

namespace fv::webapp {

// Any command containing a colon counts.
bool isFrameworkCommand(std::string_view command) { return command.find(':') != std::string_view::npos; }

const std::map<std::string, std::set<std::string>, std::less<>>& permissionCatalogue() {
  static const std::map<std::string, std::set<std::string>, std::less<>> catalogue{
      // Reading a window's state and following events; nothing that changes a window.
      {"core:default", {"window:scale_factor", "window:outer_position", "event:listen", "event:unlisten"}},
      {"window:allow-hide", {"window:hide"}},
      {"window:allow-start-dragging", {"window:start_dragging"}},
      {"dialog:allow-open", {"dialog:open"}},
  };
  return catalogue;
}

Acl Acl::compile(const std::vector<Capability>& capabilities, const std::vector<std::string>& windows) {
  Acl acl;
  // Every window starts with an empty set, so a window that no capability names still exists and
  // allows nothing, and capability windows can be checked against this list.
  for (const auto& label : windows) acl.granted_[label];
  for (const auto& capability : capabilities) {
    std::set<std::string> commands;
    for (const auto& permission : capability.permissions) {
      auto it = permissionCatalogue().find(permission);
      if (it == permissionCatalogue().end()) {
        // The first unknown permission or window throws, and no Acl is returned.
        throw std::invalid_argument("capability " + capability.identifier + ": unknown permission " + permission);
      }
      commands.insert(it->second.begin(), it->second.end());
    }
    for (const auto& label : capability.windows) {
      auto window = acl.granted_.find(label);
      if (window == acl.granted_.end()) {
        throw std::invalid_argument("capability " + capability.identifier + ": unknown window " + label);
      }
      window->second.insert(commands.begin(), commands.end());
    }
  }
  return acl;
}

bool Acl::allows(std::string_view window, std::string_view command) const {
  auto it = granted_.find(window);
  // The set's comparator is not transparent, so the command is copied into a std::string for the
  // lookup.
  return it != granted_.end() && it->second.count(std::string(command)) > 0;
}

std::set<std::string> Acl::commandsOf(std::string_view window) const {
  auto it = granted_.find(window);
  // Returns a copy; an unknown window gives an empty set.
  return it == granted_.end() ? std::set<std::string>{} : it->second;
}

}  // namespace fv::webapp
