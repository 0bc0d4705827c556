import { useTranslation } from "react-i18next";

import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { Separator } from "../../components/Separator";
import { deviceLabel, devicesOf } from "../../runtime/helpers";
import { usePage } from "../../runtime/PageRoot";
import { openSettings } from "../../runtime/settings";
import { statusFlag, statusNumber, statusText, type StatusSnapshot } from "../../runtime/status";
import { DeviceButton } from "./DeviceButton";
import { MicrophoneMeter } from "./MicrophoneMeter";
import { NavItem } from "./NavItem";
import type { MainActions } from "./useMainActions";

type Device = { list: "cameras" | "microphones"; on: "camera" | "microphone"; id: "cameraID" | "microphoneID" };
const camera: Device = { list: "cameras", on: "camera", id: "cameraID" };
const microphone: Device = { list: "microphones", on: "microphone", id: "microphoneID" };

// The device's name, the system default's when none is chosen; null when it is off.
function deviceName(status: StatusSnapshot, device: Device, defaultText: string, missingText: string) {
  if (!statusFlag(status, device.on)) return null;
  const defaultKey = device.on === "camera" ? "defaultCameraID" : "defaultMicrophoneID";
  return deviceLabel(
    devicesOf(status.catalog, device.list),
    statusText(status, device.id),
    statusText(status, defaultKey),
    defaultText,
    missingText,
  );
}

export function MainToolbar({ actions }: { actions: MainActions }) {
  const { t } = useTranslation();
  const { status, busy, insideShell, sessionActive } = usePage();
  const cameraName = deviceName(status, camera, t("defaultDevice"), t("missingSelection"));
  const microphoneName = deviceName(status, microphone, t("defaultDevice"), t("missingSelection"));
  const cameraLabel = cameraName ?? t("cameraOff");
  const microphoneLabel = microphoneName ?? t("silent");
  const devicesDisabled = !insideShell || busy;

  return (
    <nav className="toolbar" aria-label={t("recordingControls")}>
      <Button variant="ghost" size="icon-sm" className="window-close" aria-label={t("exit")} onClick={() => void actions.quit()}>
        <icons.close />
      </Button>
      <Separator orientation="vertical" />
      <NavItem
        icon="region"
        caption={t("area")}
        className="area-entry"
        aria-pressed={statusFlag(status, "overlaysVisible")}
        disabled={sessionActive || busy || !insideShell}
        onClick={() => void actions.area()}
      />
      <Separator orientation="vertical" />
      <DeviceButton
        icon={cameraName === null ? "cameraOff" : "camera"}
        label={`${t("video")} · ${cameraLabel}`}
        name={cameraLabel}
        disabled={devicesDisabled}
        onOpen={(button) => void actions.deviceMenu("camera", button)}
      />
      <DeviceButton
        icon={microphoneName === null ? "microphoneOff" : "microphone"}
        label={`${t("voice")} · ${microphoneLabel}`}
        name={microphoneLabel}
        disabled={devicesDisabled}
        onOpen={(button) => void actions.deviceMenu("audio", button)}
      >
        {microphoneName !== null && (
          <MicrophoneMeter
            level={statusNumber(status, "level")}
            ready={statusFlag(status, "microphoneReady")}
            label={t("inputLevel")}
          />
        )}
      </DeviceButton>
      <NavItem
        icon="prompter"
        caption={t("scriptNav")}
        aria-pressed={statusFlag(status, "promptVisible")}
        onClick={() => void actions.showPrompter()}
      />
      <NavItem
        icon="folder"
        caption={t("saveLocation")}
        onClick={(event) => void openSettings("saveLocation", event.currentTarget)}
      />
      <NavItem
        icon="settings"
        caption={t("settingsNav")}
        onClick={(event) => void openSettings("appearance", event.currentTarget)}
      />
    </nav>
  );
}
