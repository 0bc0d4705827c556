// The page's copy of the recorder's status record. The pages keep no
// recorder state of their own: each poll and each action replaces it whole.
import type { Device } from "./helpers";
import statusKeys from "./statusKeys.json";
import type { UIRect } from "./settings";

export const recordingPhases = [
  "idle",
  "preparing",
  "ready",
  "countdown",
  "starting",
  "recording",
  "paused",
  "saving",
  "saved",
  "partial",
  "failed",
] as const;
export type RecordingPhase = (typeof recordingPhases)[number];

export type BeautyPercent = {
  enabled: boolean;
  smoothing: number;
  slim: number;
  front: number;
  left: number;
  right: number;
};

export type DeviceCatalog = { cameras: Device[]; microphones: Device[]; displays: Device[] };

// The record's keys, shared with the native side's test of what it writes.
export type StatusKey = keyof typeof statusKeys;
export type StatusKind = "object" | "flag" | "text" | "integer" | "number" | "rect";
export const statusKinds: Readonly<Record<StatusKey, StatusKind>> = statusKeys as Record<StatusKey, StatusKind>;

type StatusValues = {
  beauty: BeautyPercent;
  systemCameraEffectsAvailable: boolean;
  phase: RecordingPhase;
  error: string;
  remaining: number;
  monitoringActive: boolean;
  cameraReady: boolean;
  microphoneReady: boolean;
  monitorError: string;
  elapsed: number;
  quality: number;
  cameraResolution: string;
  width: number;
  height: number;
  camera: boolean;
  microphone: boolean;
  defaultCameraID: string;
  defaultMicrophoneID: string;
  regionUI: UIRect;
  catalog: DeviceCatalog;
  cameraID: string;
  microphoneID: string;
  displayID: string;
  mirror: boolean;
  previewShape: string;
  previewLayout: string;
  previewPosition: string;
  promptStarted: boolean;
  promptVisible: boolean;
  scriptText: string;
  overlaysVisible: boolean;
  promptToolbar: UIRect;
  regionToolbar: UIRect;
  cameraAnchor: UIRect;
  visibleFrame: UIRect;
  regionToolbarVisibleFrame: UIRect;
  promptVisibleFrame: UIRect;
  playing: boolean;
  fontSize: number;
  promptOpacity: number;
  promptSpeed: number;
  directory: string;
  result: Record<string, unknown>;
  level: number;
  devices: { camera: string; microphone: string };
  region: [number, number, number, number];
};

// A key in the list without a type here, or a type here for a key the list
// lacks, fails to compile.
export type StatusSnapshot = { readonly [K in StatusKey]: StatusValues[K] };
const everyTypeListed: [Exclude<keyof StatusValues, StatusKey>] extends [never] ? true : never = true;
void everyTypeListed;

const noRect: UIRect = [0, 0, 0, 0];
const noDevices: DeviceCatalog = { cameras: [], microphones: [], displays: [] };

// What a page shows before its first poll.
export const defaultStatus: StatusSnapshot = Object.freeze({
  beauty: { enabled: false, smoothing: 0, slim: 0, front: 0, left: 0, right: 0 },
  systemCameraEffectsAvailable: false,
  phase: "idle",
  error: "",
  remaining: 0,
  monitoringActive: false,
  cameraReady: false,
  microphoneReady: false,
  monitorError: "",
  elapsed: 0,
  quality: 1080,
  cameraResolution: "",
  width: 1080,
  height: 1920,
  camera: false,
  microphone: false,
  defaultCameraID: "",
  defaultMicrophoneID: "",
  regionUI: noRect,
  catalog: noDevices,
  cameraID: "",
  microphoneID: "",
  displayID: "",
  mirror: false,
  previewShape: "square",
  previewLayout: "small",
  previewPosition: "bottom-right",
  promptStarted: false,
  promptVisible: false,
  scriptText: "",
  overlaysVisible: false,
  promptToolbar: noRect,
  regionToolbar: noRect,
  cameraAnchor: noRect,
  visibleFrame: noRect,
  regionToolbarVisibleFrame: noRect,
  promptVisibleFrame: noRect,
  playing: false,
  fontSize: 32,
  promptOpacity: 1,
  promptSpeed: 24,
  directory: "",
  result: {},
  level: 0,
  devices: { camera: "", microphone: "" },
  region: noRect,
});

// Replies are checked as objects only: a key may still be absent or of
// another type, so views read them through the readers below.
export function isStatusRecord(value: unknown): value is StatusSnapshot {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

type KeysOf<T> = { [K in StatusKey]: StatusValues[K] extends T ? K : never }[StatusKey];

// Absent or ill-typed keys read as the views' defaults.
export function statusText(status: StatusSnapshot, key: KeysOf<string>): string {
  const v: unknown = status[key];
  return typeof v === "string" ? v : "";
}

export function statusNumber(status: StatusSnapshot, key: KeysOf<number>, fallback = 0): number {
  const v: unknown = status[key];
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function statusFlag(status: StatusSnapshot, key: KeysOf<boolean>): boolean {
  return status[key] === true;
}

export function phaseOf(status: StatusSnapshot): string {
  return statusText(status, "phase");
}
