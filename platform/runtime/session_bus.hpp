#pragma once
// The desktop session's message bus, as this program uses it: joining the
// session manager, and one running instance per session. GLib and GIO only.
#include <functional>
#include <string>

namespace fv {

// The session bus named by the environment or the runtime folder's socket;
// never one autolaunched for us, which would be a session of its own. Empty
// when there is none.
std::string sessionBusAddress();

enum class InstanceClaim {
  first,       // this process owns the name; later starts call activate
  forwarded,   // another process owns it and was asked to come forward
  unanswered,  // another process owns it and did not answer
  alone,       // no session bus: nothing to share the session with
};

// Claims a well-known name (a reverse domain name) on the session bus,
// waiting for the bus's answer. While this process owns it, activate runs on
// the main context whenever another process claims it.
InstanceClaim claimSingleInstance(const std::string& name, std::function<void()> activate);

// Gives the name up, once the bus has answered; nothing when this process
// does not own it.
void releaseSingleInstance();

}  // namespace fv
