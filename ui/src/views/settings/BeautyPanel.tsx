// The camera enhancement: on or off, five strengths, hold to compare with
// the unprocessed picture, reset. Its values come from the status once, when
// the panel is made; afterwards only the user changes them.
import { useState } from "react";

import { Button } from "../../components/Button";
import { icons } from "../../components/icons";
import { Switch } from "../../components/Switch";
import { translateText } from "../../i18n";
import type { BeautyPercent } from "../../runtime/status";
import { useCompare } from "./useCompare";
import { useSendChain } from "./useSendChain";

export const defaultBeautySettings: BeautyPercent = {
  enabled: false,
  smoothing: 0,
  slim: 0,
  front: 0,
  left: 0,
  right: 0,
};

type Strength = Exclude<keyof BeautyPercent, "enabled">;

// Whole percents; the native side may hand back 34.99998 for a stored 35.
function percent(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

function initialValues(initial: unknown): BeautyPercent {
  if (typeof initial !== "object" || initial === null) return defaultBeautySettings;
  const given = initial as Record<string, unknown>;
  return {
    enabled: given.enabled === true,
    smoothing: percent(given.smoothing),
    slim: percent(given.slim),
    front: percent(given.front),
    left: percent(given.left),
    right: percent(given.right),
  };
}

function Slider({
  caption,
  value,
  disabled,
  onChange,
}: {
  caption: string;
  value: number;
  disabled: boolean;
  onChange: (value: number) => void;
}) {
  return (
    <label className="beauty-slider">
      <span>{caption}</span>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={value}
        aria-label={caption}
        disabled={disabled}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      <output>{`${value}%`}</output>
    </label>
  );
}

export function BeautyPanel({ initial, zh }: { initial: unknown; zh: boolean }) {
  const [values, setValues] = useState(() => initialValues(initial));
  const { send, panelError } = useSendChain();
  const compare = useCompare(send);
  const say = (chinese: string, english: string) => (zh ? chinese : english);

  // Shown at once; sent with exactly the keys that changed.
  const change = (changed: Partial<BeautyPercent>) => {
    setValues((current) => ({ ...current, ...changed }));
    send("beauty", changed);
  };
  const slider = (key: Strength, caption: string) => (
    <Slider
      caption={caption}
      value={values[key]}
      disabled={!values.enabled}
      onChange={(value) => change({ [key]: value })}
    />
  );

  return (
    <div className="beauty-settings">
      <div className="beauty-enable">
        <label htmlFor="beauty-enabled">{say("启用美颜与补光", "Enable beauty & lighting")}</label>
        <Switch id="beauty-enabled" checked={values.enabled} onCheckedChange={(enabled) => change({ enabled })} />
      </div>
      <h2>{say("美颜", "Beauty")}</h2>
      <div className="beauty-group">
        {slider("smoothing", say("磨皮", "Smoothing"))}
        {slider("slim", say("瘦脸", "Face slimming"))}
      </div>
      <h2>{say("补光", "Lighting")}</h2>
      <div className="beauty-group">
        {slider("front", say("正面柔光", "Front fill"))}
        {slider("left", say("画面左前柔光", "Frame-left fill"))}
        {slider("right", say("画面右前柔光", "Frame-right fill"))}
      </div>
      <div className="beauty-actions">
        <Button disabled={!values.enabled} {...compare}>
          {say("按住对比", "Hold to compare")}
        </Button>
        <Button variant="secondary" onClick={() => change(defaultBeautySettings)}>
          {say("恢复默认", "Reset")}
        </Button>
      </div>
      <p className="helper info-line beauty-note">
        <icons.info aria-hidden="true" />
        <span>{say("对比仅暂停预览中的通用效果；设置自动保存。", "Compare only bypasses preview beauty. Settings save automatically.")}</span>
      </p>
      {panelError && (
        <p role="alert" className="beauty-error">
          {translateText(panelError)}
        </p>
      )}
    </div>
  );
}
