// The updater's status and its operations, in the settings' appearance
// section (compact) and its own section (full). Its words are its own pairs;
// a failure shows its sentence from the tables, as on every page.
import { Button } from "../../components/Button";
import { translateText } from "../../i18n";
import { formatTransfer } from "../../runtime/helpers";
import { insideShell } from "../../runtime/bridge";
import { useUpdateStatus } from "./useUpdateStatus";

const phaseTexts: Record<string, [zh: string, en: string]> = {
  unavailable: ["开发构建未启用更新", "Updates unavailable in this development build"],
  idle: ["检查可用更新", "Check for updates"],
  checking: ["正在检查更新…", "Checking…"],
  current: ["已完成检查", "Check complete"],
  available: ["发现新版本", "Update available"],
  downloading: ["正在下载…", "Downloading…"],
  preparing: ["正在验证并准备安装…", "Verifying and preparing…"],
  ready: ["更新已就绪", "Ready to install"],
  installing: ["正在重启安装…", "Restarting to install…"],
  error: ["更新失败，可重新检查", "Update failed; check again"],
};

const workingPhases = new Set(["checking", "downloading", "preparing", "installing"]);

const text = (value: unknown) => (typeof value === "string" ? value : "");
const amount = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export type UpdatePanelProps = { zh: boolean; locked: boolean; compact?: boolean };

export function UpdatePanel({ zh, locked, compact = false }: UpdatePanelProps) {
  const { status, panelError, busy, run } = useUpdateStatus();
  const say = (chinese: string, english: string) => (zh ? chinese : english);
  const phase = text(status.phase);
  const working = workingPhases.has(phase);
  const pair = phaseTexts[phase];
  const build = text(status.build);
  const message = text(status.message);

  let notice = message;
  if (panelError === "session_busy") notice = say("当前会话忙碌，请稍后重试。", "The session is busy. Please try later.");
  else if (panelError) notice = translateText(panelError);

  return (
    <section className="update-panel" aria-label={say("软件更新", "Software updates")}>
      <p className="helper">
        {`Folvane ${text(status.version)}`}
        {!compact && build && ` (${build})`}
      </p>
      <p role="status" className="update-phase">
        {pair ? say(...pair) : phase}
        {(phase === "available" || phase === "ready") && ` · ${text(status.availableVersion)}`}
      </p>
      {phase === "downloading" && <p className="helper">{formatTransfer(amount(status.received), amount(status.total))}</p>}
      <div className="update-actions">
        {phase === "available" ? (
          <Button size="sm" disabled={busy} onClick={() => void run("download")}>
            {say("下载更新", "Download update")}
          </Button>
        ) : phase === "ready" ? (
          <>
            <Button size="sm" disabled={locked || busy} onClick={() => void run("install")}>
              {say("重启安装", "Restart and install")}
            </Button>
            {!compact && (
              <Button size="sm" variant="outline" onClick={() => void run("later")}>
                {say("稍后", "Later")}
              </Button>
            )}
          </>
        ) : (
          <Button
            size="sm"
            variant="outline"
            disabled={!insideShell || busy || working || phase === "unavailable"}
            onClick={() => void run("check")}
          >
            {say("检查更新…", "Check for updates…")}
          </Button>
        )}
        {(phase === "checking" || phase === "downloading") && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void run("cancel")}>
            {say("取消", "Cancel")}
          </Button>
        )}
      </div>
      {phase === "ready" && locked && (
        <p className="helper">{say("请在录制及保存完成后安装。", "Finish recording and saving before installing.")}</p>
      )}
      {notice && (
        <p className="helper update-notice" role={panelError || phase === "error" ? "alert" : undefined}>
          {notice}
        </p>
      )}
    </section>
  );
}
