import { resultPhases } from "../../runtime/helpers";
import { usePage } from "../../runtime/PageRoot";
import { phaseOf } from "../../runtime/status";
import { BrowserNote } from "../BrowserNote";
import { ErrorLine } from "../ErrorLine";
import { MainToolbar } from "./MainToolbar";
import { RecordingWidget } from "./RecordingWidget";
import { ResultEntry } from "./ResultEntry";
import { SessionWidget } from "./SessionWidget";
import { useMainActions } from "./useMainActions";

// The toolbar window: what it shows follows the polled phase alone. Its box
// is the toolbar window's size.
export function MainView() {
  const page = usePage();
  const actions = useMainActions();
  const phase = phaseOf(page.status);
  return (
    <main ref={page.panelRef} className="main-panel" {...page.dragHandlers}>
      {page.capturing ? <RecordingWidget actions={actions} /> : <MainToolbar actions={actions} />}
      {page.sessionActive && !page.capturing && <SessionWidget />}
      {resultPhases.has(phase) && <ResultEntry phase={phase} />}
      <ErrorLine text={page.viewError} />
      <BrowserNote />
    </main>
  );
}
