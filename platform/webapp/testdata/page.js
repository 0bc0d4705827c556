// Records what the policy refuses and every event the page receives.
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective));
window.received = [];
window.view = new URLSearchParams(location.search).get("view");
window.pageReady = true;
