import { useTranslation } from "react-i18next";

import { Alert, AlertDescription, AlertTitle } from "../../components/Alert";
import { Button } from "../../components/Button";
import { FieldGroup } from "../../components/Field";
import { icons } from "../../components/icons";
import { translateText } from "../../i18n";
import { invoke } from "../../runtime/bridge";
import { formatClock } from "../../runtime/helpers";
import { usePage } from "../../runtime/PageRoot";
import { closeSettings } from "../../runtime/settings";
import { statusText } from "../../runtime/status";

type Summary = Record<string, unknown>;

function field(summary: Summary, key: string): Summary {
  const value = summary[key];
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Summary) : {};
}

function pixels(value: unknown): string {
  if (!Array.isArray(value) || value.length !== 2) return "";
  return value.every((n) => typeof n === "number" && Number.isFinite(n)) ? `${value[0]} × ${value[1]}` : "";
}

function FileResult({ summary, file, result }: { summary: Summary; file: string; result: string }) {
  const { t } = useTranslation();
  const screen = file === "screen";
  const saved = result === "saved";
  const movie = field(summary, screen ? "screen" : "camera");
  return (
    <div className="file-result">
      <span className="file-caption">{t(screen ? "screen" : "cameraFile")}</span>
      <span>{`${file}${saved ? ".mp4" : ".partial.mp4"} · ${saved ? t("saved") : translateText(result)}`}</span>
      <span className="helper">
        {`${pixels(summary[screen ? "outputPixels" : "cameraOutputPixels"])} · ${formatClock(movie.lastVideoPTS ?? 0)}`}
      </span>
    </div>
  );
}

// The last recording's files, its folder, and another take.
export function ResultsSection() {
  const { t } = useTranslation();
  const { status, sessionActive, busy, insideShell, runAction } = usePage();
  const summary: Summary = field(status as unknown as Summary, "result");
  const fatalError = typeof summary.fatalError === "string" ? summary.fatalError : "";
  const files = Object.entries(field(summary, "saveResults")).filter(
    (entry): entry is [string, string] => typeof entry[1] === "string" && entry[1] !== "not-requested",
  );

  const again = async () => {
    await closeSettings().catch(() => {});
    await invoke("close_settings", { source: "main" }).catch(() => {});
    await runAction("area");
  };

  return (
    <FieldGroup>
      {fatalError && (
        <Alert variant="destructive">
          <AlertTitle>{t("interrupted")}</AlertTitle>
          <AlertDescription>{translateText(fatalError)}</AlertDescription>
        </Alert>
      )}
      {files.map(([file, result]) => (
        <FileResult key={file} summary={summary} file={file} result={result} />
      ))}
      <p className="helper result-folder">{statusText(status, "directory")}</p>
      <Button variant="outline" size="sm" disabled={!insideShell} onClick={() => void runAction("open-folder")}>
        <icons.folder />
        {t("openFolder")}
      </Button>
      <Button size="sm" disabled={sessionActive || busy || !insideShell} onClick={() => void again()}>
        {t("again")}
      </Button>
    </FieldGroup>
  );
}
