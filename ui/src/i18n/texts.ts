// The translation tables: one namespace, the same keys in both languages.
// Failures that travel as codes are keys here too.

export type TextTable = Readonly<Record<string, string>>;

const zhCN: TextTable = {
  session_busy: "录制会话尚未结束，请先停止并等待保存完成。",
  screen_permission: "请在系统设置中允许 Folvane 屏幕录制权限，然后重新打开应用。",
  camera_permission: "请允许摄像头访问后重试。",
  microphone_permission: "请允许麦克风访问后重试。",
  not_ready: "请先选择录制区域。",
  device_missing: "找不到所需设备，请连接后重试。",
  device_unavailable: "设备不可用，请检查是否被其他应用占用。",
  display_missing: "所选显示器已断开，请重新选择。",
  directory_unwritable: "目录不可写，请选择其他目录。",
  invalid_size: "每边请输入 240–3840 的偶数整数，当前有效尺寸保持不变。",
  invalid_quality: "请选择有效的清晰度。",
  camera_quality_unsupported: "摄像头没有适用于此档位的 30 帧模式，请选择更高清晰度或其他摄像头。",
  invalid_region: "选区必须位于所选显示器内，并保持输出比例。",
  invalid_preview: "预览设置无效。",
  nativeRequired: "请打开 Folvane 桌面应用使用真实采集。浏览器仅供查看界面。",
};

const en: TextTable = {
  session_busy: "Stop recording and wait for saving to finish first.",
  screen_permission: "Allow Folvane screen recording in System Settings, then reopen the app.",
  camera_permission: "Allow camera access and try again.",
  microphone_permission: "Allow microphone access and try again.",
  not_ready: "Select a capture area first.",
  device_missing: "Connect the required device and try again.",
  device_unavailable: "The device is unavailable. Check whether another app is using it.",
  display_missing: "The selected display is disconnected. Choose another display.",
  directory_unwritable: "This folder is not writable. Choose another folder.",
  invalid_size: "Enter even integers from 240 to 3840. The current valid size is unchanged.",
  invalid_quality: "Choose a valid quality.",
  camera_quality_unsupported:
    "This camera has no 30 fps mode at this quality. Choose a higher quality or another camera.",
  invalid_region: "Keep the selection inside the display and preserve the output ratio.",
  invalid_preview: "Invalid preview settings.",
  nativeRequired: "Open the Folvane desktop app for real capture. This browser view is for UI review only.",
};

export const tables: Readonly<Record<string, TextTable>> = { "zh-CN": zhCN, en };
