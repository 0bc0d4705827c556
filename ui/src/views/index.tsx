// The four views, one per window.
import { usePage, type View } from "../runtime/PageRoot";
import { BrowserNote } from "./BrowserNote";
import { ErrorLine } from "./ErrorLine";
import { MainView } from "./main/MainView";
import { PromptToolbar } from "./prompter/PromptToolbar";
import { RegionConfigToolbar } from "./region/RegionConfigToolbar";

// Until the settings view exists it renders its panel with the view's error
// line, so the runtime and the shell have something real to size and show.
function SettingsView() {
  const page = usePage();
  return (
    <div className="settings-shell">
      <main
        ref={page.panelRef}
        className={`settings settings-${page.section}`}
        role={page.section === "quit" ? "alertdialog" : "dialog"}
        {...page.dragHandlers}
      >
        <BrowserNote />
        <ErrorLine text={page.viewError} />
      </main>
    </div>
  );
}

export function ViewFor({ view }: { view: View }) {
  switch (view) {
    case "main":
      return <MainView />;
    case "region":
      return <RegionConfigToolbar />;
    case "prompter":
      return <PromptToolbar />;
    case "settings":
      return <SettingsView />;
    default:
      return null;
  }
}
