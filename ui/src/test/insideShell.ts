// Imported first by tests of pages inside the shell: the bridge must be in
// place before the runtime looks for it at load.
import { FakeShell } from "./fakeShell";

export const shell = new FakeShell();
window.__FOLVANE__ = shell;
