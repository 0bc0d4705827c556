// The four views. Until the real ones exist each renders its main element
// at its window's size, with the view's error line, so the runtime and the
// shell have something real to size, drag and show.
import { useTranslation } from "react-i18next";

import { usePage, type View } from "../runtime/PageRoot";
import { ErrorLine } from "./ErrorLine";

function BrowserNote() {
  const { t } = useTranslation();
  const page = usePage();
  return page.insideShell ? null : <p className="browser-note">{t("nativeRequired")}</p>;
}

function MainView() {
  const page = usePage();
  return (
    <main ref={page.panelRef} className="main-panel" {...page.dragHandlers}>
      <div className="toolbar" />
      <ErrorLine text={page.viewError} />
      <BrowserNote />
    </main>
  );
}

function RegionView() {
  const page = usePage();
  return (
    <main ref={page.panelRef} className="region-panel region-config-toolbar" {...page.dragHandlers}>
      <ErrorLine text={page.viewError} className="region-error" />
    </main>
  );
}

function PrompterView() {
  const page = usePage();
  return (
    <main ref={page.panelRef} className="prompt-toolbar" {...page.dragHandlers}>
      <ErrorLine text={page.viewError} />
    </main>
  );
}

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
      return <RegionView />;
    case "prompter":
      return <PrompterView />;
    case "settings":
      return <SettingsView />;
    default:
      return null;
  }
}
