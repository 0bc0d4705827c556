// The settings window's view: one section at a time, under a header that
// names it, with the page's error and, during a session, why a setting
// cannot change.
import { useTranslation } from "react-i18next";

import { Alert, AlertDescription, AlertTitle } from "../../components/Alert";
import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { sectionTitle, translateText } from "../../i18n";
import { usePage } from "../../runtime/PageRoot";
import { closeSettings } from "../../runtime/settings";
import { defaultStatus } from "../../runtime/status";
import { AppearanceSection } from "./AppearanceSection";
import { BeautyPanel } from "./BeautyPanel";
import { QuitSection } from "./QuitSection";
import { ResultsSection } from "./ResultsSection";
import { SaveLocationSection } from "./SaveLocationSection";
import { UpdatePanel } from "./UpdatePanel";

// Sections that stay usable during a session.
const neverLocked = new Set(["appearance", "quit", "results", "script"]);

function SectionContent({ section }: { section: string }) {
  const { i18n } = useTranslation();
  const { status, sessionActive } = usePage();
  const zh = i18n.language === "zh-CN";
  switch (section) {
    case "appearance":
      return <AppearanceSection />;
    case "saveLocation":
      return <SaveLocationSection />;
    case "results":
      return <ResultsSection />;
    case "quit":
      return <QuitSection />;
    case "beauty":
      // Taken once: so not from the stand-in before the first poll.
      return status !== defaultStatus && typeof status.beauty === "object" && status.beauty !== null ? (
        <BeautyPanel initial={status.beauty} zh={zh} />
      ) : null;
    case "updates":
      return <UpdatePanel zh={zh} locked={sessionActive} />;
    default:
      return null;
  }
}

export function SettingsPanel() {
  const { t, i18n } = useTranslation();
  const page = usePage();
  const { section } = page;
  return (
    <div className="settings-shell">
      <main
        ref={page.panelRef}
        className={`settings settings-${section}`}
        role={section === "quit" ? "alertdialog" : "dialog"}
        aria-labelledby="settings-title"
        {...page.dragHandlers}
      >
        <header className="settings-header">
          <h1 id="settings-title">{sectionTitle(section, i18n.language)}</h1>
          <Button
            variant="ghost"
            size="icon"
            className="window-close"
            aria-label={t("close")}
            onClick={() => void closeSettings().catch(() => {})}
          >
            <icons.close />
          </Button>
        </header>
        {!page.insideShell && (
          <Alert>
            <AlertDescription>{t("nativeRequired")}</AlertDescription>
          </Alert>
        )}
        {page.viewError && (
          <Alert variant="destructive">
            <icons.error />
            <AlertTitle>{t("error")}</AlertTitle>
            <AlertDescription>{translateText(page.viewError)}</AlertDescription>
          </Alert>
        )}
        {page.sessionActive && !neverLocked.has(section) && <p className="helper">{t("locked")}</p>}
        {/* Keyed by section: the panels inside are made anew on each entry. */}
        <SectionContent key={section} section={section} />
      </main>
    </div>
  );
}
