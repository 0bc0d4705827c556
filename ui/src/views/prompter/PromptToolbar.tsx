import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { usePage } from "../../runtime/PageRoot";
import { statusFlag, statusNumber } from "../../runtime/status";
import { ErrorLine } from "../ErrorLine";
import { AdjustGroup } from "./AdjustGroup";
import { fontSteps, speedSteps } from "./promptSteps";

// The strip below the prompter: font, speed, background opacity, rewind,
// play or pause, close. Its background takes the prompter's opacity (the
// style sheet keeps it opaque where the desktop cannot show translucency).
export function PromptToolbar() {
  const { t } = useTranslation();
  const page = usePage();
  const { status, insideShell, runAction } = page;
  const fontSize = statusNumber(status, "fontSize", 32);
  const speed = statusNumber(status, "promptSpeed", 24);
  const opacity = statusNumber(status, "promptOpacity", 1);
  const percent = Math.round(opacity * 100);
  const playing = statusFlag(status, "playing");
  const started = statusFlag(status, "promptStarted");
  // One setting per request; the native side checks each one.
  const prompt = (change: Record<string, number | boolean>) => void runAction("prompt", change);
  const PlayIcon = playing ? icons.pause : icons.play;

  return (
    <main
      ref={page.panelRef}
      className="prompt-toolbar"
      style={{ "--prompt-opacity": opacity } as CSSProperties}
      {...page.dragHandlers}
    >
      <AdjustGroup
        caption={t("font")}
        downLabel={t("fontDown")}
        upLabel={t("fontUp")}
        steps={fontSteps}
        value={fontSize}
        insideShell={insideShell}
        onSet={(value) => prompt({ fontSize: value })}
      />
      <AdjustGroup
        caption={t("speed")}
        downLabel={t("speedDown")}
        upLabel={t("speedUp")}
        selectTitle="pt/s"
        steps={speedSteps}
        value={speed}
        insideShell={insideShell}
        onSet={(value) => prompt({ speed: value })}
      />
      <div className="prompt-adjust opacity-control">
        <label htmlFor="prompt-opacity">{t("opacity")}</label>
        <input
          id="prompt-opacity"
          type="range"
          min={0}
          max={100}
          step={5}
          value={percent}
          onChange={(event) => prompt({ opacity: Number(event.target.value) / 100 })}
        />
        <span className="opacity-value">{percent}%</span>
      </div>
      <div className="prompt-action">
        <Button variant="ghost" disabled={!insideShell} onClick={() => prompt({ reset: true })}>
          <icons.rewind />
          {t("reset")}
        </Button>
      </div>
      <div className="prompt-action">
        <Button disabled={!insideShell} onClick={() => prompt({ playing: !playing })}>
          <PlayIcon />
          {t(playing ? "promptPause" : started ? "promptResume" : "promptStart")}
        </Button>
      </div>
      <div className="prompt-action">
        <Button
          variant="ghost"
          size="icon-sm"
          className="window-close"
          aria-label={t("close")}
          onClick={() => void runAction("hide-prompt")}
        >
          <icons.close />
        </Button>
      </div>
      <ErrorLine text={page.viewError} />
    </main>
  );
}
