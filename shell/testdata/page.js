// A page that follows the shell's events and records what the policy refuses.
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective));
window.received = [];
window.listening = Promise.all(
  ["section", "restore-focus", "settings-anchor"].map((name) =>
    window.__FOLVANE__.listen(name, (e) => window.received.push([e.event, e.payload])),
  ),
);
