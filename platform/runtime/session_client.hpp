#pragma once
// The desktop session's side of the quit guard: where a session manager
// (org.gnome.SessionManager) runs on the session bus, folvane registers as
// its client, and the manager's questions and orders reach the guard.
// Without a bus or a manager, nothing happens.
namespace fv {

class QuitGuard;

// Starts joining, asynchronously, on the main context; the guard must live
// for the process.
void joinDesktopSession(QuitGuard& guard);

}  // namespace fv
